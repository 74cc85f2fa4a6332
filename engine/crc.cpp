// Slicing-by-8 for both reflected CRCs: eight 256-entry tables, where table k
// gives the register change of one byte followed by k zero bytes, so eight
// input bytes cost eight independent look-ups.
#include "engine/crc.h"

#include <array>
#include <cstring>

namespace kelp {
namespace {

template <typename Reg>
struct SliceTables {
  std::array<std::array<Reg, 256>, 8> t{};
};

template <typename Reg>
constexpr SliceTables<Reg> MakeTables(Reg poly) {
  SliceTables<Reg> s;
  for (uint32_t b = 0; b < 256; ++b) {
    Reg c = static_cast<Reg>(b);
    for (int k = 0; k < 8; ++k) c = static_cast<Reg>((c & 1) ? (c >> 1) ^ poly : c >> 1);
    s.t[0][b] = c;
  }
  for (int k = 1; k < 8; ++k)
    for (uint32_t b = 0; b < 256; ++b) {
      Reg prev = s.t[k - 1][b];
      s.t[k][b] = static_cast<Reg>((prev >> 8) ^ s.t[0][prev & 0xFF]);
    }
  return s;
}

constexpr SliceTables<uint16_t> kCrc16Tables = MakeTables<uint16_t>(0xA001);
constexpr SliceTables<uint32_t> kCrc32Tables = MakeTables<uint32_t>(0xEDB88320u);

inline uint64_t LoadLittle64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// Reflected CRC of any register width up to 32 bits: the register sits in the
// low bits and is folded into the first input bytes.
template <typename Reg>
Reg Slice8(const SliceTables<Reg>& s, Reg crc, const uint8_t* data, size_t n) {
  const auto& t = s.t;
  while (n >= 8) {
    uint64_t v = LoadLittle64(data) ^ static_cast<uint64_t>(crc);
    crc = static_cast<Reg>(t[7][v & 0xFF] ^ t[6][(v >> 8) & 0xFF] ^ t[5][(v >> 16) & 0xFF] ^
                           t[4][(v >> 24) & 0xFF] ^ t[3][(v >> 32) & 0xFF] ^ t[2][(v >> 40) & 0xFF] ^
                           t[1][(v >> 48) & 0xFF] ^ t[0][v >> 56]);
    data += 8;
    n -= 8;
  }
  while (n--) crc = static_cast<Reg>((crc >> 8) ^ t[0][(crc ^ *data++) & 0xFF]);
  return crc;
}

}  // namespace

uint16_t Crc16(uint16_t crc, const uint8_t* data, size_t n) { return Slice8(kCrc16Tables, crc, data, n); }

uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t n) { return Slice8(kCrc32Tables, crc, data, n); }

}  // namespace kelp
