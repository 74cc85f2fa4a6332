/*
 * Counts line ends with the header's group walk and finds places in raw bytes where a search text
 * may occur. A search text is first reduced to its anchor; FindCandidate then gives the next place
 * where the anchor or a bell stands, and the caller still has to test the line there. With SSE2
 * sixteen starts are tried at once, and a plain loop finishes the rest by the same rules.
 */
#include "viewer/line_scan.h"

#include <algorithm>
#include <bit>


namespace kelp {

namespace {

constexpr uint8_t kBell = 0x07;
}  // namespace

KELP_SCAN_CLONES int64_t CountLineEnds(const uint8_t* data, size_t n, int next) {
  int64_t count = 0;
  ForEachEndGroup(data, n, next, 0, [&](int64_t, uint64_t m) KELP_SCAN_VISITOR { count += std::popcount(m); });
  return count;
}

std::string SearchAnchor(std::string_view text) {
  std::string_view best;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == kBell)) ++i;
    size_t start = i;
    while (i < text.size() && !(text[i] == ' ' || text[i] == '\t' || text[i] == kBell)) ++i;
    if (i - start > best.size()) best = text.substr(start, i - start);
  }
  return std::string(best);
}

namespace {

inline bool IsUpperLetter(uint8_t c) { return c >= 'A' && c <= 'Z'; }

inline bool SameChar(uint8_t b, uint8_t pattern, bool fold) {
  return b == pattern || (fold && IsUpperLetter(pattern) && b == pattern + 32);
}

bool AnchorAt(const uint8_t* p, std::string_view anchor, bool fold) {
  for (size_t k = 0; k < anchor.size(); ++k)
    if (!SameChar(p[k], static_cast<uint8_t>(anchor[k]), fold)) return false;
  return true;
}

}  // namespace

size_t FindCandidate(const uint8_t* data, size_t n, size_t from, std::string_view anchor, bool fold) {
  const size_t m = anchor.size();
  if (m == 0) return n;
  const uint8_t c0 = static_cast<uint8_t>(anchor.front()), c1 = static_cast<uint8_t>(anchor.back());
  // Positions p <= last can start the anchor.
  const size_t last = n >= m ? n - m : 0;
  const bool can_start = n >= m;
  size_t p = from;
#if defined(__SSE2__)
  const bool fold0 = fold && IsUpperLetter(c0), fold1 = fold && IsUpperLetter(c1);
  // Setting bit 20 hex makes both cases of a letter equal. It is done for letters only: with '1'
  // (31 hex) the byte 11 hex would match too.
  const __m128i v0 = _mm_set1_epi8(static_cast<char>(fold0 ? c0 | 0x20 : c0));
  const __m128i v1 = _mm_set1_epi8(static_cast<char>(fold1 ? c1 | 0x20 : c1));
  const __m128i bell = _mm_set1_epi8(static_cast<char>(kBell));
  const __m128i lower = _mm_set1_epi8(0x20);
  // Whole steps of 16 where both the first and the last anchor byte can be read.
  while (can_start && p + 16 <= last + 1) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p + m - 1));
    __m128i fa = fold0 ? _mm_or_si128(a, lower) : a;
    __m128i fb = fold1 ? _mm_or_si128(b, lower) : b;
    uint32_t hit = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(fa, v0), _mm_cmpeq_epi8(fb, v1))));
    uint32_t bells = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, bell)));
    uint32_t any = hit | bells;
    // Equal first and last bytes are only a filter, so AnchorAt checks the whole anchor. Going
    // from the lowest bit up returns the earliest place.
    while (any) {
      int bit = std::countr_zero(any);
      size_t q = p + static_cast<size_t>(bit);
      if ((bells >> bit) & 1) return q;
      if (AnchorAt(data + q, anchor, fold)) return q;
      any &= any - 1;
    }
    p += 16;
  }
#endif
  // Runs to n, not to last: a bell in the final m - 1 bytes must still be reported.
  for (; p < n; ++p) {
    if (data[p] == kBell) return p;
    if (can_start && p <= last && SameChar(data[p], c0, fold) && AnchorAt(data + p, anchor, fold)) return p;
  }
  return n;
}

}  // namespace kelp
