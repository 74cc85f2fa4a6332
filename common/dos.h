// The DOS services on this machine: files, names, directories, searches,
// attributes, time stamps, free space, the environment and private temporary
// directories.  Every file-system call of the engine and the programs goes
// through here.
//
// Failures come back as DOS and run-time error codes (uint16_t, 0 = success):
//   2 file not found, 3 path not found, 4 too many open files, 5 access
//   denied, 6 invalid handle, 8 out of memory, 15 invalid drive, 17 not the
//   same device, 18 no more files, 80 file exists, 100 short read (run-time),
//   101 disk full / short write (run-time), 150 write-protected, 162 general
//   failure.
//
// Names: a "\" in a path is turned into "/" before it reaches the file
// system.  An existing file or directory is found whatever the case of its
// name (exact match first, then a case-insensitive match per component); a
// new file gets the name as spelled.
//
// Tests can make any call fail through SetFaultHook.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelp {

// ---- Error codes -----------------------------------------------------------

enum DosCode : uint16_t {
  kDosOk = 0,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpenFiles = 4,
  kDosAccessDenied = 5,
  kDosInvalidHandle = 6,
  kDosOutOfMemory = 8,
  kDosInvalidDrive = 15,
  kDosNotSameDevice = 17,
  kDosNoMoreFiles = 18,
  kDosFileExists = 80,
  kDosShortRead = 100,
  kDosSeekError = 156,
  kDosDiskFull = 101,
  kDosFileNotOpen = 103,
  kDosWriteProtected = 150,
  kDosGeneralFailure = 162,
};

// Maps an errno value to a DOS code.  `path` (may be empty) tells "file not
// found" (2: its directory exists) from "path not found" (3).
uint16_t DosErrorFromErrno(int err, const std::string& path = {});

// ---- Fault injection -------------------------------------------------------

enum class DosOp {
  Open, Create, Read, Write, Seek, Truncate, Flush, Close, SetTime,
  Rename, Delete, Link, MakeDir, RemoveDir, ChangeDir, Find, GetAttr, SetAttr,
};
const char* DosOpName(DosOp op);

// Called before every operation with the operation and the path it works on
// (for file operations, the path the file was opened under).  A non-zero
// answer makes the operation fail with that code without touching the file
// system.  An empty hook (the default) lets everything through.
using FaultHook = std::function<uint16_t(DosOp op, const std::string& path)>;
void SetFaultHook(FaultHook hook);

// ---- Paths -----------------------------------------------------------------

// Turns every "\" into "/".
std::string FromDosPath(std::string_view path);
// Directory part with its trailing "/" ("" when none), file name part.
std::string DirPart(std::string_view path);
std::string NamePart(std::string_view path);
// dir + "/" + name, without doubling the separator; an empty dir gives name.
std::string JoinPath(std::string_view dir, std::string_view name);
// Splits a file name (no directory) at its last dot: "A.B.TXT" -> "A.B", "TXT".
// has_dot tells "NAME." (extension empty, dot present) from "NAME".
void SplitExtension(std::string_view name, std::string& base, std::string& ext,
                    bool* has_dot = nullptr);

// Finds an existing file or directory whatever the case of its components.
// Each component is matched exactly first, then case-insensitively.  Where a
// component does not exist, it and the rest stay as written.  "\" becomes "/".
std::string ResolvePath(std::string_view path);

// The absolute, lexically normal form of a path (case resolved; "." and
// ".." taken out by name; relative to the current directory), so that two
// spellings of one name compare equal.  No trailing "/" except for "/".
std::string AbsolutePath(std::string_view path);

// Upper case for ASCII letters only (names on disk are not code page 437).
std::string UpperAscii(std::string_view s);
bool EqualsNoCase(std::string_view a, std::string_view b);

// ---- Attributes ------------------------------------------------------------

enum DosAttr : uint8_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrVolumeId = 0x08,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
  kAttrAnyFile = 0x3F,
};

// Read-only: the owner cannot write it.  Hidden: the name starts with "."
// ("." and ".." excepted).  System: never.  Archive: every regular file.
uint16_t GetAttributes(const std::string& path, uint8_t& attr);
// Only read-only is kept on this machine (owner write bit); the others are
// accepted and ignored.
uint16_t SetAttributes(const std::string& path, uint8_t attr);

// ---- DOS time stamps -------------------------------------------------------

// Packed DOS date and time: date in the high 16 bits (year-1980:7, month:4,
// day:5), time in the low 16 bits (hour:5, minute:6, second/2:5).
constexpr uint16_t DosDateOf(uint32_t packed) { return static_cast<uint16_t>(packed >> 16); }
constexpr uint16_t DosTimeOf(uint32_t packed) { return static_cast<uint16_t>(packed & 0xFFFF); }
constexpr uint32_t MakeDosDateTime(uint16_t date, uint16_t time) {
  return (static_cast<uint32_t>(date) << 16) | time;
}
// Local time; seconds halved; before 1980 -> 1980-01-01 00:00:00, after
// 2107 -> 2107-12-31 23:59:58.
uint32_t UnixToDosDateTime(std::time_t t);
// Local time of a packed value (fields out of range are normalised by mktime).
std::time_t DosDateTimeToUnix(uint32_t packed);

uint16_t GetFileDosTime(const std::string& path, uint32_t& packed);
uint16_t SetFileDosTime(const std::string& path, uint32_t packed);

// ---- Files -----------------------------------------------------------------

enum class OpenMode { Read, Write, ReadWrite };

// An open file (a DOS handle).  Unbuffered: every call is one system call.
// Move-only; the destructor closes.
class DosFile {
 public:
  DosFile() = default;
  ~DosFile();
  DosFile(DosFile&& other) noexcept;
  DosFile& operator=(DosFile&& other) noexcept;
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;

  // Opens an existing file (name resolved whatever its case).
  uint16_t Open(const std::string& path, OpenMode mode);
  // Creates a file, or truncates an existing one; opened for reading and
  // writing.  An existing file is found whatever its case; a new one gets the
  // name as spelled (its directory resolved whatever its case).
  uint16_t Create(const std::string& path);
  // Creates a file that must not exist yet (80 when it does).
  uint16_t CreateNew(const std::string& path);
  // Creates a file without a name in the directory `dir` (it carries no name
  // until LinkAs gives it one, so nobody ever sees it half written).  Path()
  // is `dir` + "/<unnamed>".  5 where the file system cannot.
  uint16_t CreateUnnamed(const std::string& dir);
  // Gives the open file (made by CreateUnnamed) the name `path`; 80 when
  // the name exists (a dangling link too), nothing replaced.
  uint16_t LinkAs(const std::string& path);

  // Reads up to n bytes; `got` receives the count (a short count at the end
  // of the file is no error).
  uint16_t Read(void* buf, size_t n, size_t& got);
  // Reads exactly n bytes; fewer is 100.
  uint16_t ReadExact(void* buf, size_t n);
  // Writes n bytes; fewer written is 101.
  uint16_t Write(const void* buf, size_t n);
  uint16_t Seek(int64_t pos);
  uint16_t Tell(int64_t& pos) const;
  uint16_t Size(int64_t& size) const;
  // Cuts the file at the current position.
  uint16_t Truncate();
  // Forces the file's data to the disk.
  uint16_t Flush();
  uint16_t Close();
  // DOS time stamp of the open file.
  uint16_t GetDosTime(uint32_t& packed) const;
  uint16_t SetDosTime(uint32_t packed);

  bool IsOpen() const { return fd_ >= 0; }
  // The path the file was opened under (after resolution).
  const std::string& Path() const { return path_; }
  int Handle() const { return fd_; }

 private:
  uint16_t OpenFlags(const std::string& path, int flags, DosOp op);
  int fd_ = -1;
  std::string path_;
};

bool FileExists(const std::string& path);       // a file that is not a directory
bool DirectoryExists(const std::string& path);
uint16_t FileSize(const std::string& path, int64_t& size);
// True when both names lead to one file (the same device and inode, links
// followed), however they are spelled; false when either does not exist.
bool SameFile(const std::string& a, const std::string& b);

uint16_t RenameFile(const std::string& from, const std::string& to);
uint16_t DeleteFile(const std::string& path);
// A second name for an existing file (hard link); 5 where links are refused.
uint16_t LinkFile(const std::string& existing, const std::string& new_name);
// A symbolic link `link` that leads to `target` (taken as written); 80 when
// the name exists.
uint16_t SymlinkFile(const std::string& target, const std::string& link);
// Gives an open file the permissions of another file.
uint16_t CopyPermissions(const std::string& model, DosFile& file);
// Copies a file's bytes and time stamp; the target is created or truncated.
uint16_t CopyFile(const std::string& from, const std::string& to);

// ---- Directories -----------------------------------------------------------

uint16_t MakeDir(const std::string& path);
uint16_t RemoveDir(const std::string& path);
uint16_t ChangeDir(const std::string& path);
std::string CurrentDir();
// Removes a directory and everything in it; never descends through a link.
uint16_t RemoveTree(const std::string& path);
// The root of the file system that holds the path (its mount point).
std::string DriveRoot(const std::string& path);
// True when the path itself is a symbolic link (not followed).
bool IsSymbolicLink(const std::string& path);
// True when the directory lies on a virtual file system (proc, sysfs and the
// like), whose contents are no user files.
bool IsVirtualFileSystem(const std::string& path);
// Free bytes for an unprivileged user on the file system of the path; -1 on
// failure.
int64_t FreeDiskSpace(const std::string& path);

// ---- Find first / find next ------------------------------------------------

// DOS wildcards generalised to long names.  The pattern and the name are each
// split at their last dot into name and extension, matched separately and
// without regard to case: "*" matches any run of characters, "?" one
// character, or none at the end of the name or extension.  A pattern without
// a dot matches only names without an extension; "*.*" and "*" alone match
// every name.
bool MatchDosPattern(std::string_view pattern, std::string_view name);
// One name or extension against one part of a pattern, by the same rules.
bool MatchDosPatternPart(std::string_view pattern, std::string_view part);

struct SearchRec {
  std::string name;   // the real name on disk
  uint8_t attr = 0;
  int64_t size = 0;
  uint32_t time = 0;  // packed DOS date and time
  // Search state.
  std::string dir;
  std::vector<std::string> pending;
  size_t next = 0;
  uint8_t filter = 0;
  std::string pattern;
};

// Searches the directory part of `pattern` for names that match its name
// part.  Files that are hidden, system or directories are found only when the
// filter asks for them; a filter of exactly kAttrVolumeId finds volume labels
// only (there are none here).  "." and ".." are found with kAttrDirectory
// outside the root.  Entries come in name order.  No match: 18 (like DOS,
// which gives 18 when the directory exists and nothing matches); a missing
// directory: 3.
uint16_t FindFirst(const std::string& pattern, uint8_t filter, SearchRec& rec);
uint16_t FindNext(SearchRec& rec);

// The names in a directory ("." and ".." left out), in byte order, read once
// and without looking at each entry.  The directory is found whatever its
// case ("" is the current one).  Status: 0; 3 when it does not exist; 5 when
// it may not be read.
uint16_t ListDirectory(const std::string& dir, std::vector<std::string>& names);
// True when `path` (spelled as on disk) exists and a search with `filter`
// finds it, by the rules of FindFirst (a link counts as what it points to).
bool SearchFinds(const std::string& path, uint8_t filter);

// ---- Program, environment, temporary directories ---------------------------

// The resolved path of the running program file.
std::string OwnProgramPath();
// The value of an environment variable, or "" when it is not set.
std::string EnvironmentValue(const std::string& name);
// This process's id, and whether a process of that id is running (for
// private directories left behind by a run that was killed).
int CurrentProcessId();
bool ProcessExists(int pid);

// A private directory made with mkdtemp under `parent`; its name is `tag`
// followed by random characters.  Removed with everything in it when the
// object goes (or on Remove()).  Path() is empty when making it failed.
class TempDir {
 public:
  TempDir() = default;
  ~TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  uint16_t Make(const std::string& parent, const std::string& tag);
  uint16_t Remove();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// TMPDIR, or /tmp.
std::string TempRoot();

}  // namespace kelp
