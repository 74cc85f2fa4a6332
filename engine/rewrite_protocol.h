// One rewrite of the open packet, from Begin to Commit or Restore: the
// crash-safe protocol (the packet's second name NAME.)1(, the new packet
// NAME.)2( renamed over it), the copy of old entries and the compression of
// new ones into it.  For the rewriting operations of engine/rewrite.cpp only.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/dos.h"
#include "engine/add_pipeline.h"
#include "engine/codec.h"
#include "engine/engine_state.h"
#include "engine/entries.h"
#include "engine/packet.h"
#include "engine/policy.h"
#include "engine/rewrite.h"

namespace kelp::rewrite_detail {

// An old entry as the merge of an add needs it: its stored name and where
// it stands (the whole header is read again only when a file is merged in
// front of it).
struct OldEntry {
  std::string name;
  int64_t start = 0;  // the header
  int64_t end = 0;    // behind the data
};

// One rewrite, from Begin to Commit or Restore.
class Rewrite {
 public:
  explicit Rewrite(EngineState& e) : e_(e) {}
  ~Rewrite() {
    if (active_) Restore();
  }

  // Makes NAME.)1( (the old content), opens it, creates NAME.)2( and the
  // codec.  Status: 0 or the failure (nothing changed).
  uint16_t Begin() {
    packet_ = e_.name;
    // A packet reached through a symbolic link is rewritten where it lies,
    // so the link leads to the new packet (a rename over the link's name put
    // a copy in its place and left the packet itself unchanged).
    if (IsSymbolicLink(packet_)) {
      if (char* real = ::realpath(ResolvePath(packet_).c_str(), nullptr)) {
        packet_ = real;
        std::free(real);
      }
    }
    old_name_ = RewriteFileName(packet_, ".)1(");
    new_name_ = RewriteFileName(packet_, ".)2(");
    first_entry_ = e_.first_entry;
    if (e_.file.IsOpen()) e_.file.Close();
    // The caller's lock, or one for this rewrite alone.
    if (e_.lock.Covers(packet_)) {
      lock_ = &e_.lock;
    } else {
      if (uint16_t st = AcquirePacketLock(packet_, own_lock_)) return st;
      lock_ = &own_lock_;
    }
    // A read-only packet stays as it is.
    uint8_t attr = 0;
    if (GetAttributes(packet_, attr) == 0 && (attr & kAttrReadOnly)) return kDosAccessDenied;
    // Under the lock nothing else writes these names: whatever stands there
    // is left over (or planted) and goes as a name.
    if (uint16_t st = RemoveLeftover(old_name_)) return st;
    if (uint16_t st = RemoveLeftover(new_name_)) return st;
    uint16_t st = LinkFile(packet_, old_name_);
    if (st != 0 && FileExists(packet_)) {
      // Hard links refused here: a copy keeps the old content as well.
      st = CopyOld();
    }
    if (st != 0) return st;
    made_old_ = true;
    // The old content is read through the packet's own name (NAME.)1( holds
    // the same bytes), which nobody but this writer changes under the lock.
    if ((st = old_.Open(packet_, OpenMode::Read)) != 0) {
      DeleteFile(old_name_);
      return st;
    }
    active_ = true;
    if ((st = ReadOldTrailer()) != 0) return Fail(st);
    if ((st = new_.CreateNew(new_name_)) != 0) return Fail(st);
    made_new_ = true;
    KeepOwner();
    if ((st = CopyPermissions(packet_, new_)) != 0) return Fail(st);
    try {
      codec_ = std::make_unique<Lh1Codec>();
    } catch (const std::bad_alloc&) {
      return Fail(kStatusNoMemory);
    }
    if (!codec_->Valid()) return Fail(kStatusNoMemory);
    return 0;
  }

  // Writes the end marker and the trailer, flushes NAME.)2( to the disk and
  // renames it over the packet; then NAME.)1( goes.
  uint16_t Commit() {
    uint16_t st = FlushRun();
    // The trailer counts in 16 bits; a larger packet is refused whole.
    if (st == 0 && written_ > kMaxEntries) st = kStatusTooManyEntries;
    if (st == 0) st = new_.Seek(new_pos_);
    uint8_t end = 0;
    if (st == 0) st = new_.Write(&end, 1);
    if (st == 0) {
      PacketTrailer t = trailer_;
      if (!have_trailer_) {
        t = PacketTrailer{};
        t.signature.Set(kTrailerSignature);
        t.title.Set(kUntitled);
      }
      if (e_.rewrite_title_set) t.title.Set(e_.rewrite_title);
      t.count = static_cast<uint16_t>(written_);
      uint8_t buf[kTrailerSize];
      EncodeTrailer(t, buf);
      st = new_.Write(buf, sizeof buf);
    }
    // Drops whatever a discarded entry left behind the end (a file that ends
    // here already is not cut: that costs a call to the file system).
    int64_t size = 0, end_pos = 0;
    if (st == 0) st = new_.Size(size);
    if (st == 0) st = new_.Tell(end_pos);
    if (st == 0 && size > end_pos) st = new_.Truncate();
    if (st == 0) st = new_.Flush();
    // The new file is locked before the name leads to it, so a writer that
    // waited for the old file finds the new one taken until this one ends.
    int locked = -1;
    if (st == 0) {
      locked = ::fcntl(new_.Handle(), F_DUPFD_CLOEXEC, 0);
      if (locked < 0 || ::flock(locked, LOCK_EX | LOCK_NB) != 0) st = kStatusPacketInUse;
    }
    // Only the file this rewrite wrote ever takes the packet's name.
    if (st == 0 && !StillOurs()) st = kDosAccessDenied;
    if (st == 0) st = RenameFile(new_name_, packet_);
    if (st != 0) {
      if (locked >= 0) ::close(locked);
      return Fail(st);
    }
    made_new_ = false;
    lock_->Adopt(locked, packet_);
    new_.Close();
    old_.Close();
    st = DeleteFile(old_name_);
    if (st != 0) {
      // The rewrite reports a failure, so the old content comes back.
      RenameFile(old_name_, packet_);
    }
    active_ = false;
    codec_.reset();
    return st;
  }

  // Puts everything back; answers st.
  uint16_t Fail(uint16_t st) {
    if (active_) Restore();
    return st;
  }

  DosFile& Old() { return old_; }
  WalkReader& OldReader() { return old_reader_; }
  Lh1Codec& Codec() { return *codec_; }
  int64_t FirstEntry() const { return first_entry_; }
  uint32_t Written() const { return written_; }
  // The entry count of the old trailer (0 without one; never more than the
  // file could hold): room to reserve.
  uint32_t OldCount() {
    int64_t size = 0;
    if (!have_trailer_ || old_.Size(size) != 0) return 0;
    return static_cast<uint32_t>(std::min<int64_t>(trailer_.count, size / static_cast<int64_t>(kHeaderFixedSize + 2)));
  }
  const std::string& Packet() const { return packet_; }

  bool IsRewriteFile(const std::string& path) {
    if (!rewrite_names_known_) {
      // The three names and the old packet's identity stay the same for the
      // whole rewrite: found once, not for every file.
      abs_packet_ = AbsolutePath(packet_);
      abs_old_ = AbsolutePath(old_name_);
      abs_new_ = AbsolutePath(new_name_);
      struct stat st;
      have_packet_id_ = ::stat(ResolvePath(packet_).c_str(), &st) == 0;
      if (have_packet_id_) packet_id_ = {st.st_dev, st.st_ino};
      have_old_id_ = ::stat(ResolvePath(old_name_).c_str(), &st) == 0;
      if (have_old_id_) old_id_ = {st.st_dev, st.st_ino};
      rewrite_names_known_ = true;
    }
    const std::string abs = AbsolutePath(path);
    if (abs == abs_packet_ || abs == abs_old_ || abs == abs_new_) return true;
    // Any other spelling of the packet (a link, a second name).
    struct stat st;
    if (::stat(ResolvePath(path).c_str(), &st) != 0) return false;
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    return (have_packet_id_ && id == packet_id_) || (have_old_id_ && id == old_id_);
  }

  // Copies an old entry unchanged.  Neighbouring entries are gathered into
  // one run and copied in one go.
  uint16_t CopyEntry(const EntryHeader& h, int64_t data_offset) {
    return CopySpan(data_offset - static_cast<int64_t>(h.DiskSize()), data_offset + h.packed_size);
  }
  // The same for the entry from `start` (its header) to `end`.
  uint16_t CopySpan(int64_t start, int64_t end) {
    ++written_;
    if (run_len_ > 0 && run_start_ + run_len_ == start) {
      run_len_ += end - start;
      return 0;
    }
    if (uint16_t st = FlushRun()) return st;
    run_start_ = start;
    run_len_ = end - start;
    return 0;
  }

  // The header of the old entry that starts at `start`, read again.
  uint16_t OldHeader(int64_t start, EntryHeader& h) {
    int64_t walk = start, data = 0;
    uint16_t st = 0;
    if (ReadEntryAt(old_, old_reader_, walk, h, data, st)) return 0;
    return st != 0 ? st : kStatusBadFormat;
  }

  // Compresses one file into a new entry built on `start` (the old entry's
  // header, or an empty one).  On failure nothing of it stays in the new
  // packet.  The header as built is left in `out`.  `ahead`: a worker's
  // encoding of the file, used when the file still holds that text.
  uint16_t CompressFile(const std::string& path, const EntryHeader& start, EntryHeader& out,
                        const PackedFile* ahead = nullptr) {
    out = start;
    if (uint16_t st = FlushRun()) return st;
    const int64_t entry_start = new_pos_;
    uint16_t st = CompressInto(path, out, ahead);
    if (st == 0) {
      ++written_;
    } else {
      new_pos_ = entry_start;
    }
    return st;
  }

 private:
  // The old trailer, when the old packet ends with a valid one, is carried
  // into the new packet.
  uint16_t ReadOldTrailer() {
    int64_t size = 0;
    uint16_t st = old_.Size(size);
    if (st != 0 || size < static_cast<int64_t>(kTrailerSize)) return st;
    uint8_t buf[kTrailerSize];
    if ((st = old_.Seek(size - static_cast<int64_t>(kTrailerSize))) != 0) return st;
    if ((st = old_.ReadExact(buf, sizeof buf)) != 0) return st;
    DecodeTrailer(buf, trailer_);
    have_trailer_ = trailer_.signature.Str().find(kTrailerMakerWord) != std::string::npos;
    return 0;
  }

  uint16_t FlushRun() {
    if (run_len_ == 0) return 0;
    uint16_t st = new_.Seek(new_pos_);
    if (st == 0) st = CopyFileBytes(old_, run_start_, run_len_, new_);
    if (st == 0) new_pos_ += run_len_;
    run_len_ = 0;
    return st;
  }

  uint16_t CompressInto(const std::string& path, EntryHeader& h, const PackedFile* ahead) {
    DosFile src;
    uint16_t st = src.Open(path, OpenMode::Read);
    if (st) return st;
    int64_t size64 = 0;
    uint32_t stamp = 0;
    if ((st = src.Size(size64)) != 0 || (st = src.GetDosTime(stamp)) != 0) return st;
    // The text starts behind what the caller leaves out (a header line).
    const int64_t start =
        e_.on_source_start ? static_cast<int64_t>(std::min<uint64_t>(e_.on_source_start(path), size64)) : 0;
    size64 -= start;
    if (start > 0 && (st = src.Seek(start)) != 0) return st;
    // The sizes of an entry are 32-bit: a larger file is refused unread.
    if (size64 < 0 || static_cast<uint64_t>(size64) > kMaxEntrySize) return kStatusTooLarge;
    const auto size = static_cast<uint32_t>(size64);
    if (e_.on_show_entry) e_.on_show_entry(0, path);
    e_.progress = ProgressState{};
    if (e_.on_progress && !e_.on_progress(0, size)) return kStatusCancelled;

    const std::string stored = (e_.options & OptStripPath) ? NamePart(FromDosPath(path)) : path;
    if (stored.size() > kMaxStoredName) return kStatusNameTooLong;
    h.name.Set(stored);
    const int64_t entry_start = new_pos_;
    const int64_t data_start = entry_start + static_cast<int64_t>(h.DiskSize());
    if ((st = new_.Seek(data_start)) != 0) return st;

    uint32_t packed = 0, unpacked = 0;
    uint16_t crc = 0;
    uint32_t snippet_crc = 0xFFFFFFFFu;  // the snippet CRC-32 register
    if (size > 0) {
      st = EncodeSource(*codec_, ahead, static_cast<uint64_t>(start), src, size, new_, text_, packed, unpacked, crc,
                        &snippet_crc);
      if (st) return st;
    }
    h.header_size = static_cast<uint8_t>((kHeaderFixedSize + stored.size()) & 0xFF);
    h.SetMethod('1');
    h.packed_size = packed;
    h.unpacked_size = unpacked;
    h.file_time = DosTimeOf(stamp);
    h.file_date = DosDateOf(stamp);
    if (e_.on_set_header_fields) {
      h.snippet_crc32 = snippet_crc;
      e_.on_set_header_fields(h);
      h.name.Set(stored);  // the stored name is the engine's
    } else {
      uint8_t attr = 0;
      GetAttributes(path, attr);
      h.attribute = attr;
      h.snippet_crc32 = 0;
      h.packet_name.length = 0;
      h.subject.length = 0;
      h.author.length = 0;
      h.keywords.length = 0;
    }
    h.crc16 = crc;
    // The codec reports a stream of 4 GiB - 1 bytes or more as 0xFFFFFFFF,
    // which an entry cannot describe as packed data: stored too.
    if (packed > unpacked || packed == UINT32_MAX || unpacked == 0) {
      // Stored: the text itself, copied from the start of the file.
      if ((st = new_.Seek(data_start)) != 0 || (st = src.Seek(start)) != 0) return st;
      std::vector<uint8_t> buf(4096);
      uint32_t left = unpacked;
      while (left > 0) {
        const size_t want = std::min<uint32_t>(left, 4096);
        size_t got = 0;
        if ((st = src.Read(buf.data(), want, got)) != 0) return st;
        if (got == 0) return kDosShortRead;
        if ((st = new_.Write(buf.data(), got)) != 0) return st;
        left -= static_cast<uint32_t>(got);
      }
      h.SetMethod('0');
      h.packed_size = unpacked;
    }
    h.Seal();
    uint8_t disk[kHeaderFixedSize + kMaxNameInMemory + 2];
    const size_t n = EncodeHeaderDisk(h, disk);
    if ((st = new_.Seek(entry_start)) != 0 || (st = new_.Write(disk, n)) != 0) return st;
    new_pos_ = data_start + h.packed_size;
    return src.Close();
  }

  void Restore() {
    active_ = false;
    if (new_.IsOpen()) new_.Close();
    // Only what this rewrite made goes.
    if (made_new_) DeleteFile(new_name_);
    made_new_ = false;
    if (old_.IsOpen()) old_.Close();
    if (made_old_) {
      if (FileExists(packet_)) {
        DeleteFile(old_name_);
      } else {
        RenameFile(old_name_, packet_);
      }
    }
    made_old_ = false;
    codec_.reset();
  }

  // True while NAME.)2( is still the file this rewrite created (not a link
  // or another file put there meanwhile).
  bool StillOurs() const {
    struct stat named, open;
    const std::string path = ResolvePath(new_name_);
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(new_.Handle(), &open) == 0 &&
           S_ISREG(named.st_mode) && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
  }

  // Removes whatever stands at a rewrite file's name, as a name.
  static uint16_t RemoveLeftover(const std::string& name) {
    struct stat st;
    const std::string path = ResolvePath(name);
    if (::lstat(path.c_str(), &st) != 0) return 0;
    if (S_ISDIR(st.st_mode)) return kDosAccessDenied;
    return DeleteFile(name);
  }

  // NAME.)1( as a copy, created new (never through a link).
  uint16_t CopyOld() {
    DosFile in, out;
    uint16_t st = in.Open(packet_, OpenMode::Read);
    int64_t size = 0;
    uint32_t stamp = 0;
    if (st == 0) st = in.Size(size);
    if (st == 0) st = in.GetDosTime(stamp);
    if (st == 0) st = out.CreateNew(old_name_);
    if (st != 0) return st;
    st = CopyFileBytes(in, 0, size, out);
    if (st == 0) st = out.SetDosTime(stamp);
    if (st == 0) st = out.Close();
    if (st != 0) DeleteFile(old_name_);
    return st;
  }

  // A packet rewritten by root keeps its owner and group.
  void KeepOwner() {
    struct stat st;
    if (::geteuid() == 0 && ::fstat(old_.Handle(), &st) == 0) {
      if (::fchown(new_.Handle(), st.st_uid, st.st_gid) != 0) {
        // Left to root: the permissions below still follow the old file.
      }
    }
  }

  EngineState& e_;
  std::string packet_, old_name_, new_name_;
  int64_t first_entry_ = 0;
  DosFile old_, new_;
  WalkReader old_reader_;
  std::unique_ptr<Lh1Codec> codec_;
  std::vector<uint8_t> text_;  // a file's text, read to compare with a worker's
  bool active_ = false;
  int64_t new_pos_ = 0;
  uint32_t written_ = 0;
  int64_t run_start_ = 0, run_len_ = 0;
  PacketTrailer trailer_;
  bool have_trailer_ = false;
  // IsRewriteFile's view of the three names.
  bool rewrite_names_known_ = false;
  std::string abs_packet_, abs_old_, abs_new_;
  bool have_packet_id_ = false, have_old_id_ = false;
  std::pair<dev_t, ino_t> packet_id_{}, old_id_{};
  bool made_old_ = false, made_new_ = false;
  PacketLockHandle own_lock_;
  PacketLockHandle* lock_ = &own_lock_;
};

// OnEntryDone: true clears a status below 100 or above 163.
inline uint16_t EntryDone(EngineState& e, const EntryHeader& h, uint16_t st) {
  if (e.on_entry_done && e.on_entry_done(h, st) && (st < 100 || st > 163)) return 0;
  return st;
}

// Walks every old entry; for each, act(header, data offset, position) gives a
// status.  Answers the walk's or act's status.
template <typename Act>
uint16_t WalkOld(Rewrite& rw, Act&& act) {
  int64_t walk = rw.FirstEntry();
  uint16_t st = 0;
  uint32_t position = 0;
  EntryHeader h;
  int64_t data = 0;
  rw.OldReader().Reset();
  while (ReadEntryAt(rw.Old(), rw.OldReader(), walk, h, data, st)) {
    if ((st = act(h, data, ++position)) != 0) return st;
  }
  return st;
}

inline uint16_t Finish(EngineState& e, Rewrite& rw, uint16_t st) {
  e.status = st == 0 ? rw.Commit() : rw.Fail(st);
  if (e.status == 0) e.rewrite_count = rw.Written();
  e.rewrite_title_set = false;
  e.rewrite_title.clear();
  if (e.file.IsOpen()) e.file.Close();
  return e.status;
}

}  // namespace kelp::rewrite_detail
