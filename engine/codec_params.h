// The fixed parameters of the lh1 stream and of the codec's working storage,
// and the word of a match result that the finders hand to the coder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kelp::lh1 {

inline constexpr int kRingSize = 4096;                         // sliding dictionary
inline constexpr int kRingMask = kRingSize - 1;
inline constexpr int kMaxMatch = 60;                           // look-ahead, longest match
inline constexpr int kThreshold = 2;                           // longer matches are coded
inline constexpr int kStartPos = kRingSize - kMaxMatch;        // first coding position, 4036
inline constexpr uint8_t kFill = ' ';                          // ring positions before kStartPos
inline constexpr int kSymbols = 256 - kThreshold + kMaxMatch;  // 314: literals, then lengths 3..60
inline constexpr int kTreeNodes = 2 * kSymbols - 1;            // 627
inline constexpr int kRootNode = kTreeNodes - 1;               // 626
inline constexpr unsigned kMaxFreq = 0x8000;                   // rebuild the tree at this root count
inline constexpr uint16_t kFreqSentinel = 0xFFFF;              // behind the root's count
inline constexpr int kPositionLowBits = 6;                     // sent verbatim behind the prefix code
inline constexpr int kRoots = 256;                             // match trees, one per first byte
inline constexpr int kNil = kRingSize;                         // null link of the match finder
inline constexpr int kMirror = kMaxMatch - 1;                  // bytes mirrored behind the ring
inline constexpr int kLoadPad = 16;                            // slack for 8-byte loads past the mirror
inline constexpr size_t kBlock = 4096;                         // input and output block size
inline constexpr size_t kDecodeOutSize = kBlock + kMaxMatch;   // 4156: flushed above 4095
inline constexpr size_t kResultRing = 4096;                    // match results the finder keeps
inline constexpr uint32_t kFindAhead = 1024;                   // steps the finder runs ahead

// The symbol of a match of `len` bytes (3..60): 256 + len - 3.
constexpr int MatchSymbol(int len) { return 255 - kThreshold + len; }
static_assert(MatchSymbol(kMaxMatch) == kSymbols - 1);

// A match result: (length << 12) | (4095 - position), and the byte at the
// coding position in bits 24..31.  Longer, then nearer, compares larger in
// the low 24 bits; a length below 3 is stored as 0.
inline constexpr int kMatchLengthShift = 12;
constexpr int MatchLength(uint32_t m) { return static_cast<int>((m >> kMatchLengthShift) & 0xFFF); }
constexpr unsigned MatchPosition(uint32_t m) { return static_cast<unsigned>(kRingMask - (m & kRingMask)); }
constexpr int MatchByte(uint32_t m) { return static_cast<int>(m >> 24); }

inline uint64_t LoadBig64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

}  // namespace kelp::lh1
