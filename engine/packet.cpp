// The packet format: records, status texts, the one open packet and its walk.
#include "engine/packet.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/dos.h"
#include "engine/codec.h"
#include "engine/crc.h"
#include "engine/engine_state.h"
#include "engine/policy.h"
#include "engine/rewrite.h"

namespace kelp {

// ---- Status texts ------------------------------------------------------------

std::string StatusMessage(uint16_t status) {
  struct Row {
    uint16_t code;
    const char* text;
  };
  static const Row kRows[] = {
      {0, "Ok"},
      {2, "File not found"},
      {3, "Path not found"},
      {4, "Too many open files"},
      {5, "File access denied"},
      {6, "Invalid file handle"},
      {8, "Insufficient memory"},
      {15, "Invalid drive"},
      {18, "No more files"},
      {100, "Attempt to read beyond end of file"},
      {101, "Disk is full"},
      {102, "File not Assigned"},
      {103, "File not open"},
      {104, "File not open for input"},
      {105, "File not open for output"},
      {106, "Invalid format for packed window"},
      {150, "Disk is write-protected"},
      {151, "Unknown disk unit"},
      {152, "Drive is not ready"},
      {153, "Unknown command"},
      {154, "Data error"},
      {155, "Bad request structure length"},
      {156, "Seek error"},
      {157, "Unknown media type"},
      {158, "Disk sector not found"},
      {159, "Printer is out of paper"},
      {160, "Device write error"},
      {161, "Device read error"},
      {162, "General failure"},
      {9902, "Cancel requested"},
      {9905, "Directory not found"},
      {9906, "No files in KELP file"},
      {9908, "End of file found"},
      {9910, "File was renamed"},
      {9911, "file already exists"},
      {9912, "KELP Header has bad file size"},
      {9913, "KELP Header has bad date/time"},
      {9915, "Incorrect CRC or checksum detected"},
      {9916, "No search mask specified"},
      {9917, "No filename specified"},
      {9960, "Unknown compression method"},
      {9961, "Cannot extract, file is encrypted"},
      {9962, "Bad CRC, file is probably corrupted"},
      {9963, "Unable to create output file"},
      {9964, "Bad archive file format"},
      {9965, "Not an LZH file"},
      {9966, "Not a ZIP file"},
      {9968, "Entry name too long (at most 68 characters)"},
      {9969, "Damaged entry, its packed data ends too soon"},
      {9970, "File grew while it was being packed"},
      {9972, "Too many entries for one packet (at most 65535)"},
      {9973, "Packet is in use by another program"},
      {9974, "File too large for a packet entry (at most 4294967295 bytes)"},
      {9975, "No entry at that position"},
  };
  const uint16_t key = status % 10000;
  for (const Row& r : kRows) {
    if (r.code == key) return r.text;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u", static_cast<unsigned>(status));
  return std::string("Unknown error code ") + buf;
}

// ---- Records -----------------------------------------------------------------

namespace {

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

template <size_t N>
void PutString(uint8_t* p, const ShortString<N>& s) {
  p[0] = s.length;
  std::memcpy(p + 1, s.chars.data(), N);
}
template <size_t N>
void GetString(const uint8_t* p, ShortString<N>& s) {
  s.length = p[0];
  std::memcpy(s.chars.data(), p + 1, N);
}

void EncodeFixed(const EntryHeader& h, uint8_t* out) {
  out[0] = h.header_size;
  out[1] = h.checksum;
  for (int i = 0; i < 5; ++i) out[2 + i] = static_cast<uint8_t>(h.method[i]);
  Put32(out + 7, h.packed_size);
  Put32(out + 11, h.unpacked_size);
  Put16(out + 15, h.file_time);
  Put16(out + 17, h.file_date);
  Put16(out + 19, h.attribute);
  Put32(out + 21, h.snippet_crc32);
  PutString(out + 25, h.packet_name);
  PutString(out + 38, h.subject);
  PutString(out + 79, h.author);
  PutString(out + 115, h.keywords);
  out[186] = h.name.length;
}

}  // namespace

void DecodeHeaderFixed(const uint8_t* in, EntryHeader& h) {
  h.header_size = in[0];
  h.checksum = in[1];
  for (int i = 0; i < 5; ++i) h.method[i] = static_cast<char>(in[2 + i]);
  h.packed_size = Get32(in + 7);
  h.unpacked_size = Get32(in + 11);
  h.file_time = Get16(in + 15);
  h.file_date = Get16(in + 17);
  h.attribute = Get16(in + 19);
  h.snippet_crc32 = Get32(in + 21);
  GetString(in + 25, h.packet_name);
  GetString(in + 38, h.subject);
  GetString(in + 79, h.author);
  GetString(in + 115, h.keywords);
  h.name.length = in[186];
}

void EncodeHeaderMemory(const EntryHeader& h, uint8_t* out) {
  std::memset(out, 0, kHeaderMemorySize);
  EncodeFixed(h, out);
  std::memcpy(out + 187, h.name.chars.data(), kMaxNameInMemory);
  Put16(out + 266, h.crc16);
}

void DecodeHeaderMemory(const uint8_t* in, EntryHeader& h) {
  DecodeHeaderFixed(in, h);
  std::memcpy(h.name.chars.data(), in + 187, kMaxNameInMemory);
  h.crc16 = Get16(in + 266);
}

size_t EncodeHeaderDisk(const EntryHeader& h, uint8_t* out) {
  EncodeFixed(h, out);
  const size_t n = h.name.Size();
  out[186] = static_cast<uint8_t>(n);
  std::memcpy(out + 187, h.name.chars.data(), n);
  Put16(out + 187 + n, h.crc16);
  return 189 + n;
}

uint8_t EntryHeader::ComputeChecksum() const {
  // Memory form: bytes 266 + 267 + the sum of bytes 2 .. header_size - 1.
  uint8_t mem[kHeaderMemorySize];
  EncodeHeaderMemory(*this, mem);
  unsigned sum = mem[266] + mem[267];
  for (size_t i = 2; i + 1 <= header_size && i < 266; ++i) sum += mem[i];
  return static_cast<uint8_t>(sum);
}

void EntryHeader::Seal() {
  header_size = static_cast<uint8_t>((kHeaderFixedSize + name.Size()) & 0xFF);
  checksum = ComputeChecksum();
}

void EncodeTrailer(const PacketTrailer& t, uint8_t* out) {
  PutString(out, t.signature);
  PutString(out + 61, t.title);
  Put16(out + 127, t.count);
}

void DecodeTrailer(const uint8_t* in, PacketTrailer& t) {
  GetString(in, t.signature);
  GetString(in + 61, t.title);
  t.count = Get16(in + 127);
}

// ---- Engine state ----------------------------------------------------------------

EngineState& Engine() {
  static EngineState state;
  return state;
}

uint16_t& EngineOptions() { return Engine().options; }
uint16_t EngineStatus() { return Engine().status; }
void SetEngineStatus(uint16_t status) { Engine().status = status; }

void SetShowPacketHook(ShowPacketHook hook) { Engine().on_show_packet = std::move(hook); }
void SetShowEntryHook(ShowEntryHook hook) { Engine().on_show_entry = std::move(hook); }
void SetProgressHook(ProgressHook hook) { Engine().on_progress = std::move(hook); }
void SetOkToCompressHook(OkToCompressHook hook) { Engine().on_ok_to_compress = std::move(hook); }
void SetEntryDoneHook(EntryDoneHook hook) { Engine().on_entry_done = std::move(hook); }
void SetHeaderFieldsHook(HeaderFieldsHook hook) { Engine().on_set_header_fields = std::move(hook); }
void SetSourceStartHook(SourceStartHook hook) { Engine().on_source_start = std::move(hook); }
void SetMemorySink(MemoryWriteHook hook) { Engine().on_memory_write = std::move(hook); }

void SetProgressStep(uint32_t step) { Engine().progress.step = step == 0 ? 1 : step; }
uint32_t ProgressStep() { return Engine().progress.step; }
uint16_t DisplayWidth() { return Engine().display_width; }

void InitEngine() {
  EngineState& e = Engine();
  if (e.file.IsOpen()) e.file.Close();
  e = EngineState{};
}

bool PacketIsOpen() { return Engine().file.IsOpen(); }
const std::string& PacketName() { return Engine().name; }
int64_t FirstEntryOffset() { return Engine().first_entry; }
int64_t WalkPosition() { return Engine().walk; }
void SetWalkPosition(int64_t pos) { Engine().walk = pos; }
uint32_t WalkCount() { return Engine().walk_count; }

namespace {

// A rewrite killed after it made NAME.)1( and before it ended can leave the
// old packet only under that name (with the protocol of this engine only a
// copy made where links are refused can; an older engine renamed the packet
// away for the whole rewrite).  Put it back.
void RecoverLeftover(const std::string& name) {
  if (FileExists(name)) return;
  std::string old = RewriteFileName(name, ".)1(");
  // Only a plain file: a link planted at that name never becomes the packet.
  struct stat st;
  if (::lstat(ResolvePath(old).c_str(), &st) == 0 && S_ISREG(st.st_mode)) RenameFile(old, name);
}

}  // namespace

uint16_t OpenPacket(const std::string& name) { return OpenPacketAt(name, 0); }

uint16_t OpenPacketAt(const std::string& name, int64_t from) {
  EngineState& e = Engine();
  if (e.file.IsOpen()) e.file.Close();
  e.reader.Reset();
  e.name = name;
  e.created_empty = false;
  e.display_width = 80;
  e.first_entry = 0;
  e.walk = 0;
  RecoverLeftover(name);
  uint16_t st = e.file.Open(name, OpenMode::ReadWrite);
  if (st == kDosAccessDenied && FileExists(name)) {
    // A packet the user may only read can still be listed and expanded;
    // changing it then fails with the write's error.
    st = e.file.Open(name, OpenMode::Read);
  }
  if (st) {
    return e.status = st;
  }
  uint8_t buf[2048];
  size_t got = 0;
  st = from > 0 ? e.file.Seek(from) : 0;
  if (st == 0) st = e.file.Read(buf, sizeof buf, got);
  if (st) {
    return e.status = st;
  }
  for (size_t i = 0; i + 6 <= got; ++i) {
    // Positions 0 and 1 cannot start a method identifier behind the two
    // leading bytes of a header.
    if (i >= 2 && buf[i] == '-' && buf[i + 1] == 'k' && buf[i + 4] == '-') {
      e.first_entry = from + static_cast<int64_t>(i) - 2;
      e.walk = e.first_entry;
      return e.status = 0;
    }
  }
  return e.status = kStatusNotPacket;
}

uint16_t CreatePacket(const std::string& raw) {
  EngineState& e = Engine();
  if (e.file.IsOpen()) e.file.Close();
  e.reader.Reset();
  std::string name = raw;
  {
    std::string base, ext;
    bool dot = false;
    SplitExtension(NamePart(FromDosPath(name)), base, ext, &dot);
    if (!dot) name += ".LZH";
  }
  e.display_width = 80;
  {
    DosFile probe;
    if (probe.Open(name, OpenMode::Read) == 0) {
      probe.Close();
      return e.status = kStatusPacketExists;
    }
  }
  e.name = name;
  e.created_empty = true;
  e.first_entry = 0;
  e.walk = 0;
  // Never over a file that appeared since the probe (or a planted link).
  uint16_t st = e.file.CreateNew(name);
  if (st == kDosFileExists) st = kStatusPacketExists;
  if (st == 0) {
    // The new packet is locked before anyone can change it.
    // Close-on-exec: a program started from here (a shell) never holds it.
    int fd = ::fcntl(e.file.Handle(), F_DUPFD_CLOEXEC, 0);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      e.lock.Adopt(fd, name);
    } else {
      if (fd >= 0) ::close(fd);
      st = AcquirePacketLock(name, e.lock);
    }
  }
  return e.status = st;
}

void ClosePacket() {
  EngineState& e = Engine();
  if (e.file.IsOpen()) e.file.Close();
  e.reader.Reset();
}

namespace {

constexpr size_t kHeaderMaxDisk = kHeaderFixedSize + kMaxNameInMemory + 2;
constexpr int64_t kWalkSmallEntry = 16 << 10;
constexpr size_t kWalkBlock = 256 << 10;

// EntryHeader::ComputeChecksum over a header as it stands on disk (`n`
// name bytes), without building the memory form: its bytes 2 ..
// header_size - 1 are the fixed part and the name, then zeros; its bytes 266
// and 267 are the CRC-16.
uint8_t DiskHeaderChecksum(const uint8_t* p, size_t n) {
  unsigned sum = p[kHeaderFixedSize + n] + p[kHeaderFixedSize + n + 1];
  const size_t end = std::min<size_t>(p[0], kHeaderFixedSize + n);
  size_t i = 2;
  // Eight bytes a step, summed in four 16-bit lanes: a header is at most
  // 268 bytes, so a lane gets at most 33 x 510 and never overflows.
  uint64_t lanes = 0;
  for (; i + 8 <= end; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    lanes += (w & 0x00FF00FF00FF00FFull) + ((w >> 8) & 0x00FF00FF00FF00FFull);
  }
  sum += static_cast<unsigned>((lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) + (lanes >> 48));
  for (; i < end; ++i) sum += p[i];
  return static_cast<uint8_t>(sum);
}

// Points `p` at the bytes of the file from `pos` on, `avail` of them (fewer
// than `need` only at the end of the file).  Status: 156 for a negative
// position, or 9964 for a read error (as a failed header read).  The file
// position is not used and not moved.
uint16_t View(DosFile& file, WalkReader& r, int64_t pos, size_t need, const uint8_t*& p, size_t& avail) {
  if (r.start >= 0 && pos >= r.start) {
    const auto off = static_cast<size_t>(pos - r.start);
    if (off <= r.len && (off + need <= r.len || r.eof)) {
      p = r.buf.data() + off;
      avail = r.len - off;
      return 0;
    }
  }
  // Small entries: one large read serves the headers of many (a walk over a
  // packet of thousands of snippets reads it in a few dozen calls).  Large
  // ones: the header alone, their data is not read.
  const size_t want =
      std::max(need, r.last_span > 0 && r.last_span <= kWalkSmallEntry ? kWalkBlock : size_t{512});
  if (r.buf.size() < want) r.buf.resize(want);
  r.Reset();
  if (pos < 0) return kDosSeekError;
  size_t got = 0;
  if (file.Read(r.buf.data(), 0, got) != 0) return kStatusBadFormat;  // the fault hook's say
  while (got < want) {
    // One positioned read instead of a seek and a read.
    ssize_t k = ::pread(file.Handle(), r.buf.data() + got, want - got, static_cast<off_t>(pos) + static_cast<off_t>(got));
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return kStatusBadFormat;
    if (k == 0) break;
    got += static_cast<size_t>(k);
  }
  r.start = pos;
  r.len = got;
  r.eof = got < want;
  p = r.buf.data();
  avail = got;
  return 0;
}

}  // namespace

bool ReadEntryAt(DosFile& file, WalkReader& reader, int64_t& walk, EntryHeader& h, int64_t& data_offset,
                 uint16_t& status) {
  if (!file.IsOpen()) {
    status = kDosInvalidHandle;
    return false;
  }
  const uint8_t* p = nullptr;
  size_t got = 0;
  if (uint16_t st = View(file, reader, walk, kHeaderMaxDisk, p, got)) {
    status = st;
    return false;
  }
  if (got >= 1 && p[0] == 0) {
    status = 0;
    return false;
  }
  if (got < 7 || p[2] != '-' || p[6] != '-') {
    status = kStatusBadFormat;
    return false;
  }
  h = EntryHeader{};
  if (got >= kHeaderFixedSize) {
    DecodeHeaderFixed(p, h);
  } else {
    // Cut short: what is there, the rest zeros.
    uint8_t fixed[kHeaderFixedSize];
    std::memset(fixed, 0, sizeof fixed);
    std::memcpy(fixed, p, got);
    DecodeHeaderFixed(fixed, h);
  }
  const size_t n = got > 186 ? p[186] : 0;
  if (n > kMaxNameInMemory) {
    // More name than the record holds: no engine writes such a header.
    status = kStatusBadFormat;
    return false;
  }
  if (got < kHeaderFixedSize + n + 2) {
    status = kDosShortRead;
    return false;
  }
  std::memcpy(h.name.chars.data(), p + kHeaderFixedSize, n);
  h.crc16 = static_cast<uint16_t>(p[kHeaderFixedSize + n] | (p[kHeaderFixedSize + n + 1] << 8));
  data_offset = walk + static_cast<int64_t>(kHeaderFixedSize + n + 2);
  walk = data_offset + h.packed_size;
  reader.last_span = static_cast<int64_t>(kHeaderFixedSize + n + 2) + h.packed_size;
  if (DiskHeaderChecksum(p, n) != h.checksum) {
    status = kStatusBadFormat;
    return false;
  }
  return true;
}

bool NextEntryHeader(EntryHeader& h, int64_t& data_offset) {
  EngineState& e = Engine();
  e.status = 0;
  return ReadEntryAt(e.file, e.reader, e.walk, h, data_offset, e.status);
}

int64_t FindEndOfEntries() {
  EngineState& e = Engine();
  if (e.status != 0) return e.first_entry + 1;
  e.walk = e.first_entry;
  e.walk_count = 0;
  e.reader.Reset();
  EntryHeader h;
  int64_t data = 0;
  while (e.status == 0 && NextEntryHeader(h, data)) ++e.walk_count;
  return e.walk + 1;
}

namespace {

void DefaultTrailer(PacketTrailer& t) {
  t = PacketTrailer{};
  t.signature.Set(kTrailerSignature);
  t.title.Set(kUntitled);
  t.count = 0;
}

}  // namespace

uint16_t ReadTrailer(PacketTrailer& t) {
  EngineState& e = Engine();
  DefaultTrailer(t);
  if (!e.file.IsOpen()) return e.status = kDosInvalidHandle;
  e.status = 0;
  int64_t size = 0;
  if (uint16_t st = e.file.Size(size)) return e.status = st;
  if (size == 0) return 0;
  uint8_t buf[kTrailerSize];
  uint16_t st = e.file.Seek(size - static_cast<int64_t>(kTrailerSize));
  if (st == 0) st = e.file.ReadExact(buf, kTrailerSize);
  if (st != 0) return e.status = st;
  PacketTrailer read;
  DecodeTrailer(buf, read);
  if (read.signature.Str().find(kTrailerMakerWord) == std::string::npos) return e.status = kStatusNotPacket;
  t = read;
  return 0;
}

uint16_t WriteTrailer(PacketTrailer& t, uint32_t count) {
  EngineState& e = Engine();
  if (!e.file.IsOpen()) return e.status = kDosInvalidHandle;
  // The count field holds 16 bits: a larger count would be stored wrong.
  if (count > kMaxEntries) return e.status = kStatusTooManyEntries;
  int64_t size = 0;
  if (uint16_t st = e.file.Size(size)) return e.status = st;
  if (size == 0) return e.status = 0;  // no end marker to write behind
  t.signature.Set(kTrailerSignature);
  t.count = static_cast<uint16_t>(count & 0xFFFF);
  // The trailer goes right behind the end marker; a walk that fails leaves
  // the end unknown, and the file is not touched.
  e.status = 0;
  const int64_t end = FindEndOfEntries();
  if (e.status != 0) return e.status;
  uint8_t buf[kTrailerSize];
  EncodeTrailer(t, buf);
  uint16_t st = e.file.Seek(end);
  if (st == 0) st = e.file.Write(buf, kTrailerSize);
  if (st == 0) st = e.file.Truncate();
  e.reader.Reset();
  return e.status = st;
}

// ---- Codec over the engine's files -------------------------------------------------

uint16_t EncodeFile(Lh1Codec& codec, DosFile& source, uint32_t total, DosFile& out, bool call_initial,
                    uint32_t& packed, uint32_t& unpacked, uint16_t& crc16, uint32_t* crc32) {
  EngineState& e = Engine();
  CodecRead in = [&source, crc32](uint8_t* buf, size_t n, size_t& got) {
    const uint16_t st = source.Read(buf, n, got);
    if (crc32 && st == 0) *crc32 = Crc32(*crc32, buf, got);
    return st;
  };
  CodecWrite wr = [&out](const uint8_t* buf, size_t n) { return out.Write(buf, n); };
  CodecProgress prog = [&e](uint32_t done, uint32_t tot) { return e.on_progress(done, tot); };
  EncodeResult res;
  uint16_t st = codec.Encode(in, wr, total, e.on_progress ? &prog : nullptr, e.progress, call_initial, res);
  packed = res.packed;
  unpacked = res.unpacked;
  crc16 = res.crc16;
  return st;
}

uint16_t DecodeEntry(Lh1Codec& codec, DosFile& packet, uint32_t packed, uint32_t unpacked,
                     const std::function<uint16_t(const uint8_t*, size_t)>& sink, uint32_t& written,
                     uint16_t& crc16) {
  EngineState& e = Engine();
  CodecRead in = [&packet](uint8_t* buf, size_t n, size_t& got) { return packet.Read(buf, n, got); };
  CodecWrite wr = sink;
  CodecProgress prog = [&e](uint32_t done, uint32_t tot) { return e.on_progress(done, tot); };
  DecodeResult res;
  uint16_t st = codec.Decode(in, packed, unpacked, wr, e.on_progress ? &prog : nullptr, res);
  written = res.written;
  crc16 = res.crc16;
  return st;
}

}  // namespace kelp
