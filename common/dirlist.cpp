/*
 * Reads from disk what a directory or path is, and reports failures as DOS error codes, except for
 * RealPathOf, which gives an empty string. Paths go through ResolvePath first. ListDirectory and
 * DeviceOf look at an entry itself and not at the target of a link.
 */
#include "common/dirlist.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/dos.h"

namespace kelp {

uint16_t ListDirectory(const std::string& raw, std::vector<DirEntryInfo>& out) {
  out.clear();
  std::string dir = ResolvePath(raw);
  if (dir.empty()) dir = ".";
  DIR* d = ::opendir(dir.c_str());
  // DosErrorFromErrno splits ENOENT into file or path not found; passed as ENOTDIR, a missing
  // directory is reported as path not found.
  if (!d) return DosErrorFromErrno(errno == ENOENT ? ENOTDIR : errno, dir);
  int fd = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st;
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    DirEntryInfo info;
    info.name = std::move(n);
    info.is_link = S_ISLNK(st.st_mode);
    info.is_dir = S_ISDIR(st.st_mode);
    info.executable = S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH));
    info.read_only = !(st.st_mode & S_IWUSR);
    info.size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
    // A directory with a file system mounted on it shows the mounted one's number, not its
    // parent's.
    info.device = static_cast<uint64_t>(st.st_dev);
    out.push_back(std::move(info));
  }
  ::closedir(d);
  return 0;
}

std::string RealPathOf(const std::string& raw) {
  std::string path = ResolvePath(raw);
  char* real = ::realpath(path.empty() ? "." : path.c_str(), nullptr);
  std::string out = real ? real : "";
  // realpath allocates the result when given no buffer; free accepts the null of a failure.
  std::free(real);
  return out;
}

uint16_t DeviceOf(const std::string& raw, uint64_t& device) {
  std::string path = ResolvePath(raw);
  struct stat st;
  if (::lstat(path.empty() ? "." : path.c_str(), &st) != 0) return DosErrorFromErrno(errno, path);
  device = static_cast<uint64_t>(st.st_dev);
  return 0;
}

uint16_t SetPermissions(const std::string& raw, unsigned mode) {
  std::string path = ResolvePath(raw);
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return DosErrorFromErrno(errno, path);
  return 0;
}

}  // namespace kelp
