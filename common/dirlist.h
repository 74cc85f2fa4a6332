// Listing one directory as it is on disk: every entry with its kind, taken
// without following symbolic links, and the file system it lies on.  The
// directory tree and any recursive walk use this, so that they never
// descend through a link or wander onto another file system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelp {

struct DirEntryInfo {
  std::string name;       // the real name on disk ("." and ".." are left out)
  bool is_dir = false;    // a real directory (a link to one is not)
  bool is_link = false;   // a symbolic link, whatever it points at
  bool executable = false;// a regular file with an execute bit
  bool read_only = false; // the owner may not write it
  int64_t size = 0;       // bytes of a regular file, else 0
  uint64_t device = 0;    // the file system the entry itself lies on
};

// Lists the directory; 3 when it does not exist, 5 when it may not be read.
uint16_t ListDirectory(const std::string& dir, std::vector<DirEntryInfo>& out);
// The path with every link and "."/".." in it resolved (realpath); "" when
// it does not exist.
std::string RealPathOf(const std::string& path);
// The file system (device number) of a path, not following a final link.
uint16_t DeviceOf(const std::string& path, uint64_t& device);

// Sets a file's permission bits (0755 for a program).
uint16_t SetPermissions(const std::string& path, unsigned mode);

}  // namespace kelp
