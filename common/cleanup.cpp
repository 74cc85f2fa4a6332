/*
 * Removes a run's private directories and its scratch file in two ways. Register and Unregister
 * calls keep paths in static buffers with flags beside them, and a handler for SIGINT, SIGTERM and
 * SIGHUP deletes what is flagged before the signal ends the process. Directories left by a run
 * that ended without the handler are found by RemoveLeftoverPrivateDirs through the process id in
 * their names. Registering has no effect on a signal until RemovePrivateDirsOnSignals has
 * installed the handler.
 */
#include "common/cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/dos.h"

namespace kelp {

namespace {

// Paths kept in fixed storage: the signal handler may only read them.
constexpr size_t kSlots = 4;
constexpr size_t kPathMax = 4096;
char g_dirs[kSlots][kPathMax];
volatile sig_atomic_t g_used[kSlots];
char g_file[kPathMax];
char g_second_name[kPathMax];  // the packet's NAME.)1( beside its NAME.)2(
volatile sig_atomic_t g_file_used;

// Unlinks every entry of a flat directory and the directory, with system
// calls only (safe inside a signal handler).
void RemoveFlatDir(const char* path) {
  int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    alignas(8) char buf[4096];
    for (;;) {
      // opendir and readdir may allocate memory, which a signal handler must not do, so entries
      // come in raw batches until the call gives 0 (end) or less (error).
      long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
      if (n <= 0) break;
      for (long off = 0; off < n;) {
        struct Dirent64 {
          uint64_t ino;
          int64_t off;
          unsigned short reclen;
          unsigned char type;
          char name[1];
        };
        const auto* d = reinterpret_cast<const Dirent64*>(buf + off);
        const char* name = buf + off + offsetof(Dirent64, name);
        if (!(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))) {
          ::unlinkat(fd, name, 0);
        }
        off += d->reclen;
      }
    }
    ::close(fd);
  }
  ::rmdir(path);
}

// All three signals are blocked while this runs, so the raise at the end stays pending and, with
// the default action restored, ends the process when the handler returns.
void OnSignal(int sig) {
  for (size_t i = 0; i < kSlots; ++i) {
    if (g_used[i]) RemoveFlatDir(g_dirs[i]);
  }
  if (g_file_used) {
    ::unlink(g_file);
    if (g_second_name[0]) ::unlink(g_second_name);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

std::string PrivateDirTag(std::string_view base) {
  return std::string(base) + std::to_string(CurrentProcessId()) + "-";
}

void RemoveLeftoverPrivateDirs(const std::string& parent, std::string_view base) {
  std::vector<std::string> stale;
  DIR* d = ::opendir(ResolvePath(parent).c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name.substr(0, base.size()) != base) continue;
    std::string_view rest = name.substr(base.size());
    const size_t dash = rest.find('-');
    // With base "kelptool-" the name "kelptool-4711-x7" leaves "4711-x7" and a dash at 4. A dash
    // at 0 means there is no process id.
    if (dash == 0 || dash == std::string_view::npos || dash > 9) continue;
    int pid = 0;
    bool digits = true;
    for (char c : rest.substr(0, dash)) {
      if (c < '0' || c > '9') digits = false;
      pid = pid * 10 + (c - '0');
    }
    if (!digits || pid == CurrentProcessId() || ProcessExists(pid)) continue;
    const std::string path = JoinPath(parent, std::string(name));
    struct stat st;
    // lstat keeps a link to a directory off the list. Removal waits until the directory is closed,
    // since deleting entries during readdir leaves open what it still returns.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) stale.push_back(path);
  }
  ::closedir(d);
  for (const std::string& path : stale) RemoveTree(path);
}

void RegisterPrivateDir(const std::string& path) {
  if (path.empty() || path.size() >= kPathMax) return;
  for (size_t i = 0; i < kSlots; ++i) {
    if (!g_used[i]) {
      std::memcpy(g_dirs[i], path.c_str(), path.size() + 1);
      // The flag goes up last because the handler uses the slot once it is set. With all four
      // slots taken, the path stays unregistered.
      g_used[i] = 1;
      return;
    }
  }
}

void UnregisterPrivateDir(const std::string& path) {
  for (size_t i = 0; i < kSlots; ++i) {
    if (g_used[i] && path == g_dirs[i]) g_used[i] = 0;
  }
}

void RegisterScratchFile(const std::string& path) {
  // Lowered before the buffers change, so that a signal in between does not unlink a half-copied
  // path.
  g_file_used = 0;
  if (path.empty() || path.size() >= kPathMax) return;
  std::memcpy(g_file, path.c_str(), path.size() + 1);
  // A rewrite's NAME.)1( is a second name of the old packet: gone with it.
  g_second_name[0] = '\0';
  const std::string_view second = ".)2(";
  if (path.size() >= second.size() && path.compare(path.size() - second.size(), second.size(), second) == 0) {
    std::memcpy(g_second_name, path.c_str(), path.size() + 1);
    // The digit is second to last: "PKT.)2(" becomes "PKT.)1(".
    g_second_name[path.size() - 2] = '1';
  }
  g_file_used = 1;
}

void UnregisterScratchFile() { g_file_used = 0; }

void RemovePrivateDirsOnSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGINT);
  sigaddset(&sa.sa_mask, SIGTERM);
  sigaddset(&sa.sa_mask, SIGHUP);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    // A signal the caller ignores (nohup) stays ignored.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
}

}  // namespace kelp
