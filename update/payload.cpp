#include "update/payload.h"

#include <algorithm>
#include <array>
#include <vector>

#include "common/dirlist.h"
#include "common/dos.h"
#include "engine/packet.h"

namespace kelp {

namespace {

constexpr size_t kTransferSize = 65521;
constexpr uint16_t kShortCopy = 98;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | (static_cast<uint32_t>(Le16(p + 2)) << 16); }
uint64_t Le64(const uint8_t* p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }

// The end of an ELF file's image: its header tables and segments.
uint64_t ElfImageEnd(DosFile& f, const uint8_t* hdr, uint64_t file_size) {
  const bool is64 = hdr[4] == 2;
  if (hdr[5] != 1) return 0;  // only little-endian programs here
  uint64_t phoff = is64 ? Le64(hdr + 32) : Le32(hdr + 28);
  uint64_t shoff = is64 ? Le64(hdr + 40) : Le32(hdr + 32);
  uint16_t phentsize = Le16(hdr + (is64 ? 54 : 42)), phnum = Le16(hdr + (is64 ? 56 : 44));
  uint16_t shentsize = Le16(hdr + (is64 ? 58 : 46)), shnum = Le16(hdr + (is64 ? 60 : 48));
  uint64_t end = is64 ? 64 : 52;
  end = std::max(end, shoff + static_cast<uint64_t>(shnum) * shentsize);
  end = std::max(end, phoff + static_cast<uint64_t>(phnum) * phentsize);
  std::vector<uint8_t> ph(phentsize);
  for (uint16_t i = 0; i < phnum && phentsize >= (is64 ? 56 : 32); ++i) {
    if (f.Seek(static_cast<int64_t>(phoff + static_cast<uint64_t>(i) * phentsize)) != 0 ||
        f.ReadExact(ph.data(), ph.size()) != 0)
      break;
    uint64_t off = is64 ? Le64(ph.data() + 8) : Le32(ph.data() + 4);
    uint64_t filesz = is64 ? Le64(ph.data() + 32) : Le32(ph.data() + 16);
    end = std::max(end, off + filesz);
  }
  return std::min(end, file_size);
}

}  // namespace

ProgramImage ReadImageSize(const std::string& program) {
  ProgramImage r;
  DosFile f;
  if (f.Open(program, OpenMode::Read) != 0) return r;
  int64_t size = 0;
  if (f.Size(size) != 0) return r;
  r.file_size = static_cast<uint32_t>(std::min<int64_t>(size, 0xFFFFFFFF));
  std::array<uint8_t, 64> hdr{};
  size_t got = 0;
  if (f.Read(hdr.data(), hdr.size(), got) != 0) return r;
  if (got >= 28 && hdr[0] == 'M' && hdr[1] == 'Z') {
    uint32_t last = Le16(hdr.data() + 2), pages = Le16(hdr.data() + 4);
    r.image_size = last == 0 ? pages * 512u : (pages - 1u) * 512u + last;
  } else if (got >= 52 && hdr[0] == 0x7F && hdr[1] == 'E' && hdr[2] == 'L' && hdr[3] == 'F') {
    r.image_size = static_cast<uint32_t>(ElfImageEnd(f, hdr.data(), r.file_size));
  }
  return r;
}

uint16_t CopyPayload(const std::string& program, const std::string& work_file, uint32_t image_size) {
  DosFile in, out;
  uint16_t st = in.Open(program, OpenMode::Read);
  if (st != 0) return st;
  int64_t size = 0;
  if ((st = in.Size(size)) != 0) return st;
  if (size < image_size) return kDosShortRead;  // the program itself is cut short
  if ((st = out.Create(work_file)) != 0) return st;
  if ((st = in.Seek(image_size)) != 0) return st;
  const int64_t want = size > image_size ? size - image_size : 0;
  std::vector<uint8_t> buf(kTransferSize);
  int64_t copied = 0;
  for (;;) {
    size_t got = 0;
    if ((st = in.Read(buf.data(), buf.size(), got)) != 0) break;
    if (got == 0) break;
    st = out.Write(buf.data(), got);
    if (st == kDosDiskFull) st = kShortCopy;
    if (st != 0) break;
    copied += static_cast<int64_t>(got);
    if (got < buf.size()) break;
  }
  uint16_t cst = out.Close();
  if (st == 0) st = cst;
  if (st == 0 && copied != want) st = kDosShortRead;
  return st;
}

uint16_t BundleUpdate(const std::string& program, const std::string& packet, const std::string& out_file) {
  InitEngine();
  OpenPacket(packet);
  if (EngineStatus() == 0) (void)FindEndOfEntries();
  uint16_t st = EngineStatus();
  ClosePacket();
  InitEngine();
  if (st != 0) return st;
  ProgramImage image = ReadImageSize(program);
  std::string tmp = out_file + ".new";
  DosFile in, pk, out;
  if ((st = in.Open(program, OpenMode::Read)) != 0) return st;
  if ((st = pk.Open(packet, OpenMode::Read)) != 0) return st;
  if ((st = out.Create(tmp)) != 0) return st;
  std::vector<uint8_t> buf(kTransferSize);
  auto copy = [&](DosFile& from, int64_t limit) -> uint16_t {
    int64_t left = limit;
    while (left != 0) {
      size_t want = left < 0 ? buf.size() : static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
      size_t got = 0;
      uint16_t s = from.Read(buf.data(), want, got);
      if (s != 0) return s;
      if (got == 0) return left < 0 ? 0 : kDosShortRead;
      if ((s = out.Write(buf.data(), got)) != 0) return s;
      if (left > 0) left -= static_cast<int64_t>(got);
    }
    return 0;
  };
  st = copy(in, image.image_size ? image.image_size : image.file_size);
  if (st == 0) st = copy(pk, -1);
  if (st == 0) st = out.Flush();
  uint16_t cst = out.Close();
  if (st == 0) st = cst;
  if (st == 0) st = SetPermissions(tmp, 0755);
  if (st == 0) st = RenameFile(tmp, out_file);
  if (st != 0) (void)DeleteFile(tmp);
  return st;
}

}  // namespace kelp
