// The fixed prefix code of the upper 6 bits of a match position (distance
// - 1): code length 3 for 0, 4 for 1..3, 5 for 4..11, 6 for 12..23, 7 for
// 24..47, 8 for 48..63, codes assigned in increasing order, left-aligned in a
// byte; the lower 6 bits follow verbatim.  The decoder looks a position's
// upper value and code length up by the next 8 bits of the stream.
#pragma once

#include <cstdint>

#include "engine/codec_params.h"

namespace kelp::lh1 {

struct PositionTables {
  uint8_t len[64];
  uint8_t code[64];
  uint8_t upper_by_byte[256];  // decoder: upper value for a first byte
  uint8_t len_by_byte[256];    // decoder: code length for a first byte
};

constexpr PositionTables MakePositionTables() {
  PositionTables t{};
  constexpr int kShortest = 3;
  const int counts[6] = {1, 3, 8, 12, 24, 16};  // values with lengths 3, 4, 5, 6, 7, 8
  int u = 0;
  unsigned next = 0;
  for (int k = 0; k < 6; ++k) {
    for (int m = 0; m < counts[k]; ++m, ++u) {
      const int len = kShortest + k;
      t.len[u] = static_cast<uint8_t>(len);
      t.code[u] = static_cast<uint8_t>(next);
      const unsigned span = 1u << (8 - len);
      for (unsigned b = next; b < next + span; ++b) {
        t.upper_by_byte[b] = static_cast<uint8_t>(u);
        t.len_by_byte[b] = static_cast<uint8_t>(len);
      }
      next += span;
    }
  }
  return t;
}

inline constexpr PositionTables kPositionCode = MakePositionTables();
static_assert(kPositionCode.code[1] == 0x20 && kPositionCode.code[4] == 0x50 && kPositionCode.code[5] == 0x58 &&
              kPositionCode.code[63] == 0xFF);

// The code of position p (0..4095) as (bits, count), most significant first.
struct PositionBits {
  uint32_t bits;
  int count;
};
constexpr PositionBits EncodePositionBits(unsigned p) {
  const unsigned u = p >> kPositionLowBits;
  const int len = kPositionCode.len[u];
  return {((static_cast<uint32_t>(kPositionCode.code[u]) >> (8 - len)) << kPositionLowBits) |
              (p & ((1u << kPositionLowBits) - 1)),
          len + kPositionLowBits};
}

}  // namespace kelp::lh1
