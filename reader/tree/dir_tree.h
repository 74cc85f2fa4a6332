// The list of directories behind the directory tree and the directory
// picker: every directory of one tree as a full path ending in "/", in
// ascending byte order, the tree's root first.  No screen here: scanning,
// the cache file, depths and names, making, removing and counting.
//
// The tree of a start path is the user's home directory when the path lies
// inside it (a user's own tree), else the file system that holds the path.
// A scan never follows a symbolic link, never leaves the root's file system
// and passes over hidden directories (names starting with ".") and the
// archiver's work directories (names containing "$$FM$$").
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/core/paths.h"

namespace kelp {

struct DirTree {
  std::string root;                // ends in "/"
  std::vector<std::string> paths;  // ascending byte order; paths[0] is root when not empty
};

// The root of the tree that the start path belongs to, ending in "/".
std::string TreeRootFor(const std::string& start);

// Depth counts from the tree's root: the root is 1, a directory directly
// below it 2.
int DirDepth(const DirTree& tree, std::string_view path);
// The last component of the path; "<ROOT>" for the root.
std::string DirDisplayName(const DirTree& tree, std::string_view path);

// Puts a path in its place (before the first path that is not smaller);
// a path already listed is not added twice.
void InsertDirPath(DirTree& tree, const std::string& path);
// Index of the path in the list, or -1.
int FindDirPath(const DirTree& tree, std::string_view path);

// Called now and then during a scan with the number of directories found so
// far; answering false stops the scan (what was found stays listed).
using ScanProgress = std::function<bool(size_t found)>;
// Lists the root and every directory below it.  False when stopped.
bool ScanDirTree(const std::string& root, DirTree& tree, const ScanProgress& progress = {});

// The cache file of a tree: one file per root under $XDG_CACHE_HOME/kelp/
// (default ~/.cache/kelp/), named after the root.
std::string DirCacheFile(const std::string& root);
// Reads the cache file: false when it does not exist or cannot be read.
// Lines that are not directories of this tree are passed over.
bool ReadDirCache(const std::string& file, DirTree& tree);
// Writes the list, one path a line, as a new file renamed into place (the
// cache's directory is made when missing).
uint16_t WriteDirCache(const std::string& file, const DirTree& tree);

// A name F1 may create: not empty, no "/", no control character, not "."
// or "..".
bool ValidNewDirName(std::string_view name);

// Removes the directory with every file and subdirectory in it, hidden
// ones included; a symbolic link is removed as a name, never followed.
// Subdirectories go before their parents; the first failure stops with the
// path of the directory it happened in (`failed`).
uint16_t RemoveDirectoryTree(const std::string& dir, std::string& failed);

struct DirStatus {
  int subdirs = 0;
  int programs = 0;
  int64_t program_bytes = 0;
  int data_files = 0;
  int64_t data_bytes = 0;
};
// Counts the entries of one directory: directories (not "." and ".."),
// programs (".EXE" or ".COM" in the upper-cased name, or a file with an
// execute bit) and the other files, with their sizes.
uint16_t CountDirectory(const std::string& dir, DirStatus& status);
// A number with its thousands separated by commas ("12,345,678").
std::string WithCommas(int64_t value);

}  // namespace kelp
