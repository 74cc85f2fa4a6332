// The packet lock: one flock per packet file, held by a writer from before it
// reads the packet until after its commit.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "common/dos.h"
#include "engine/engine_state.h"
#include "engine/policy.h"

namespace kelp {

namespace {

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

uint16_t ErrnoStatus(int err) {
  switch (err) {
    case ENOENT: return kDosFileNotFound;
    case ENOTDIR: return kDosPathNotFound;
    case EMFILE:
    case ENFILE: return kDosTooManyOpenFiles;
    case ENOMEM: return kDosOutOfMemory;
    default: return kDosAccessDenied;
  }
}

}  // namespace

void PacketLockHandle::Adopt(int fd, const std::string& name) {
  Release();
  fd_ = fd;
  name_ = name;
}

bool PacketLockHandle::Covers(const std::string& name) const {
  if (fd_ < 0) return false;
  struct stat held, now;
  const std::string path = ResolvePath(name);
  return ::fstat(fd_, &held) == 0 && ::stat(path.c_str(), &now) == 0 && SameFile(held, now);
}

void PacketLockHandle::Release() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor lets the flock go
  fd_ = -1;
  name_.clear();
}

uint16_t AcquirePacketLock(const std::string& name, PacketLockHandle& lock) {
  EngineState& e = Engine();
  if (lock.Covers(name)) return 0;
  lock.Release();
  const std::string path = ResolvePath(name);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(e.lock_wait_ms);
  bool told = false;
  for (;;) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      // Nothing to lock yet: CreatePacket makes the file already locked.
      if (errno == ENOENT) return 0;
      if (errno == EINTR) continue;
      return ErrnoStatus(errno);
    }
    struct stat held;
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      ::close(fd);
      return kDosAccessDenied;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // The name must still lead to the file locked: a writer that held the
      // lock may have renamed its new packet over the name meanwhile.
      struct stat now;
      if (::stat(path.c_str(), &now) == 0 && SameFile(held, now)) {
        lock.Adopt(fd, name);
        return 0;
      }
      ::close(fd);
      continue;
    }
    const int err = errno;
    ::close(fd);
    if (err != EWOULDBLOCK && err != EINTR) return ErrnoStatus(err);
    if (std::chrono::steady_clock::now() >= deadline) return kStatusPacketInUse;
    if (!told) {
      told = true;
      if (e.on_wait_for_packet) e.on_wait_for_packet(name);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

uint16_t LockPacket(const std::string& name) { return AcquirePacketLock(name, Engine().lock); }
void UnlockPacket() { Engine().lock.Release(); }
bool PacketLocked() { return Engine().lock.Held(); }

void SetWaitForPacketHook(WaitForPacketHook hook) { Engine().on_wait_for_packet = std::move(hook); }
void SetLockWaitLimit(uint32_t ms) { Engine().lock_wait_ms = ms; }
uint32_t LockWaitLimit() { return Engine().lock_wait_ms; }

}  // namespace kelp
