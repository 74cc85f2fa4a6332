/*
 * Searches the messages of a list of packets for one that already holds a given source file.
 * ReadDupSource reduces the file to its lines and declared names; RunDuplicateCheck then opens one
 * packet at a time, extracts each entry into memory and hands the text to CompareMessage. That
 * compares in two stages, the few names first and the many lines only when enough names occur. The
 * DupState passed along has its counts reset for each message, while its verdict carries over from
 * packet to packet, and Dupe ends the search.
 */
#include "reader/core/dupcheck.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/dos.h"
#include "engine/entries.h"
#include "engine/masks.h"
#include "engine/policy.h"

namespace kelp {

namespace {

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(' ');
  // A text of blanks alone has to leave here, since substr would throw on npos.
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(' ');
  return std::string(s.substr(b, e - b + 1));
}

void CutAt(std::string& s, char c) {
  size_t at = s.find(c);
  if (at != std::string::npos) s.resize(at);
}

// Case-insensitive search over the upper-cased text.  An empty needle (the
// name of a line that holds the keyword alone) occurs nowhere.
bool Occurs(std::string_view upper_text, std::string_view upper_needle) {
  if (upper_needle.empty()) return false;
  return upper_text.find(upper_needle) != std::string_view::npos;
}

std::string Pad(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

std::string Digits(long value, int width) {
  char b[24];
  std::snprintf(b, sizeof b, "%0*ld", width, value);
  return b;
}

}  // namespace

// "function Max(a, b: Integer): Integer;" gives "MAX": the line is cut at the first of the three
// marks, and what follows the first word is the name. The keyword must be that first word, so
// "UNITS: INTEGER" passes the search for a word but is refused below. The name is set only when
// the answer is true.
bool DeclaredName(std::string_view raw, std::string& name) {
  std::string line = Trim(Upper(raw));
  bool any = false;
  for (const char* word : {"UNIT", "PROCEDURE", "FUNCTION", "PROGRAM"})
    if (line.find(word) != std::string::npos) any = true;
  if (!any) return false;
  CutAt(line, ';');
  CutAt(line, '(');
  CutAt(line, ':');
  size_t space = line.find(' ');
  std::string first = line.substr(0, space);
  if (first != "UNIT" && first != "PROGRAM" && first != "FUNCTION" && first != "PROCEDURE") return false;
  name = space == std::string::npos ? std::string() : Trim(line.substr(space + 1));
  return true;
}

uint16_t ReadDupSource(const std::string& path, DupSource& source) {
  source = DupSource{};
  source.path = path;
  DosFile f;
  uint16_t st = f.Open(path, OpenMode::Read);
  if (st != 0) return st;
  std::string line;
  bool after_cr = false;
  auto keep = [&] {
    // A long line is kept by its start alone. CompareMessage looks for it as a substring, so the
    // start still matches a message that holds the full line.
    std::string kept = line.substr(0, kDupLineWidth);
    source.lines.push_back(kept);
    std::string name;
    if (DeclaredName(kept, name) && source.names.size() < kDupNames &&
        std::find(source.names.begin(), source.names.end(), name) == source.names.end())
      source.names.push_back(name.substr(0, kDupNameWidth));
    line.clear();
  };
  char buf[16384];
  size_t got = 0;
  while (source.lines.size() < kDupSourceLines && f.Read(buf, sizeof buf, got) == 0 && got > 0) {
    for (size_t i = 0; i < got && source.lines.size() < kDupSourceLines; ++i) {
      char c = buf[i];
      // CR LF ends one line, not two. The flag lives outside the read loop, so the pair is also
      // recognised when a block ends between its two characters.
      if (c == '\n' && after_cr) {
        after_cr = false;
        continue;
      }
      after_cr = c == '\r';
      if (c == '\r' || c == '\n')
        keep();
      else
        line += c;
    }
  }
  // The last line may lack a line end.
  if (!line.empty() && source.lines.size() < kDupSourceLines) keep();
  return 0;
}

std::string DupTraceLine(const DupSource& source, const DupState& s, std::string_view text, int width) {
  // Rounded percentage, 2 of 3 giving 67; it stays 0 while no lines have been compared, as in the
  // traces of name hits.
  int ratio = s.found == 0 || s.total == 0 ? 0 : static_cast<int>(std::lround(100.0 * s.found / s.total));
  std::string line = Pad(NamePart(source.path), 12) + " in " + Pad(s.packet, 12) + " " + Digits(s.message, 4) + " " +
                     Digits(s.hits, 2) + "/" + Digits(static_cast<long>(source.names.size()), 2) + " " +
                     Digits(s.found, 2) + "/" + Digits(s.total, 2) + " " + Digits(ratio, 2) + "% " +
                     Pad(std::string(text), 25);
  // Pad widens but never cuts, so an overlong field shifts the columns behind it. A negative width
  // would become a huge size_t, hence the max.
  return Pad(line, static_cast<size_t>(std::max(width, 0)));
}

bool CompareMessage(const DupSource& source, std::string_view raw_text, const std::string& packet, uint32_t message,
                    DupState& s, const TraceFn& trace) {
  const std::string text = Upper(raw_text);
  const size_t n = source.names.size();
  s.hits = 0;
  s.found = 0;
  s.total = 0;
  for (const std::string& name : source.names) {
    std::string needle = Trim(Upper(name));
    if (!Occurs(text, needle)) continue;
    ++s.hits;
    // Set before the trace call because DupTraceLine prints both.
    s.packet = packet;
    s.message = message;
    if (trace) trace(kTraceName, DupTraceLine(source, s, name, 76));
  }
  // Integer division sets the limits: with 7 names, 2 hits give Check and 4 are needed to go on to
  // the lines. A source without names always stops at the second test. Dupe is never lowered to
  // Check.
  if (static_cast<size_t>(s.hits) > n / 4 && s.verdict != Verdict::Dupe) s.verdict = Verdict::Check;
  if (static_cast<size_t>(s.hits) <= n / 2) return false;
  for (const std::string& raw : source.lines) {
    std::string line = Trim(Upper(raw));
    if (line.empty()) continue;
    // Blank lines do not count towards the total. The order of the lines plays no part, and a line
    // that the source repeats counts each time. The traces show the running total, not the final
    // one.
    ++s.total;
    if (Occurs(text, line)) {
      ++s.found;
      if (trace) trace(kTraceLine, DupTraceLine(source, s, line, 76));
    }
  }
  double ratio = s.found == 0 ? 0.0 : static_cast<double>(s.found) / s.total;
  // Exactly half is not enough: 5 of 10 lines fail, 6 of 10 make a Dupe.
  if (ratio <= 0.5) return false;
  s.packet = packet;
  s.message = message;
  s.verdict = Verdict::Dupe;
  if (trace) trace(kTraceDupe, DupTraceLine(source, s, "", 76));
  return true;
}

bool DupSkippedPacket(std::string_view packet_name) {
  std::string upper = Upper(NamePart(std::string(packet_name)));
  return upper.find("FAQ") != std::string::npos || upper.find("GREP") != std::string::npos;
}

DupOutcome RunDuplicateCheck(const DupSource& source, const std::vector<std::string>& packets,
                             const DupCallbacks& cb, int order) {
  DupOutcome out;
  const int count = static_cast<int>(packets.size());
  for (int i = 0; i < count && out.state.verdict != Verdict::Dupe && !out.stopped; ++i) {
    const std::string& packet = packets[i];
    std::string name = NamePart(packet);
    if (cb.stop && cb.stop()) {
      out.stopped = true;
      break;
    }
    if (uint16_t st = OpenExistingPacket(packet)) {
      ClosePacket();
      if (cb.on_damaged) cb.on_damaged(packet, st);
      continue;
    }
    // The full path of the last packet that opened, whereas the state receives only its name part.
    out.last_packet = packet;
    EntryList list;
    InitEntryList(list);
    FileMaskList all;
    InitMaskList(all);
    const uint16_t walk = BuildSortedEntryList(list, all, order);
    // An empty packet is not reported as damaged. After any other walk error, the entries that did
    // reach the list are still compared.
    if (walk != 0 && walk != kStatusNoEntries && cb.on_damaged) cb.on_damaged(packet, walk);
    const uint32_t messages = list.count;
    if (cb.on_packet) cb.on_packet(packet, i + 1, count, messages);
    if (!DupSkippedPacket(name)) {
      for (EntryNode* node = list.head; node; node = node->next) {
        if (cb.stop && cb.stop()) {
          out.stopped = true;
          break;
        }
        if (cb.on_message) cb.on_message(node->position, messages);
        std::string text;
        text.reserve(node->header.unpacked_size);
        // The sink holds a reference to this pass's text, so it is set anew for each entry; one
        // left from the pass before would append to a destroyed string.
        SetMemorySink([&text](const uint8_t* b, size_t len) { text.append(reinterpret_cast<const char*>(b), len); });
        if (uint16_t st = ExtractEntry(*node, "")) {
          if (cb.on_damaged) cb.on_damaged(packet, st);
          continue;
        }
        if (CompareMessage(source, text, name, node->position, out.state, cb.trace)) break;
      }
    }
    // Both breaks of the inner loop lead here, so the list and the packet are released after a
    // stop or a Dupe too; the outer loop's condition then ends the search.
    DisposeEntryList(list);
    ClosePacket();
  }
  return out;
}

}  // namespace kelp
