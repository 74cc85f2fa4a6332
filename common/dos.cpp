// DOS services on Linux.  See dos.h for the rules.
#include "common/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/name_cache.h"

namespace kelp {

namespace {

FaultHook& Hook() {
  static FaultHook hook;
  return hook;
}

uint16_t Fault(DosOp op, const std::string& path) {
  const FaultHook& hook = Hook();
  return hook ? hook(op, path) : 0;
}

bool IsDirPath(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory that holds `path` ("." for a bare name).
std::string ParentOf(const std::string& path) {
  std::string dir = DirPart(path);
  if (dir.empty()) return ".";
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

uint16_t Errno(const std::string& path) { return DosErrorFromErrno(errno, path); }

}  // namespace

// ---- Error codes -----------------------------------------------------------

uint16_t DosErrorFromErrno(int err, const std::string& path) {
  switch (err) {
    case 0: return kDosOk;
    case ENOENT:
      if (!path.empty() && !IsDirPath(ParentOf(path))) return kDosPathNotFound;
      return kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kDosPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENOTEMPTY:
    case EBUSY:
    case ETXTBSY: return kDosAccessDenied;
    case EEXIST: return kDosFileExists;
    case EMFILE:
    case ENFILE: return kDosTooManyOpenFiles;
    case EBADF: return kDosInvalidHandle;
    case ENOMEM: return kDosOutOfMemory;
    case ENODEV:
    case ENXIO: return kDosInvalidDrive;
    case EXDEV: return kDosNotSameDevice;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kDosDiskFull;
    case EROFS: return kDosWriteProtected;
    default: return kDosGeneralFailure;
  }
}

const char* DosOpName(DosOp op) {
  switch (op) {
    case DosOp::Open: return "open";
    case DosOp::Create: return "create";
    case DosOp::Read: return "read";
    case DosOp::Write: return "write";
    case DosOp::Seek: return "seek";
    case DosOp::Truncate: return "truncate";
    case DosOp::Flush: return "flush";
    case DosOp::Close: return "close";
    case DosOp::SetTime: return "settime";
    case DosOp::Rename: return "rename";
    case DosOp::Delete: return "delete";
    case DosOp::Link: return "link";
    case DosOp::MakeDir: return "mkdir";
    case DosOp::RemoveDir: return "rmdir";
    case DosOp::ChangeDir: return "chdir";
    case DosOp::Find: return "find";
    case DosOp::GetAttr: return "getattr";
    case DosOp::SetAttr: return "setattr";
  }
  return "?";
}

void SetFaultHook(FaultHook hook) { Hook() = std::move(hook); }

// ---- Paths -----------------------------------------------------------------

std::string FromDosPath(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string DirPart(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(path.substr(0, slash + 1));
}

std::string NamePart(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string(path);
  return std::string(path.substr(slash + 1));
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  if (out.back() != '/') out += '/';
  size_t skip = 0;
  while (skip < name.size() && name[skip] == '/') ++skip;
  out.append(name.substr(skip));
  return out;
}

void SplitExtension(std::string_view name, std::string& base, std::string& ext, bool* has_dot) {
  size_t dot = name.rfind('.');
  // A leading dot (".profile") starts the name, not an extension; "." and
  // ".." have none either.
  if (dot == std::string_view::npos || dot == 0 || name == "..") {
    base.assign(name);
    ext.clear();
    if (has_dot) *has_dot = false;
    return;
  }
  base.assign(name.substr(0, dot));
  ext.assign(name.substr(dot + 1));
  if (has_dot) *has_dot = true;
}

std::string AbsolutePath(std::string_view raw) {
  std::string p = ResolvePath(raw);
  if (p.empty() || p[0] != '/') p = JoinPath(CurrentDir(), p);
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string part = p.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string ResolvePath(std::string_view raw) {
  std::string path = FromDosPath(raw);
  if (path.empty() || Exists(path)) return path;
  // Most often the directory exists as spelled and only the last name is
  // new or differs in case: one look at the directory.
  const size_t slash = path.rfind('/');
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!leaf.empty() && leaf != "." && leaf != ".." && path.find("//") == std::string::npos) {
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      const std::string found = FindNameNoCase(dir, leaf, &st);
      if (found.empty()) return path;
      return slash == std::string::npos ? found : path.substr(0, slash + 1) + found;
    }
  }
  std::string out;
  size_t pos = 0;
  if (path[0] == '/') {
    out = "/";
    pos = 1;
  }
  bool resolving = true;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string comp = path.substr(pos, end - pos);
    bool last = end == path.size();
    if (!comp.empty()) {
      std::string candidate = out.empty() ? comp : JoinPath(out, comp);
      if (resolving && comp != "." && comp != ".." && !Exists(candidate)) {
        std::string found = FindNameNoCase(out.empty() ? "." : out, comp);
        if (!found.empty()) {
          candidate = out.empty() ? found : JoinPath(out, found);
        } else {
          resolving = false;
        }
      }
      out = candidate;
    }
    if (!last) {
      if (!out.empty() && out.back() != '/') out += '/';
    }
    pos = end + 1;
  }
  return out;
}

// ---- Attributes ------------------------------------------------------------

namespace {

uint8_t AttrOf(const std::string& name, const struct stat& st) {
  uint8_t attr = 0;
  if (S_ISDIR(st.st_mode)) {
    attr |= kAttrDirectory;
  } else {
    attr |= kAttrArchive;
  }
  if ((st.st_mode & S_IWUSR) == 0) attr |= kAttrReadOnly;
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") attr |= kAttrHidden;
  return attr;
}

}  // namespace

uint16_t GetAttributes(const std::string& raw, uint8_t& attr) {
  std::string path = ResolvePath(raw);
  if (uint16_t f = Fault(DosOp::GetAttr, path)) return f;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Errno(path);
  attr = AttrOf(NamePart(path), st);
  return 0;
}

uint16_t SetAttributes(const std::string& raw, uint8_t attr) {
  std::string path = ResolvePath(raw);
  if (uint16_t f = Fault(DosOp::SetAttr, path)) return f;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Errno(path);
  mode_t mode = st.st_mode & 07777;
  if (attr & kAttrReadOnly) {
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  } else {
    mode |= S_IWUSR;
  }
  if (::chmod(path.c_str(), mode) != 0) return Errno(path);
  return 0;
}

// ---- DOS time stamps -------------------------------------------------------

uint32_t UnixToDosDateTime(std::time_t t) {
  struct tm tm;
  if (::localtime_r(&t, &tm) == nullptr) return MakeDosDateTime((0 << 9) | (1 << 5) | 1, 0);
  int year = tm.tm_year + 1900;
  if (year < 1980) return MakeDosDateTime((0 << 9) | (1 << 5) | 1, 0);
  if (year > 2107) {
    return MakeDosDateTime(static_cast<uint16_t>((127 << 9) | (12 << 5) | 31),
                           static_cast<uint16_t>((23 << 11) | (59 << 5) | 29));
  }
  uint16_t date = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  int sec = std::min(tm.tm_sec, 59);  // a leap second stays in its minute
  uint16_t time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (sec / 2));
  return MakeDosDateTime(date, time);
}

std::time_t DosDateTimeToUnix(uint32_t packed) {
  uint16_t date = DosDateOf(packed), time = DosTimeOf(packed);
  struct tm tm {};
  tm.tm_year = 80 + (date >> 9);
  tm.tm_mon = ((date >> 5) & 15) - 1;
  tm.tm_mday = date & 31;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 63;
  tm.tm_sec = (time & 31) * 2;
  tm.tm_isdst = -1;
  return ::mktime(&tm);
}

uint16_t GetFileDosTime(const std::string& raw, uint32_t& packed) {
  std::string path = ResolvePath(raw);
  if (uint16_t f = Fault(DosOp::GetAttr, path)) return f;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Errno(path);
  packed = UnixToDosDateTime(st.st_mtime);
  return 0;
}

uint16_t SetFileDosTime(const std::string& raw, uint32_t packed) {
  std::string path = ResolvePath(raw);
  if (uint16_t f = Fault(DosOp::SetTime, path)) return f;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = DosDateTimeToUnix(packed);
  times[1].tv_nsec = 0;
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return Errno(path);
  return 0;
}

// ---- Files -----------------------------------------------------------------

DosFile::~DosFile() {
  if (fd_ >= 0) ::close(fd_);
}

DosFile::DosFile(DosFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

DosFile& DosFile::operator=(DosFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

uint16_t DosFile::OpenFlags(const std::string& path, int flags, DosOp op) {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  path_ = path;
  if (uint16_t f = Fault(op, path)) return f;
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return Errno(path);
  struct stat st;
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
  const int fd = ::open(dir.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
  if (fd < 0) {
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
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return Errno(name);
  return 0;
}

uint16_t DosFile::Read(void* buf, size_t n, size_t& got) {
  got = 0;
  if (fd_ < 0) return kDosInvalidHandle;
  if (uint16_t f = Fault(DosOp::Read, path_)) return f;
  auto* p = static_cast<uint8_t*>(buf);
  while (got < n) {
    ssize_t r = ::read(fd_, p + got, n - got);
    if (r < 0) {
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
  if (::lseek(fd_, pos, SEEK_SET) < 0) return Errno({});
  return 0;
}

uint16_t DosFile::Tell(int64_t& pos) const {
  if (fd_ < 0) return kDosInvalidHandle;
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
  if (p < 0 || ::ftruncate(fd_, p) != 0) return Errno({});
  return 0;
}

uint16_t DosFile::Flush() {
  if (fd_ < 0) return kDosInvalidHandle;
  if (uint16_t f = Fault(DosOp::Flush, path_)) return f;
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) return Errno({});
  return 0;
}

uint16_t DosFile::Close() {
  if (fd_ < 0) return kDosInvalidHandle;
  uint16_t f = Fault(DosOp::Close, path_);
  int r = ::close(fd_);
  int err = errno;
  fd_ = -1;
  if (f) return f;
  if (r != 0 && err != EINTR) return DosErrorFromErrno(err);
  return 0;
}

uint16_t DosFile::GetDosTime(uint32_t& packed) const {
  if (fd_ < 0) return kDosInvalidHandle;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Errno({});
  packed = UnixToDosDateTime(st.st_mtime);
  return 0;
}

uint16_t DosFile::SetDosTime(uint32_t packed) {
  if (fd_ < 0) return kDosInvalidHandle;
  if (uint16_t f = Fault(DosOp::SetTime, path_)) return f;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = DosDateTimeToUnix(packed);
  times[1].tv_nsec = 0;
  if (::futimens(fd_, times) != 0) return Errno({});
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
  return ::stat(ResolvePath(a).c_str(), &sa) == 0 && ::stat(ResolvePath(b).c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

uint16_t RenameFile(const std::string& raw_from, const std::string& raw_to) {
  std::string from = ResolvePath(raw_from);
  std::string to = ResolvePath(raw_to);
  if (uint16_t f = Fault(DosOp::Rename, from)) return f;
  if (!Exists(from)) return DosErrorFromErrno(ENOENT, from);
  if (::rename(from.c_str(), to.c_str()) != 0) return Errno(to);
  return 0;
}

uint16_t DeleteFile(const std::string& raw) {
  std::string path = ResolvePath(raw);
  if (uint16_t f = Fault(DosOp::Delete, path)) return f;
  struct stat st;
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
  if (::symlink(target.c_str(), name.c_str()) != 0) return Errno(name);
  return 0;
}

uint16_t CopyPermissions(const std::string& raw_model, DosFile& file) {
  std::string model = ResolvePath(raw_model);
  if (!file.IsOpen()) return kDosInvalidHandle;
  if (uint16_t f = Fault(DosOp::SetAttr, file.Path())) return f;
  struct stat st;
  if (::stat(model.c_str(), &st) != 0) return Errno(model);
  if (::fchmod(file.Handle(), st.st_mode & 07777) != 0) return Errno({});
  return 0;
}

uint16_t CopyFile(const std::string& from, const std::string& to) {
  DosFile in, out;
  if (uint16_t st = in.Open(from, OpenMode::Read)) return st;
  uint32_t stamp = 0;
  if (uint16_t st = in.GetDosTime(stamp)) return st;
  if (uint16_t st = out.Create(to)) return st;
  std::vector<uint8_t> buf(1 << 16);
  for (;;) {
    size_t got = 0;
    if (uint16_t st = in.Read(buf.data(), buf.size(), got)) return st;
    if (got == 0) break;
    if (uint16_t st = out.Write(buf.data(), got)) return st;
  }
  if (uint16_t st = out.SetDosTime(stamp)) return st;
  return out.Close();
}

// ---- Directories -----------------------------------------------------------

uint16_t MakeDir(const std::string& raw) {
  std::string path = ResolvePath(raw);
  if (uint16_t f = Fault(DosOp::MakeDir, path)) return f;
  if (::mkdir(path.c_str(), 0777) != 0) {
    // DOS answers "access denied" for a name that exists already.
    if (errno == EEXIST) return kDosAccessDenied;
    return Errno(path);
  }
  return 0;
}

uint16_t RemoveDir(const std::string& raw) {
  std::string path = ResolvePath(raw);
  if (uint16_t f = Fault(DosOp::RemoveDir, path)) return f;
  if (::rmdir(path.c_str()) != 0) {
    if (errno == ENOENT) return kDosPathNotFound;
    return Errno(path);
  }
  return 0;
}

uint16_t ChangeDir(const std::string& raw) {
  std::string path = ResolvePath(raw);
  if (uint16_t f = Fault(DosOp::ChangeDir, path)) return f;
  if (::chdir(path.c_str()) != 0) {
    if (errno == ENOENT) return kDosPathNotFound;
    return Errno(path);
  }
  return 0;
}

std::string CurrentDir() {
  std::vector<char> buf(PATH_MAX + 1);
  if (::getcwd(buf.data(), buf.size()) == nullptr) return ".";
  return buf.data();
}

uint16_t RemoveTree(const std::string& raw) {
  std::string path = ResolvePath(raw);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Errno(path);
  if (!S_ISDIR(st.st_mode)) return DeleteFile(path);
  DIR* d = ::opendir(path.c_str());
  if (!d) return Errno(path);
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  uint16_t result = 0;
  for (const std::string& n : names) {
    std::string child = JoinPath(path, n);
    struct stat cst;
    if (::lstat(child.c_str(), &cst) != 0) continue;
    // The child's name is exact (just read): no lookup before the unlink.
    uint16_t st2 = 0;
    if (S_ISDIR(cst.st_mode)) {
      st2 = RemoveTree(child);
    } else if ((st2 = Fault(DosOp::Delete, child)) == 0 && ::unlink(child.c_str()) != 0) {
      st2 = Errno(child);
    }
    if (st2 && !result) result = st2;
  }
  uint16_t st3 = RemoveDir(path);
  return result ? result : st3;
}

std::string DriveRoot(const std::string& raw) {
  std::string path = ResolvePath(raw);
  char* real = ::realpath(path.empty() ? "." : path.c_str(), nullptr);
  std::string cur = real ? real : CurrentDir();
  std::free(real);
  struct stat st;
  if (::stat(cur.c_str(), &st) != 0) return "/";
  dev_t dev = st.st_dev;
  while (cur != "/") {
    std::string parent = ParentOf(cur);
    if (parent.empty() || parent == ".") parent = "/";
    struct stat pst;
    if (::stat(parent.c_str(), &pst) != 0 || pst.st_dev != dev) break;
    cur = parent;
  }
  return cur;
}

bool IsSymbolicLink(const std::string& raw) {
  std::string path = ResolvePath(raw);
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsVirtualFileSystem(const std::string& raw) {
  std::string path = ResolvePath(raw);
  struct statfs fs;
  if (::statfs(path.empty() ? "." : path.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x9fa0:      // proc
    case 0x62656572:  // sysfs
    case 0x1cd1:      // devpts
    case 0x64626720:  // debugfs
    case 0x74726163:  // tracefs
    case 0x73636673:  // securityfs
    case 0x27e0eb:    // cgroup
    case 0x63677270:  // cgroup2
    case 0x65735543:  // fusectl
    case 0x42494e4d:  // binfmt_misc
    case 0x6165676c:  // pstore
    case 0xcafe4a11:  // bpf
      return true;
    default:
      return false;
  }
}

int64_t FreeDiskSpace(const std::string& raw) {
  std::string path = ResolvePath(raw);
  struct statvfs vs;
  if (::statvfs(path.empty() ? "." : path.c_str(), &vs) != 0) return -1;
  return static_cast<int64_t>(vs.f_bavail) * static_cast<int64_t>(vs.f_frsize);
}

// ---- Find first / find next ------------------------------------------------

namespace {

char Up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// One component (name or extension): "*" any run, "?" one character or, when
// only "?" and "*" follow, none.
bool MatchDosPatternPart(std::string_view pat, std::string_view s) {
  size_t p = 0, i = 0;
  size_t star_p = std::string_view::npos, star_i = 0;
  while (i < s.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star_p = p++;
      star_i = i;
    } else if (p < pat.size() && (pat[p] == '?' || Up(pat[p]) == Up(s[i]))) {
      ++p;
      ++i;
    } else if (star_p != std::string_view::npos) {
      p = star_p + 1;
      i = ++star_i;
    } else {
      return false;
    }
  }
  while (p < pat.size() && (pat[p] == '*' || pat[p] == '?')) ++p;
  return p == pat.size();
}

bool MatchDosPattern(std::string_view pattern, std::string_view name) {
  if (pattern == "*" || pattern == "*.*") return true;
  std::string pbase, pext, nbase, next;
  bool pdot = false;
  SplitExtension(pattern, pbase, pext, &pdot);
  SplitExtension(name, nbase, next);
  if (!pdot) return next.empty() && MatchDosPatternPart(pbase, nbase);
  return MatchDosPatternPart(pbase, nbase) && MatchDosPatternPart(pext, next);
}

namespace {

bool Wanted(uint8_t attr, uint8_t filter) {
  if (filter == kAttrVolumeId) return false;  // no volume labels here
  uint8_t special = attr & (kAttrHidden | kAttrSystem | kAttrDirectory);
  return (special & ~filter) == 0;
}

uint16_t Fill(SearchRec& rec) {
  while (rec.next < rec.pending.size()) {
    const std::string& n = rec.pending[rec.next++];
    std::string full = JoinPath(rec.dir, n);
    struct stat st;
    if (::stat(full.c_str(), &st) != 0) continue;  // a dangling link or a race
    uint8_t attr = AttrOf(n, st);
    if (!Wanted(attr, rec.filter)) continue;
    rec.name = n;
    rec.attr = attr;
    rec.size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
    rec.time = UnixToDosDateTime(st.st_mtime);
    return 0;
  }
  return kDosNoMoreFiles;
}

}  // namespace

uint16_t FindFirst(const std::string& raw, uint8_t filter, SearchRec& rec) {
  std::string pattern = FromDosPath(raw);
  rec = SearchRec{};
  rec.filter = filter;
  std::string dir = DirPart(pattern);
  rec.pattern = NamePart(pattern);
  rec.dir = dir.empty() ? std::string() : ResolvePath(dir);
  std::string open_dir = rec.dir.empty() ? "." : rec.dir;
  if (uint16_t f = Fault(DosOp::Find, open_dir)) return f;
  DIR* d = ::opendir(open_dir.c_str());
  if (!d) return errno == EACCES ? kDosAccessDenied : kDosPathNotFound;
  bool at_root = false;
  {
    char* real = ::realpath(open_dir.c_str(), nullptr);
    at_root = real && std::strcmp(real, "/") == 0;
    std::free(real);
  }
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") {
      if (at_root || !(filter & kAttrDirectory)) continue;
      if (rec.pattern != "*.*" && rec.pattern != "*" && !EqualsNoCase(rec.pattern, n)) continue;
      rec.pending.push_back(n);
      continue;
    }
    if (MatchDosPattern(rec.pattern, n)) rec.pending.push_back(n);
  }
  ::closedir(d);
  std::sort(rec.pending.begin(), rec.pending.end());
  return Fill(rec);
}

uint16_t FindNext(SearchRec& rec) { return Fill(rec); }

uint16_t ListDirectory(const std::string& raw, std::vector<std::string>& names) {
  names.clear();
  const std::string dir = raw.empty() ? std::string() : ResolvePath(raw);
  const std::string open_dir = dir.empty() ? "." : dir;
  if (uint16_t f = Fault(DosOp::Find, open_dir)) return f;
  DIR* d = ::opendir(open_dir.c_str());
  if (!d) return errno == EACCES ? kDosAccessDenied : kDosPathNotFound;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return 0;
}

bool SearchFinds(const std::string& path, uint8_t filter) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return Wanted(AttrOf(NamePart(path), st), filter);
}

// ---- Program, environment, temporary directories ---------------------------

std::string OwnProgramPath() {
  std::vector<char> buf(PATH_MAX + 1);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  return std::string(buf.data(), static_cast<size_t>(n));
}

std::string EnvironmentValue(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? std::string(v) : std::string();
}

int CurrentProcessId() { return static_cast<int>(::getpid()); }

bool ProcessExists(int pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string TempRoot() {
  std::string t = EnvironmentValue("TMPDIR");
  if (t.empty() || !IsDirPath(t)) return "/tmp";
  return t;
}

TempDir::~TempDir() { Remove(); }

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    Remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

uint16_t TempDir::Make(const std::string& parent, const std::string& tag) {
  Remove();
  std::string templ = JoinPath(ResolvePath(parent.empty() ? TempRoot() : parent), tag + "XXXXXX");
  if (uint16_t f = Fault(DosOp::MakeDir, templ)) return f;
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return Errno(templ);
  path_ = buf.data();
  return 0;
}

uint16_t TempDir::Remove() {
  if (path_.empty()) return 0;
  uint16_t st = RemoveTree(path_);
  path_.clear();
  return st;
}

}  // namespace kelp
