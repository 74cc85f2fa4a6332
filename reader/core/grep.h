// The search over packets: the pattern typed by the user (words, boolean
// expressions, a date filter, "~" for the snippet texts), matching it
// against an entry's header fields or its whole text, and the search run
// that copies every hit, unchanged, into a result packet.  No screen: the
// reader's grep window, `kelptool grep` and the update's source packet use
// the same code.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/packet.h"

namespace kelp {

inline constexpr std::string_view kGrepResultName = "GREPKELP.KLP";
inline constexpr std::string_view kTitleAfter = "KELP FILES AFTER : ";
inline constexpr std::string_view kTitleMatching = "KELP FILES MATCHING : ";

struct GrepPattern {
  std::string pattern;     // upper case, ";" made "|", date items taken out
  std::string display;     // shown in the window title and the result's title
  uint16_t date_filter = 0;// DOS date word; entries dated later pass (0: all)
  bool full_text = false;  // the text began with "~": snippet texts are searched too
  bool date_only = false;  // the whole text was a date
};

// A typed date as the search takes it: "/" and "-" dropped; six digits as
// they are, four or five as m d yy / m dd yy; the two-digit year the nearest
// such year; an existing day between 1901 and 2078.  The DOS date word of
// that day when valid.
bool GrepDate(std::string_view text, uint16_t* dos_date = nullptr);

GrepPattern PrepareGrepPattern(std::string_view search_text);

// Whether the pattern matches the bytes, letters compared without regard
// to case.  Without "&" and "|" the pattern is a substring; with them an
// expression: every maximal run of other characters (spaces included) is
// true when it occurs in the bytes; groups evaluate left to right, "&" and
// "|" without precedence.  An invalid expression (an empty operand or
// group, unbalanced leftovers) matches nothing.
bool MatchPattern(std::string_view bytes, std::string_view pattern);

// An upper-case substring found in bytes compared in upper case (a
// Boyer-Moore-Horspool scan, its table built once).
class GrepNeedle {
 public:
  explicit GrepNeedle(std::string upper);
  bool In(std::string_view bytes) const;

 private:
  std::string text_;
  std::array<size_t, 256> shift_;
};

// A pattern prepared once for many matches: MatchPattern without building
// the expression and the scan tables again for every entry.
class GrepMatcher {
 public:
  explicit GrepMatcher(std::string_view pattern);
  bool Match(std::string_view bytes) const;
  bool Valid() const { return valid_; }

 private:
  static constexpr unsigned char kOperandMark = 1;  // an operand's place in the skeleton
  bool expression_ = false;
  bool valid_ = true;
  std::string skeleton_;             // operators, parentheses and operand marks
  std::vector<GrepNeedle> needles_;  // the operands in order
};

// The header text a search looks at: packet name, subject, author and
// keywords, joined by a byte no typed pattern holds.
std::string HeaderSearchText(const EntryHeader& header);
void HeaderSearchText(const EntryHeader& header, std::string& into);

// ---- The search run --------------------------------------------------------

struct GrepHit {
  std::string packet;      // the packet file it came from
  uint32_t number = 0;     // its entry number there, from 1
  EntryHeader header;
};

struct GrepRequest {
  std::vector<std::string> packets;  // searched in this order
  GrepPattern pattern;
  int order = 0;                     // entry order within a packet (engine sort orders)
  uint32_t limit = 65535;            // the run stops at this many hits
  std::string into;                  // result packet to write ("" = none)
};

struct GrepCallbacks {
  // Before each packet: its path, its number (from 1) and the packet count.
  std::function<void(const std::string& packet, int number, int count)> on_packet;
  std::function<void(const GrepHit& hit, uint32_t hits)> on_hit;
  // A packet that is damaged (or cannot be read): passed over.
  std::function<void(const std::string& packet, uint16_t status)> on_damaged;
  // Asked after every entry: true stops the run (the hits so far are kept).
  std::function<bool()> stop;
};

struct GrepOutcome {
  uint32_t hits = 0;
  bool stopped = false;     // by the caller (Esc) or the limit
  uint16_t status = 0;      // a failure writing the result packet
  std::string title;        // the result packet's title
};

// The packets "*.KLP" of a directory in directory order, the result packet
// itself left out.
std::vector<std::string> GrepPackets(const std::string& dir);

// Runs the search.  With `into`, an existing result packet is erased first
// and a new one is written when there is at least one hit (built beside it
// under a temporary name and renamed into place when complete); without a
// hit, no result packet exists afterwards.
GrepOutcome RunGrep(const GrepRequest& request, const GrepCallbacks& callbacks);

}  // namespace kelp
