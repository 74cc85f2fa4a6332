// What the parts of the DOS layer share (common/dos*.cpp); not for callers.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "common/dos.h"

namespace kelp::dos_detail {

// The fault hook's answer for an operation on `path` (0 without a hook).
uint16_t Fault(DosOp op, const std::string& path);

// The DOS code of errno for `path`.
uint16_t Errno(const std::string& path);

bool IsDirPath(const std::string& path);

// A name is there (as anything, a dangling link too).
bool Exists(const std::string& path);

// The directory that holds `path` ("." for a bare name).
std::string ParentOf(const std::string& path);

// The DOS attribute byte of a file named `name` with these stat fields.
uint8_t AttrOf(const std::string& name, const struct stat& st);

// The times for futimens/utimensat that set the modification time to a DOS
// time stamp and leave the access time alone.
struct ModifiedAt {
  struct timespec times[2];
  explicit ModifiedAt(uint32_t packed) {
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = DosDateTimeToUnix(packed);
    times[1].tv_nsec = 0;
  }
};

}  // namespace kelp::dos_detail
