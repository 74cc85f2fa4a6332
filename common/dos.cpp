// DOS services on Linux.  See dos.h for the rules.  This file: the fault
// hook, error codes, attributes, time stamps, the program and its
// environment, temporary directories; files, directories and paths live in
// dos_files.cpp, dos_dirs.cpp and dos_paths.cpp.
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

#include "common/dos_internal.h"

namespace kelp {

namespace {

FaultHook& Hook() {
  static FaultHook hook;
  return hook;
}

}  // namespace

namespace dos_detail {

// Callers ask before their system call and hand a non-zero answer back as their own result,
// without making the call. With no hook installed the answer is 0.
uint16_t Fault(DosOp op, const std::string& path) {
  const FaultHook& hook = Hook();
  return hook ? hook(op, path) : 0;
}

bool IsDirPath(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A path without a directory part lies in the current one, hence ".". A closing slash goes, except
// when it is the whole text: the root.
std::string ParentOf(const std::string& path) {
  std::string dir = DirPart(path);
  if (dir.empty()) return ".";
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// Reads errno at once, so use it straight after the failing call, before another one can overwrite
// it.
uint16_t Errno(const std::string& path) { return DosErrorFromErrno(errno, path); }

// lstat looks at the link itself, so a link whose target is gone still exists.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

uint8_t AttrOf(const std::string& name, const struct stat& st) {
  uint8_t attr = 0;
  if (S_ISDIR(st.st_mode)) {
    attr |= kAttrDirectory;
  } else if (S_ISREG(st.st_mode)) {
    attr |= kAttrArchive;
  } else {
    // A named pipe, a device or a socket is no file a search for files
    // finds: reading one may wait for ever or never end.
    attr |= kAttrArchive | kAttrSystem;
  }
  if ((st.st_mode & S_IWUSR) == 0) attr |= kAttrReadOnly;
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") attr |= kAttrHidden;
  return attr;
}

}  // namespace dos_detail

using namespace dos_detail;

// ---- Error codes -----------------------------------------------------------

uint16_t DosErrorFromErrno(int err, const std::string& path) {
  switch (err) {
    case 0: return kDosOk;
    case ENOENT:
      // For a missing "/a/b.txt" the answer depends on "/a": if that is a directory, it is file
      // not found, otherwise path not found.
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


// ---- Attributes ------------------------------------------------------------

uint16_t GetAttributes(const std::string& raw, uint8_t& attr) {
  std::string path = ResolvePath(raw);
  if (uint16_t f = Fault(DosOp::GetAttr, path)) return f;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Errno(path);
  // stat follows a link, so the kind is the target's, while the hidden bit comes from the name in
  // the path.
  attr = AttrOf(NamePart(path), st);
  return 0;
}

// The read-only bit is the one that has an effect. Setting it clears all three write bits,
// clearing it gives back only the owner's: 0664 becomes 0444 and then 0644.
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
  // The year field reaches from 1980 to 2107, and times outside are held at its ends. A time that
  // localtime_r cannot convert becomes the earliest stamp.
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

// Reads the stamp as local time, as UnixToDosDateTime writes it. mktime carries fields that are
// out of range: a packed 0, with month and day 0, comes out as 30 November 1979.
std::time_t DosDateTimeToUnix(uint32_t packed) {
  uint16_t date = DosDateOf(packed), time = DosTimeOf(packed);
  struct tm tm {};
  tm.tm_year = 80 + (date >> 9);
  tm.tm_mon = ((date >> 5) & 15) - 1;
  tm.tm_mday = date & 31;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 63;
  tm.tm_sec = (time & 31) * 2;
  // -1 lets mktime find out whether summer time applied on that date; 0 would shift summer stamps
  // by the summer time offset.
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
  const ModifiedAt at(packed);
  if (::utimensat(AT_FDCWD, path.c_str(), at.times, 0) != 0) return Errno(path);
  return 0;
}

// ---- Program, environment, temporary directories ---------------------------

std::string OwnProgramPath() {
  std::vector<char> buf(PATH_MAX + 1);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  // readlink writes no NUL, so the length has to come from n.
  return std::string(buf.data(), static_cast<size_t>(n));
}

std::string EnvironmentValue(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? std::string(v) : std::string();
}

int CurrentProcessId() { return static_cast<int>(::getpid()); }

// Signal 0 sends nothing and just tests the process id. EPERM means the process is there but may
// not be signalled by this user. Zero and negative numbers would address groups of processes, so
// they are refused first.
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

// A moved-from string may keep its text; without the clear both objects would remove the same
// directory.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    // The directory held so far would be left on disk if its path were just overwritten.
    Remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

// Removes a directory made earlier, so one object holds one at a time. path_ is set only after
// mkdtemp succeeds, so after a failure the object is empty and its destructor does nothing.
uint16_t TempDir::Make(const std::string& parent, const std::string& tag) {
  Remove();
  std::string templ = JoinPath(ResolvePath(parent.empty() ? TempRoot() : parent), tag + "XXXXXX");
  if (uint16_t f = Fault(DosOp::MakeDir, templ)) return f;
  // mkdtemp replaces the six X in place, so it needs a writable copy that ends in NUL.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return Errno(templ);
  path_ = buf.data();
  return 0;
}

uint16_t TempDir::Remove() {
  if (path_.empty()) return 0;
  uint16_t st = RemoveTree(path_);
  // Cleared even when RemoveTree fails: the code is returned once, and the destructor does not try
  // again.
  path_.clear();
  return st;
}


}  // namespace kelp
