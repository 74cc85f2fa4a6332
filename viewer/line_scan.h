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

namespace kelp {

// Bit i of the result is set when data[i] (i < n <= 64) is an end.  `next`
// is the byte after the range, or -1 when the range ends the text.
uint64_t LineEndMask(const uint8_t* data, size_t n, int next);

// The number of ends in data[0, n); `next` as for LineEndMask.
int64_t CountLineEnds(const uint8_t* data, size_t n, int next);

// Walks the ends of a text group by group (64 bytes), for callers that need
// positions only now and then (the index wants one per block): `visit` gets
// (group start, end mask) for groups that hold ends.
template <typename Visit>
void ForEachEndGroup(const uint8_t* data, size_t n, int next, int64_t base, Visit&& visit) {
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
