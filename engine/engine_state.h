// The engine's state for its one open packet (internal to engine/).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/dos.h"
#include "engine/codec.h"
#include "engine/packet.h"

namespace kelp {

// Read-ahead for walks over entry headers: one read serves the headers of
// several small entries.  Reset whenever the file may have changed.
struct WalkReader {
  std::vector<uint8_t> buf;
  int64_t start = -1;
  size_t len = 0;
  bool eof = false;
  int64_t last_span = 0;  // bytes of the last entry walked
  void Reset() {
    start = -1;
    len = 0;
    eof = false;
  }
};

// The packet lock (engine/policy.h): an flock held on the packet file.
// Closing the descriptor lets the lock go; moving keeps it.
class PacketLockHandle {
 public:
  PacketLockHandle() = default;
  ~PacketLockHandle() { Release(); }
  PacketLockHandle(PacketLockHandle&& o) noexcept : fd_(o.fd_), name_(std::move(o.name_)) { o.fd_ = -1; }
  PacketLockHandle& operator=(PacketLockHandle&& o) noexcept {
    if (this != &o) {
      Release();
      fd_ = o.fd_;
      name_ = std::move(o.name_);
      o.fd_ = -1;
    }
    return *this;
  }
  PacketLockHandle(const PacketLockHandle&) = delete;
  PacketLockHandle& operator=(const PacketLockHandle&) = delete;

  bool Held() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  const std::string& Name() const { return name_; }
  // Takes over a descriptor that holds the lock (the old one is closed).
  void Adopt(int fd, const std::string& name);
  // True when `name` leads to the file this lock is held on.
  bool Covers(const std::string& name) const;
  void Release();

 private:
  int fd_ = -1;
  std::string name_;
};

// Takes the lock of `name` into `lock` (see LockPacket).
[[nodiscard]] uint16_t AcquirePacketLock(const std::string& name, PacketLockHandle& lock);

struct EngineState {
  DosFile file;                // the open packet, read and write
  std::string name;            // the packet's name as handed in
  int64_t first_entry = 0;     // offset of the first entry header
  int64_t walk = 0;            // walk position
  uint32_t walk_count = 0;     // entries of the last FindEndOfEntries
  uint16_t status = 0;
  bool created_empty = false;  // set by CreatePacket: no old entries to read
  uint16_t display_width = 80;
  uint16_t options = 0;
  ProgressState progress;
  WalkReader reader;

  ShowPacketHook on_show_packet;
  ShowEntryHook on_show_entry;
  ProgressHook on_progress;
  OkToCompressHook on_ok_to_compress;
  EntryDoneHook on_entry_done;
  HeaderFieldsHook on_set_header_fields;
  SourceStartHook on_source_start;
  MemoryWriteHook on_memory_write;

  PacketLockHandle lock;       // the packet lock, when held
  uint32_t lock_wait_ms = 15000;
  std::function<void(const std::string&)> on_wait_for_packet;
  bool rewrite_title_set = false;  // SetRewriteTitle for the next rewrite
  std::string rewrite_title;
  uint32_t rewrite_count = 0;      // entries the last commit wrote
};

EngineState& Engine();

// NextEntryHeader on any packet file: reads the entry at `walk` with every
// check, advancing `walk` as NextEntryHeader does and setting `status`.
bool ReadEntryAt(DosFile& file, WalkReader& reader, int64_t& walk, EntryHeader& h, int64_t& data_offset, uint16_t& status);

// Copies len bytes of `in` starting at offset `from` to `out` at its current
// position (which moves behind them), inside the kernel or in blocks of 1 MiB.
// Status: 0, 100 when `in` ends first, a read or write error.
[[nodiscard]] uint16_t CopyFileBytes(DosFile& in, int64_t from, int64_t len, DosFile& out);

}  // namespace kelp
