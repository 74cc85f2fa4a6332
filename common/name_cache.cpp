// Case-folded names of the directories looked up, kept current by inotify.
#include "common/name_cache.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/dos.h"

namespace kelp {

namespace {

// Directories kept at once (the least recently used one goes first), and the
// most names a kept directory may hold: a larger one is read at every lookup,
// so that memory stays small whatever the directory.
constexpr size_t kMaxDirs = 16;
constexpr size_t kMaxNames = 200000;
// A directory is read afresh for its first lookups and kept (and watched)
// only from the next one on: a watch costs the process up to 30 ms when it
// ends (the kernel waits for a grace period to tear it down), more than a
// few reads of a directory of ordinary size, and a program that looks up a
// handful of names (a rewrite: its two rewrite files) never needs one.
constexpr uint32_t kReadsBeforeKeeping = 32;
constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;

// Reads the whole directory: the first case-insensitive match in byte order.
std::string ScanNoCase(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return {};
  std::string best;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    if (!EqualsNoCase(e->d_name, name)) continue;
    if (!found || std::string(e->d_name) < best) best = e->d_name;
    found = true;
  }
  ::closedir(d);
  return best;
}

// FNV-1a over the upper-case form of a name.
uint64_t FoldedHash(std::string_view name) {
  uint64_t h = 14695981039346656037ull;
  for (char c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  return h;
}

struct CachedDir {
  dev_t dev = 0;
  ino_t ino = 0;
  int wd = -1;
  uint64_t used = 0;
  // The names on disk by the hash of their upper-case form (a name costs
  // little more than its own bytes).
  std::unordered_multimap<uint64_t, std::string> names;

  size_t Count() const { return names.size(); }
  void Add(const std::string& name) {
    const uint64_t h = FoldedHash(name);
    auto range = names.equal_range(h);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == name) return;
    }
    names.emplace(h, name);
  }
  void Remove(const std::string& name) {
    auto range = names.equal_range(FoldedHash(name));
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == name) {
        names.erase(it);
        return;
      }
    }
  }
  // The first name in byte order equal to `name` without regard to case.
  std::string Find(const std::string& name) const {
    const std::string* best = nullptr;
    auto range = names.equal_range(FoldedHash(name));
    for (auto it = range.first; it != range.second; ++it) {
      if (EqualsNoCase(it->second, name) && (!best || it->second < *best)) best = &it->second;
    }
    return best ? *best : std::string();
  }
};

class NameCache {
 public:
  std::string Find(const std::string& raw_dir, const std::string& name, const struct stat* dir_stat) {
    const std::string dir = raw_dir.empty() ? "." : raw_dir;
    std::lock_guard<std::mutex> lock(mutex_);
    struct stat st;
    if (dir_stat) st = *dir_stat;
    else if (::stat(dir.c_str(), &st) != 0) return {};
    if (!S_ISDIR(st.st_mode)) return {};
    if (!(fd_ >= 0 && ByInode(st.st_dev, st.st_ino)) && !Often(st)) return ScanNoCase(dir, name);
    if (!Ready()) return ScanNoCase(dir, name);
    Drain();
    CachedDir* d = ByInode(st.st_dev, st.st_ino);
    if (!d) d = Load(dir, st);
    if (!d) return ScanNoCase(dir, name);
    d->used = ++tick_;
    return d->Find(name);
  }

  void Forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ >= 0 && owner_ == ::getpid()) {
      for (const auto& d : dirs_) ::inotify_rm_watch(fd_, d->wd);
      Drain();
    }
    dirs_.clear();
  }

 private:
  // An inotify instance of this process.  After a fork the instance is the
  // parent's as well: the child makes its own.
  bool Ready() {
    const pid_t me = ::getpid();
    if (fd_ >= 0 && owner_ != me) {
      ::close(fd_);
      fd_ = -2;
      dirs_.clear();
    }
    if (fd_ == -2) {
      fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      owner_ = me;
    }
    return fd_ >= 0;
  }

  // Applies every change reported so far.
  void Drain() {
    alignas(inotify_event) char buf[16384];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return;  // nothing more (EAGAIN), or an error: no events
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
        Apply(*ev);
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
  }

  void Apply(const inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
      // Events were lost: nothing kept can be trusted.
      for (const auto& d : dirs_) ::inotify_rm_watch(fd_, d->wd);
      dirs_.clear();
      return;
    }
    auto it = std::find_if(dirs_.begin(), dirs_.end(), [&](const auto& d) { return d->wd == ev.wd; });
    if (it == dirs_.end()) return;
    CachedDir& d = **it;
    if (ev.mask & (IN_IGNORED | IN_DELETE_SELF)) {
      dirs_.erase(it);  // the directory is gone (the watch goes with it)
      return;
    }
    if (ev.len == 0) return;
    const std::string name(ev.name, ::strnlen(ev.name, ev.len));
    if (ev.mask & (IN_CREATE | IN_MOVED_TO)) d.Add(name);
    if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) d.Remove(name);
  }

  // Counts a lookup in a directory not kept: true once it has been read
  // kReadsBeforeKeeping times.
  bool Often(const struct stat& st) {
    auto it = std::find_if(reads_.begin(), reads_.end(),
                           [&](const Reads& r) { return r.dev == st.st_dev && r.ino == st.st_ino; });
    if (it == reads_.end()) {
      if (reads_.size() >= 2 * kMaxDirs) {
        it = std::min_element(reads_.begin(), reads_.end(),
                              [](const Reads& a, const Reads& b) { return a.used < b.used; });
        *it = Reads{};
      } else {
        it = reads_.insert(reads_.end(), Reads{});
      }
      it->dev = st.st_dev;
      it->ino = st.st_ino;
    }
    it->used = ++tick_;
    return ++it->count > kReadsBeforeKeeping;
  }

  CachedDir* ByInode(dev_t dev, ino_t ino) {
    for (const auto& d : dirs_) {
      if (d->dev == dev && d->ino == ino) return d.get();
    }
    return nullptr;
  }

  // Watches the directory, then reads it: a change made while it is read is
  // reported as well and applied at the next lookup (adding a name that is
  // there or removing one that is not changes nothing).  Null when it cannot
  // be kept.
  CachedDir* Load(const std::string& dir, const struct stat& st) {
    const int wd = ::inotify_add_watch(fd_, dir.c_str(), kEvents);
    if (wd < 0) return nullptr;
    dirs_.erase(std::remove_if(dirs_.begin(), dirs_.end(), [&](const auto& d) { return d->wd == wd; }),
                dirs_.end());
    auto d = std::make_unique<CachedDir>();
    d->dev = st.st_dev;
    d->ino = st.st_ino;
    d->wd = wd;
    DIR* dd = ::opendir(dir.c_str());
    struct stat opened;
    bool ok = dd && ::fstat(::dirfd(dd), &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino;
    while (ok) {
      dirent* e = ::readdir(dd);
      if (!e) break;
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      d->Add(e->d_name);
      ok = d->Count() <= kMaxNames;
    }
    if (dd) ::closedir(dd);
    if (!ok) {
      ::inotify_rm_watch(fd_, wd);
      return nullptr;
    }
    if (dirs_.size() >= kMaxDirs) {
      auto oldest = std::min_element(dirs_.begin(), dirs_.end(),
                                     [](const auto& a, const auto& b) { return a->used < b->used; });
      ::inotify_rm_watch(fd_, (*oldest)->wd);
      dirs_.erase(oldest);
    }
    dirs_.push_back(std::move(d));
    return dirs_.back().get();
  }

  std::mutex mutex_;
  int fd_ = -2;  // -2: not made yet; -1: inotify refused
  pid_t owner_ = 0;
  uint64_t tick_ = 0;
  std::vector<std::unique_ptr<CachedDir>> dirs_;
  // Lookups in directories not kept yet.
  struct Reads {
    dev_t dev = 0;
    ino_t ino = 0;
    uint32_t count = 0;
    uint64_t used = 0;
  };
  std::vector<Reads> reads_;
};

NameCache& Cache() {
  static NameCache* cache = new NameCache;  // lives to the end, for exit procedures too
  return *cache;
}

}  // namespace

std::string FindNameNoCase(const std::string& dir, const std::string& name, const struct stat* dir_stat) {
  return Cache().Find(dir, name, dir_stat);
}

void ForgetCachedNames() { Cache().Forget(); }

}  // namespace kelp
