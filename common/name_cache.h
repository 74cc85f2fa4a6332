// The case-insensitive name lookup behind ResolvePath (internal to common/).
//
// Finding "foo.pas" as "FOO.PAS" means reading the directory.  A program that
// creates thousands of files in one directory (an extraction, the private
// copies of an add) would read it again for every new name, so the names of
// a directory asked about more than a few dozen times are kept here, folded
// to upper case, and kept current through inotify (a directory asked about
// less is read at each lookup: a watch costs a process more when it ends): every change to such a directory, by this process
// or any other, is applied before the next lookup answers.  A directory is
// known by its device and inode (checked on every lookup), so a directory
// renamed, replaced or reached by another path is never answered from the
// wrong names.  Without inotify, or for very large directories, every lookup
// reads the directory as before.
#pragma once

#include <sys/stat.h>

#include <string>

namespace kelp {

// The first entry of `dir` in byte order whose name equals `name` without
// regard to ASCII case; "" when there is none (or the directory cannot be
// read).  `dir_stat`, when given, is a stat of `dir` made just before.
std::string FindNameNoCase(const std::string& dir, const std::string& name, const struct stat* dir_stat = nullptr);

// Forgets every directory (the next lookups read them afresh).
void ForgetCachedNames();

}  // namespace kelp
