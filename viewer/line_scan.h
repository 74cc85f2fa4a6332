// Fast passes over raw file bytes for the line reader: finding where lines
// end (to count lines and build the sparse index while a file opens) and
// finding where a search text may occur (to test only those lines).
//
// A line ends at a CR (a LF right after it belongs to the same end) or at a
// lone LF.  An "end" here is the last byte of a line's terminator: the LF of
// a CR LF pair, a lone CR or a lone LF; the next line starts right after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The scans count bits of masks; on x86-64 they are built twice, with and
// without the POPCNT instruction, and the one the processor has is chosen
// when the program starts.
#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define KELP_SCAN_CLONES __attribute__((target_clones("popcnt", "default")))
#endif
#endif
#ifndef KELP_SCAN_CLONES
#define KELP_SCAN_CLONES
#endif
// Inlined into each build of its caller (so that the caller's instructions
// reach the mask code and the visitor).
#if defined(__GNUC__)
#define KELP_SCAN_INLINE __attribute__((always_inline)) inline
#else
#define KELP_SCAN_INLINE inline
#endif

#if defined(__GNUC__)
#define KELP_SCAN_VISITOR __attribute__((always_inline))
#else
#define KELP_SCAN_VISITOR
#endif

namespace kelp {

// Bit i of the result is set when data[i] (i < n <= 64) is an end.  `next`
// is the byte after the range, or -1 when the range ends the text.
KELP_SCAN_INLINE uint64_t LineEndMask(const uint8_t* data, size_t n, int next) {
  if (n == 0) return 0;
  uint64_t cr = 0, lf = 0;
#if defined(__SSE2__)
  if (n == 64) {
    const __m128i vcr = _mm_set1_epi8(0x0D), vlf = _mm_set1_epi8(0x0A);
    for (int k = 0; k < 4; ++k) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * k));
      cr |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vcr)))) << (16 * k);
      lf |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vlf)))) << (16 * k);
    }
  } else
#endif
  {
    for (size_t i = 0; i < n; ++i) {
      cr |= static_cast<uint64_t>(data[i] == 0x0D) << i;
      lf |= static_cast<uint64_t>(data[i] == 0x0A) << i;
    }
  }
  // A CR followed by a LF is no end of its own: the LF ends the line.
  uint64_t lf_after = (lf >> 1) | (next == 0x0A ? 1ULL << (n - 1) : 0);
  uint64_t mask = n >= 64 ? ~0ULL : (1ULL << n) - 1;
  return (lf | (cr & ~lf_after)) & mask;
}

// The number of ends in data[0, n); `next` as for LineEndMask.
int64_t CountLineEnds(const uint8_t* data, size_t n, int next);

// Walks the ends of a text group by group (64 bytes), for callers that need
// positions only now and then (the index wants one per block): `visit` gets
// (group start, end mask) for groups that hold ends (give it a lambda marked
// KELP_SCAN_VISITOR so that it is inlined too).
template <typename Visit>
KELP_SCAN_INLINE void ForEachEndGroup(const uint8_t* data, size_t n, int next, int64_t base, Visit&& visit) {
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    int nb = i + 64 < n ? data[i + 64] : next;
    uint64_t m = LineEndMask(data + i, 64, nb);
    if (m) visit(base + static_cast<int64_t>(i), m);
  }
  if (i < n) {
    uint64_t m = LineEndMask(data + i, n - i, next);
    if (m) visit(base + static_cast<int64_t>(i), m);
  }
}

// A search text's anchor: its longest run of characters that a line must
// hold as they stand in the file when the line, as the viewer shows it,
// contains the text (tabs shown as spaces and removed bell characters mean
// that runs with spaces prove nothing).  Empty when the text has no such run.
std::string SearchAnchor(std::string_view text);

// The first position p in [from, n) where the anchor (length m, p + m <= n)
// occurs, compared without letter case when fold is set (ASCII letters; the
// anchor is then in upper case), or where a bell character (07 hex) stands
// (it may hide a match).  n when there is none.
size_t FindCandidate(const uint8_t* data, size_t n, size_t from, std::string_view anchor, bool fold);

}  // namespace kelp
