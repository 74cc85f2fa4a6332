/*
 * Derives a program's image size from its headers, without loading it. ReadImageSize records the
 * file's size, reads up to 64 bytes and lets the signature choose between the MZ page arithmetic
 * and ElfImageEnd, which seeks in the same open file to walk the program headers.
 */
#include "common/program_image.h"

#include <algorithm>
#include <array>
#include <vector>

#include "common/dos.h"

namespace kelp {

namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | (static_cast<uint32_t>(Le16(p + 2)) << 16); }
uint64_t Le64(const uint8_t* p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }

// The end of an ELF file's image: its header tables and segments, as the
// headers give it (past the end of a file cut short too).
uint64_t ElfImageEnd(DosFile& f, const uint8_t* hdr) {
  const bool is64 = hdr[4] == 2;
  if (hdr[4] != 1 && !is64) return 0;  // no class we know
  if (hdr[5] != 1) return 0;           // only little-endian programs here
  uint64_t phoff = is64 ? Le64(hdr + 32) : Le32(hdr + 28);
  uint64_t shoff = is64 ? Le64(hdr + 40) : Le32(hdr + 32);
  uint16_t phentsize = Le16(hdr + (is64 ? 54 : 42)), phnum = Le16(hdr + (is64 ? 56 : 44));
  uint16_t shentsize = Le16(hdr + (is64 ? 58 : 46)), shnum = Le16(hdr + (is64 ? 60 : 48));
  uint64_t end = is64 ? 64 : 52;
  end = std::max(end, shoff + static_cast<uint64_t>(shnum) * shentsize);
  end = std::max(end, phoff + static_cast<uint64_t>(phnum) * phentsize);
  std::vector<uint8_t> ph(phentsize);
  // The fields used below reach 40 bytes into a 64-bit entry and 20 into a 32-bit one, so a table
  // with undersized entries is not walked; ph would be too short.
  for (uint16_t i = 0; i < phnum && phentsize >= (is64 ? 56 : 32); ++i) {
    if (f.Seek(static_cast<int64_t>(phoff + static_cast<uint64_t>(i) * phentsize)) != 0 ||
        f.ReadExact(ph.data(), ph.size()) != 0)
      break;
    uint64_t off = is64 ? Le64(ph.data() + 8) : Le32(ph.data() + 4);
    uint64_t filesz = is64 ? Le64(ph.data() + 32) : Le32(ph.data() + 16);
    end = std::max(end, off + filesz);
  }
  return end;
}

}  // namespace

ProgramImage ReadImageSize(const std::string& program) {
  ProgramImage r;
  DosFile f;
  if ((r.error = f.Open(program, OpenMode::Read)) != 0) return r;
  int64_t size = 0;
  if ((r.error = f.Size(size)) != 0) return r;
  r.file_size = static_cast<uint32_t>(std::min<int64_t>(size, 0xFFFFFFFF));
  // Zero-filled, so header fields behind a short read count as 0.
  std::array<uint8_t, 64> hdr{};
  size_t got = 0;
  if (f.Read(hdr.data(), hdr.size(), got) != 0) return r;
  if (got >= 28 && hdr[0] == 'M' && hdr[1] == 'Z') {
    uint32_t last = Le16(hdr.data() + 2), pages = Le16(hdr.data() + 4);
    // With 3 pages, last = 100 gives 2 * 512 + 100 = 1124 bytes; last = 0 means a full last page,
    // 1536.
    if (pages == 0) r.image_size = 0;  // no page: no image (never a wrapped size)
    else r.image_size = last == 0 ? pages * 512u : (pages - 1u) * 512u + last;
    r.claimed_size = r.image_size;
  } else if (got >= 52 && hdr[0] == 0x7F && hdr[1] == 'E' && hdr[2] == 'L' && hdr[3] == 'F') {
    r.claimed_size = ElfImageEnd(f, hdr.data());
    // Capped so that PayloadSize cannot go below zero, while claimed_size stays uncapped for
    // CutShort to compare.
    r.image_size = static_cast<uint32_t>(std::min<uint64_t>(r.claimed_size, r.file_size));
  }
  return r;
}

}  // namespace kelp
