// What the programs leave nowhere: their private directories (copies of
// the user's files, extractions on their way, work files) are named after
// their process, go with the run when a signal ends it, and are removed by
// the next run when a kill left them.
#pragma once

#include <string>
#include <string_view>

namespace kelp {

// The name start of a private directory of this process: base, the process
// id and "-" ("kelptool-4711-"); TempDir adds the random part.
std::string PrivateDirTag(std::string_view base);

// Removes the private directories named `base` + pid + "-..." in `parent`
// whose process is gone (and that belong to this user).
void RemoveLeftoverPrivateDirs(const std::string& parent, std::string_view base);

// While registered, a private directory (one level of files) is removed by
// the handler of SIGINT, SIGTERM and SIGHUP, which then ends the program by
// the same signal.
void RegisterPrivateDir(const std::string& path);
void UnregisterPrivateDir(const std::string& path);
// While registered, a scratch file of this run (the packet's rewrite file,
// which only this run may write while it holds the packet's lock) is
// unlinked by that handler too (a NAME.)2( with its NAME.)1(, the old
// packet's second name).
void RegisterScratchFile(const std::string& path);
void UnregisterScratchFile();
// Installs that handler (the program's main does, once).
void RemovePrivateDirsOnSignals();

}  // namespace kelp
