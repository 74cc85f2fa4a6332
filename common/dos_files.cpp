// DOS services on Linux: files (DosFile) and the calls on one file by name.
#include "common/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/dos_internal.h"

namespace kelp {

using namespace dos_detail;

// ---- Files -----------------------------------------------------------------

DosFile::~DosFile() {
  // Neither the hook nor the caller hears of a failure here; code that must know calls Close()
  // first.
  if (fd_ >= 0) ::close(fd_);
}

DosFile::DosFile(DosFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  // Without this both objects would close the same descriptor, and the second close could hit a
  // file opened since.
  other.fd_ = -1;
}

DosFile& DosFile::operator=(DosFile&& other) noexcept {
  // A self-move would otherwise close the descriptor it is about to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

uint16_t DosFile::OpenFlags(const std::string& path, int flags, DosOp op) {
  // The old file goes first, so after a failed open the object is closed and Path() names the
  // attempt.
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  path_ = path;
  if (uint16_t f = Fault(op, path)) return f;
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return Errno(path);
  struct stat st;
  // Linux lets a directory be opened for reading. Checking the open descriptor, not the name,
  // leaves no gap in which the name could change.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return kDosAccessDenied;
  }
  fd_ = fd;
  return 0;
}

uint16_t DosFile::Open(const std::string& raw, OpenMode mode) {
  int flags = mode == OpenMode::Read ? O_RDONLY : mode == OpenMode::Write ? O_WRONLY : O_RDWR;
  return OpenFlags(ResolvePath(raw), flags, DosOp::Open);
}

uint16_t DosFile::Create(const std::string& raw) {
  return OpenFlags(ResolvePath(raw), O_RDWR | O_CREAT | O_TRUNC, DosOp::Create);
}

uint16_t DosFile::CreateNew(const std::string& raw) {
  std::string path = ResolvePath(raw);
  // The lookup ignores case, so "readme.txt" gives 80 when "README.TXT" exists. O_EXCL below
  // covers what this check cannot: a name made in between, or a dangling link.
  if (FileExists(path) || DirectoryExists(path)) {
    path_ = path;
    return kDosFileExists;
  }
  return OpenFlags(path, O_RDWR | O_CREAT | O_EXCL, DosOp::Create);
}

uint16_t DosFile::CreateUnnamed(const std::string& raw_dir) {
  const std::string dir = ResolvePath(raw_dir.empty() ? "." : raw_dir);
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  path_ = JoinPath(dir, "<unnamed>");
  if (uint16_t f = Fault(DosOp::Create, path_)) return f;
  // O_TMPFILE takes the directory, not a file name. O_EXCL must stay out, as it would forbid
  // linking the file later.
  const int fd = ::open(dir.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
  if (fd < 0) {
    // The only name passed was the directory, so a missing one is 3 and never 2.
    if (errno == ENOENT || errno == ENOTDIR) return kDosPathNotFound;
    if (errno == EISDIR || errno == EOPNOTSUPP || errno == EINVAL) return kDosAccessDenied;  // not here
    return Errno(path_);
  }
  fd_ = fd;
  return 0;
}

uint16_t DosFile::LinkAs(const std::string& raw) {
  if (fd_ < 0) return kDosInvalidHandle;
  const std::string name = ResolvePath(raw);
  if (uint16_t f = Fault(DosOp::Link, name)) return f;
  // Following this link under /proc reaches the open file itself, which has no path of its own; it
  // needs /proc mounted. path_ is not changed, so Path() and the hook still see the "<unnamed>"
  // path afterwards.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return Errno(name);
  return 0;
}

uint16_t DosFile::Read(void* buf, size_t n, size_t& got) {
  got = 0;
  if (fd_ < 0) return kDosInvalidHandle;
  if (uint16_t f = Fault(DosOp::Read, path_)) return f;
  auto* p = static_cast<uint8_t*>(buf);
  // One read may deliver less than asked, so only 0 means the end. With 10 bytes left and n = 16,
  // got ends at 10 and the result is 0; ReadExact turns that into 100.
  while (got < n) {
    ssize_t r = ::read(fd_, p + got, n - got);
    if (r < 0) {
      // A signal arrived before any byte was moved; the call is simply repeated.
      if (errno == EINTR) continue;
      return Errno({});
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return 0;
}

uint16_t DosFile::ReadExact(void* buf, size_t n) {
  size_t got = 0;
  if (uint16_t st = Read(buf, n, got)) return st;
  return got == n ? 0 : kDosShortRead;
}

uint16_t DosFile::Write(const void* buf, size_t n) {
  if (fd_ < 0) return kDosInvalidHandle;
  if (uint16_t f = Fault(DosOp::Write, path_)) return f;
  const auto* p = static_cast<const uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd_, p + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      uint16_t code = Errno({});
      // A write error with no code of its own is reported as 101 instead of 162; specific codes
      // pass through.
      return code == kDosGeneralFailure ? static_cast<uint16_t>(kDosDiskFull) : code;
    }
    if (w == 0) return kDosDiskFull;
    done += static_cast<size_t>(w);
  }
  return 0;
}

uint16_t DosFile::Seek(int64_t pos) {
  if (fd_ < 0) return kDosInvalidHandle;
  if (uint16_t f = Fault(DosOp::Seek, path_)) return f;
  if (pos < 0) return kDosSeekError;
  // A position past the end is accepted; the file grows only when something is written there.
  if (::lseek(fd_, pos, SEEK_SET) < 0) return Errno({});
  return 0;
}

uint16_t DosFile::Tell(int64_t& pos) const {
  if (fd_ < 0) return kDosInvalidHandle;
  // Moving by 0 from the current position only reads it. DosOp has no value for this or for Size,
  // so the hook is not asked.
  off_t p = ::lseek(fd_, 0, SEEK_CUR);
  if (p < 0) return Errno({});
  pos = p;
  return 0;
}

uint16_t DosFile::Size(int64_t& size) const {
  if (fd_ < 0) return kDosInvalidHandle;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Errno({});
  size = st.st_size;
  return 0;
}

uint16_t DosFile::Truncate() {
  if (fd_ < 0) return kDosInvalidHandle;
  if (uint16_t f = Fault(DosOp::Truncate, path_)) return f;
  off_t p = ::lseek(fd_, 0, SEEK_CUR);
  // A position past the end lengthens the file with zero bytes: at 100 in a 40-byte file the size
  // becomes 100.
  if (p < 0 || ::ftruncate(fd_, p) != 0) return Errno({});
  return 0;
}

uint16_t DosFile::Flush() {
  if (fd_ < 0) return kDosInvalidHandle;
  if (uint16_t f = Fault(DosOp::Flush, path_)) return f;
  // EINVAL means the descriptor does not support syncing, and EROFS a read-only file system; both
  // count as success.
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) return Errno({});
  return 0;
}

uint16_t DosFile::Close() {
  if (fd_ < 0) return kDosInvalidHandle;
  uint16_t f = Fault(DosOp::Close, path_);
  // Closed even when the hook asks for a failure, so a simulated error leaks no descriptor.
  int r = ::close(fd_);
  int err = errno;
  fd_ = -1;
  if (f) return f;
  // Linux has released the descriptor even on EINTR, so it is no error, and a retry could close
  // someone else's file.
  if (r != 0 && err != EINTR) return DosErrorFromErrno(err);
  return 0;
}

uint16_t DosFile::GetDosTime(uint32_t& packed) const {
  if (fd_ < 0) return kDosInvalidHandle;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Errno({});
  // Seconds are stored halved, so a file changed at 13:45:31 reads back as 13:45:30.
  packed = UnixToDosDateTime(st.st_mtime);
  return 0;
}

uint16_t DosFile::SetDosTime(uint32_t packed) {
  if (fd_ < 0) return kDosInvalidHandle;
  if (uint16_t f = Fault(DosOp::SetTime, path_)) return f;
  const ModifiedAt at(packed);
  if (::futimens(fd_, at.times) != 0) return Errno({});
  return 0;
}

bool FileExists(const std::string& raw) {
  struct stat st;
  std::string path = ResolvePath(raw);
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& raw) {
  std::string path = ResolvePath(raw);
  return IsDirPath(path);
}

uint16_t FileSize(const std::string& raw, int64_t& size) {
  std::string path = ResolvePath(raw);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Errno(path);
  size = st.st_size;
  return 0;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  // Inode numbers are unique only within one device, so both must agree.
  return ::stat(ResolvePath(a).c_str(), &sa) == 0 && ::stat(ResolvePath(b).c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

uint16_t RenameFile(const std::string& raw_from, const std::string& raw_to) {
  std::string from = ResolvePath(raw_from);
  std::string to = ResolvePath(raw_to);
  if (uint16_t f = Fault(DosOp::Rename, from)) return f;
  // Checked apart so that a missing source is reported against its own path; errors from rename
  // itself are judged by the target's path. An existing target file is replaced.
  if (!Exists(from)) return DosErrorFromErrno(ENOENT, from);
  if (::rename(from.c_str(), to.c_str()) != 0) return Errno(to);
  return 0;
}

uint16_t DeleteFile(const std::string& raw) {
  std::string path = ResolvePath(raw);
  if (uint16_t f = Fault(DosOp::Delete, path)) return f;
  struct stat st;
  // Directories are for RemoveDir. lstat keeps a link to a directory deletable here as a plain
  // name.
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return kDosAccessDenied;
  if (::unlink(path.c_str()) != 0) return Errno(path);
  return 0;
}

uint16_t LinkFile(const std::string& raw_existing, const std::string& raw_new) {
  std::string existing = ResolvePath(raw_existing);
  std::string name = ResolvePath(raw_new);
  if (uint16_t f = Fault(DosOp::Link, name)) return f;
  if (::link(existing.c_str(), name.c_str()) != 0) return Errno(name);
  return 0;
}

uint16_t SymlinkFile(const std::string& target, const std::string& raw_link) {
  std::string name = ResolvePath(raw_link);
  if (uint16_t f = Fault(DosOp::Link, name)) return f;
  // Only the link's own name is resolved. A relative target is read from the link's directory, not
  // the current one.
  if (::symlink(target.c_str(), name.c_str()) != 0) return Errno(name);
  return 0;
}

uint16_t CopyPermissions(const std::string& raw_model, DosFile& file) {
  std::string model = ResolvePath(raw_model);
  if (!file.IsOpen()) return kDosInvalidHandle;
  if (uint16_t f = Fault(DosOp::SetAttr, file.Path())) return f;
  struct stat st;
  if (::stat(model.c_str(), &st) != 0) return Errno(model);
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. fchmod
  // ignores the umask, so the bits arrive unchanged.
  if (::fchmod(file.Handle(), st.st_mode & 07777) != 0) return Errno({});
  return 0;
}

uint16_t CopyFile(const std::string& from, const std::string& to) {
  DosFile in, out;
  if (uint16_t st = in.Open(from, OpenMode::Read)) return st;
  uint32_t stamp = 0;
  // The source is opened and its stamp read before the target is touched, so a missing source does
  // not empty an existing target.
  if (uint16_t st = in.GetDosTime(stamp)) return st;
  if (uint16_t st = out.Create(to)) return st;
  std::vector<uint8_t> buf(1 << 16);
  for (;;) {
    size_t got = 0;
    if (uint16_t st = in.Read(buf.data(), buf.size(), got)) return st;
    // 150,000 bytes go as 65,536, 65,536 and 18,928; the next read gives 0 and ends the loop.
    if (got == 0) break;
    if (uint16_t st = out.Write(buf.data(), got)) return st;
  }
  // Set after the last write, because each write would move the time to now.
  if (uint16_t st = out.SetDosTime(stamp)) return st;
  // Closed by hand so that a late write error reaches the caller; the source is left to its
  // destructor.
  return out.Close();
}

}  // namespace kelp
