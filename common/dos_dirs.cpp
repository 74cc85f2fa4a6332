// DOS services on Linux: directories, drives and the directory search
// (find first / find next).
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

// ---- Directories -----------------------------------------------------------

uint16_t MakeDir(const std::string& raw) {
  // The hook gets the resolved path and is asked before the system call, so a code it returns
  // leaves the disk untouched. The other calls here keep the same order.
  std::string path = ResolvePath(raw);
  if (uint16_t f = Fault(DosOp::MakeDir, path)) return f;
  // The umask takes bits off this mode: with 022 the directory ends up 0755.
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
    // Answered here because the general mapping gives 2 when the parent exists: removing a missing
    // "a/b" inside an existing "a" must be 3.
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
  // "." still works as a relative path when the current directory has no readable name.
  if (::getcwd(buf.data(), buf.size()) == nullptr) return ".";
  return buf.data();
}

uint16_t RemoveTree(const std::string& raw) {
  std::string path = ResolvePath(raw);
  struct stat st;
  // lstat sees a link as a link, so one that leads to a directory is deleted itself and its target
  // stays whole.
  if (::lstat(path.c_str(), &st) != 0) return Errno(path);
  if (!S_ISDIR(st.st_mode)) return DeleteFile(path);
  DIR* d = ::opendir(path.c_str());
  if (!d) return Errno(path);
  // All names are read and the stream closed before anything is deleted, so deletions cannot
  // disturb readdir and deep recursion holds no directory handles open.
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
    // The first failure is kept and the loop goes on, so everything else that can go still goes.
    if (st2 && !result) result = st2;
  }
  uint16_t st3 = RemoveDir(path);
  // A child's code wins, since the directory's own failure is then usually just "not empty": a
  // child refused with 5 gives 5.
  return result ? result : st3;
}

std::string DriveRoot(const std::string& raw) {
  std::string path = ResolvePath(raw);
  char* real = ::realpath(path.empty() ? "." : path.c_str(), nullptr);
  // realpath takes out links and "..", so each parent in the climb below is the physical one.
  std::string cur = real ? real : CurrentDir();
  std::free(real);
  struct stat st;
  if (::stat(cur.c_str(), &st) != 0) return "/";
  dev_t dev = st.st_dev;
  while (cur != "/") {
    std::string parent = ParentOf(cur);
    if (parent.empty() || parent == ".") parent = "/";
    struct stat pst;
    // A parent on another device means cur is the mount point. With a disk mounted on /mnt/usb,
    // /mnt/usb/a/b climbs to /mnt/usb and stops, because /mnt has another st_dev.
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
  // Compared unsigned because f_type can be a signed type, and 0xcafe4a11 is above the signed
  // 32-bit range.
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
  // f_bavail counts blocks of f_frsize bytes. Both are widened before multiplying: 3,000,000
  // blocks of 4096 are 12,288,000,000 bytes, too many for 32 bits.
  return static_cast<int64_t>(vs.f_bavail) * static_cast<int64_t>(vs.f_frsize);
}

// ---- Find first / find next ------------------------------------------------

namespace {

bool Wanted(uint8_t attr, uint8_t filter) {
  // Only the exact value counts: kAttrAnyFile (0x3F) contains this bit too and still finds files.
  if (filter == kAttrVolumeId) return false;  // no volume labels here
  uint8_t special = attr & (kAttrHidden | kAttrSystem | kAttrDirectory);
  // Every special bit must be asked for. A hidden directory (0x12) with filter 0x10 leaves 0x02
  // and is refused; read-only and archive never keep an entry out.
  return (special & ~filter) == 0;
}

uint16_t Fill(SearchRec& rec) {
  while (rec.next < rec.pending.size()) {
    // The index moves on before the tests, so a skipped entry is not seen again, and once the list
    // is used up each further call gives 18.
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
  // An empty dir stays empty so that JoinPath yields bare names; "." serves only to open the
  // directory.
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
      // The dot entries skip the wildcard matcher: only "*.*", "*" or their own spelling brings
      // them, so "*.TXT" does not.
      if (rec.pattern != "*.*" && rec.pattern != "*" && !EqualsNoCase(rec.pattern, n)) continue;
      rec.pending.push_back(n);
      continue;
    }
    // Only names are collected here; Fill looks at each entry when its turn comes. Files created
    // after this loop are not found, and deleted ones drop out.
    if (MatchDosPattern(rec.pattern, n)) rec.pending.push_back(n);
  }
  ::closedir(d);
  // readdir promises no order. The sort is by bytes, so "B" comes before "a".
  std::sort(rec.pending.begin(), rec.pending.end());
  return Fill(rec);
}

uint16_t FindNext(SearchRec& rec) { return Fill(rec); }

uint16_t ListDirectory(const std::string& raw, std::vector<std::string>& names) {
  // Cleared before anything can fail, so an error leaves an empty list and not old names.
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
  // The path is used as given, without a case lookup. stat follows links, while the hidden bit
  // comes from the link's own name.
  if (::stat(path.c_str(), &st) != 0) return false;
  return Wanted(AttrOf(NamePart(path), st), filter);
}

}  // namespace kelp
