#include "reader/core/grep.h"

#include <unistd.h>

#include <algorithm>
#include <array>

#include "common/dates.h"
#include "common/dos.h"
#include "engine/entries.h"
#include "engine/masks.h"
#include "engine/policy.h"

namespace kelp {

namespace {

constexpr char kFieldSeparator = '\0';

char UpAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpAscii(c);
  return out;
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return std::string(s.substr(b, e - b));
}

bool IsOperator(char c) { return c == '&' || c == '|'; }
bool IsParen(char c) { return c == '(' || c == ')'; }

// Left to right without precedence: "&" selects AND and "|" OR for the
// letters that follow; a T under OR makes the result true, an F under AND
// false.  False (invalid) for an empty group or one that starts with an
// operator.
bool EvaluateGroup(std::string_view g, char& result) {
  if (g.empty() || (g[0] != 'T' && g[0] != 'F')) return false;
  bool value = g[0] == 'T';
  char mode = '|';
  for (size_t i = 1; i < g.size(); ++i) {
    char c = g[i];
    if (IsOperator(c)) {
      mode = c;
    } else if (c == 'T') {
      if (mode == '|') value = true;
    } else if (c == 'F') {
      if (mode == '&') value = false;
    } else {
      return false;
    }
  }
  result = value ? 'T' : 'F';
  return true;
}

// Innermost group first; each step makes the text shorter, so it ends.
bool Reduce(std::string& letters) {
  while (letters.size() > 1) {
    size_t open_at = letters.rfind('(');
    if (open_at == std::string::npos) return false;
    size_t close_at = letters.find(')', open_at);
    if (close_at == std::string::npos) return false;
    char r;
    if (!EvaluateGroup(std::string_view(letters).substr(open_at + 1, close_at - open_at - 1), r)) return false;
    letters.replace(open_at, close_at - open_at + 1, 1, r);
  }
  return letters == "T";
}

}  // namespace

// A Boyer-Moore-Horspool scan for an upper-case needle in bytes compared
// in upper case; the shift table is built once per needle.
GrepNeedle::GrepNeedle(std::string upper) : text_(std::move(upper)) {
  const size_t m = text_.size();
  shift_.fill(m);
  for (size_t i = 0; i + 1 < m; ++i) {
    unsigned char c = static_cast<unsigned char>(text_[i]);
    shift_[c] = m - 1 - i;
    if (c >= 'A' && c <= 'Z') shift_[c + 32] = m - 1 - i;
  }
}

bool GrepNeedle::In(std::string_view hay) const {
  const size_t m = text_.size();
  if (m == 0) return true;
  if (hay.size() < m) return false;
  const char last = text_[m - 1];
  const char* h = hay.data();
  const size_t end = hay.size() - m;
  size_t pos = 0;
  while (pos <= end) {
    char c = h[pos + m - 1];
    if (UpAscii(c) == last) {
      size_t j = 0;
      while (j + 1 < m && UpAscii(h[pos + j]) == text_[j]) ++j;
      if (j + 1 >= m) return true;
    }
    pos += shift_[static_cast<unsigned char>(c)];
  }
  return false;
}

GrepMatcher::GrepMatcher(std::string_view pattern) {
  std::string p = Upper(pattern);
  if (p.find_first_of("&|") == std::string::npos) {
    needles_.emplace_back(std::move(p));
    return;
  }
  expression_ = true;
  // Wrapped always: "(a)|(b)" begins with "(" and ends with ")" but is no
  // single group.
  std::string e = "(" + p + ")";
  long open = std::count(e.begin(), e.end(), '('), close = std::count(e.begin(), e.end(), ')');
  if (close < open) e.append(static_cast<size_t>(open - close), ')');
  if (open < close) e.insert(0, static_cast<size_t>(close - open), '(');
  for (const char* bad : {"(&", "&)", "(|", "|)", "()"})
    if (e.find(bad) != std::string::npos) {
      valid_ = false;
      return;
    }
  // Every run of other characters, spaces included, is an operand; its
  // place in the skeleton holds the operand's number.
  for (size_t i = 0; i < e.size();) {
    if (IsOperator(e[i]) || IsParen(e[i])) {
      skeleton_ += e[i++];
      continue;
    }
    size_t j = i;
    while (j < e.size() && !IsOperator(e[j]) && !IsParen(e[j])) ++j;
    skeleton_ += static_cast<char>(kOperandMark);
    needles_.emplace_back(e.substr(i, j - i));
    i = j;
  }
  // An expression that cannot be reduced whatever its operands give (an
  // operator next to an operator, two groups side by side) is invalid.
  // (The reduction looks at the shape only, never at the letters' values.)
  std::string probe;
  for (char c : skeleton_) probe += c == static_cast<char>(kOperandMark) ? 'F' : c;
  if (!Reduce(probe) && probe != "F") valid_ = false;
}

bool GrepMatcher::Match(std::string_view bytes) const {
  if (!valid_) return false;
  if (!expression_) return needles_[0].In(bytes);
  std::string letters;
  letters.reserve(skeleton_.size());
  size_t k = 0;
  for (char c : skeleton_) letters += c == static_cast<char>(kOperandMark) ? (needles_[k++].In(bytes) ? 'T' : 'F') : c;
  return Reduce(letters);
}

namespace {

// The date filter as "mm/dd/yy".
std::string DateFilterText(uint16_t date) {
  std::string d = PackedDateToDigits(date);
  return d.substr(0, 2) + "/" + d.substr(2, 2) + "/" + d.substr(4, 2);
}

// Copies hits, header and packed data as they stand on disk, into the
// result file through a buffer of its own: in blocks of at most 1 MiB
// whatever an entry's size, one read per small entry and one write per
// megabyte of hits.
class HitCopier {
 public:
  static constexpr size_t kBlock = 1 << 20;
  explicit HitCopier(DosFile& out) : out_(out) {}

  uint16_t Append(const std::string& packet, int64_t from, int64_t len) {
    if (source_path_ != packet || !source_.IsOpen()) {
      if (source_.IsOpen()) (void)source_.Close();
      source_path_ = packet;
      if (uint16_t st = source_.Open(packet, OpenMode::Read)) return st;
    }
    if (uint16_t st = source_.Seek(from)) return st;
    while (len > 0) {
      const size_t want = static_cast<size_t>(std::min<int64_t>(len, static_cast<int64_t>(kBlock)));
      const size_t at = pending_.size();
      pending_.resize(at + want);
      if (uint16_t st = source_.ReadExact(pending_.data() + at, want)) {
        pending_.resize(at);
        return st;
      }
      len -= static_cast<int64_t>(want);
      if (pending_.size() >= kBlock) {
        if (uint16_t st = Drain()) return st;
      }
    }
    return 0;
  }
  uint16_t Drain() {
    if (pending_.empty()) return 0;
    uint16_t st = out_.Write(pending_.data(), pending_.size());
    pending_.clear();
    return st;
  }
  ~HitCopier() {
    if (source_.IsOpen()) (void)source_.Close();
  }

 private:
  DosFile& out_;
  DosFile source_;
  std::string source_path_;
  std::string pending_;
};

}  // namespace

bool GrepDate(std::string_view text, uint16_t* dos_date) {
  if (!IsValidDate(text)) return false;
  if (dos_date) *dos_date = PackDate(NormalizeDateEntry(text));
  return true;
}

GrepPattern PrepareGrepPattern(std::string_view search_text) {
  GrepPattern p;
  std::string text = Upper(search_text);
  std::replace(text.begin(), text.end(), ';', '|');
  p.date_only = GrepDate(text, &p.date_filter);
  if (p.date_only) {
    p.display = text;
    return p;
  }
  p.full_text = !text.empty() && text[0] == '~';
  std::string pattern;
  size_t start = 0;
  for (;;) {
    size_t bar = text.find('|', start);
    std::string item = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (!item.empty() && item[0] == '~') item.erase(0, 1);
    uint16_t date = 0;
    if (GrepDate(Trim(item), &date))
      p.date_filter = date;
    else
      pattern += item + "|";
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  if (!pattern.empty()) pattern.pop_back();
  p.pattern = Trim(pattern);
  p.display = p.pattern;
  if (p.date_filter != 0) p.display += " > " + DateFilterText(p.date_filter);
  return p;
}

bool MatchPattern(std::string_view bytes, std::string_view pattern) { return GrepMatcher(pattern).Match(bytes); }

std::string HeaderSearchText(const EntryHeader& h) {
  std::string s;
  HeaderSearchText(h, s);
  return s;
}

void HeaderSearchText(const EntryHeader& h, std::string& s) {
  s = h.packet_name.Str();
  s += kFieldSeparator;
  s += h.subject.Str();
  s += kFieldSeparator;
  s += h.author.Str();
  s += kFieldSeparator;
  s += h.keywords.Str();
}

std::vector<std::string> GrepPackets(const std::string& dir) {
  std::vector<std::string> out;
  SearchRec rec;
  uint16_t st = FindFirst(JoinPath(dir, "*.KLP"), kAttrReadOnly | kAttrHidden | kAttrArchive, rec);
  while (st == 0) {
    if (!EqualsNoCase(rec.name, kGrepResultName)) out.push_back(JoinPath(dir, rec.name));
    st = FindNext(rec);
  }
  return out;
}

GrepOutcome RunGrep(const GrepRequest& rq, const GrepCallbacks& cb) {
  GrepOutcome out;
  const GrepPattern& p = rq.pattern;
  out.title = std::string(p.date_only ? kTitleAfter : kTitleMatching) + p.display;
  if (out.title.size() > 65) out.title.resize(65);

  DosFile result;
  HitCopier copier(result);
  std::string partial;
  // The result packet is never searched, under whatever name it was given:
  // known by identity before it is erased (afterwards its name was taken for
  // a packet that vanished).
  std::vector<bool> is_result(rq.packets.size(), false);
  if (!rq.into.empty()) {
    if (FileExists(rq.into)) {
      for (size_t i = 0; i < rq.packets.size(); ++i) is_result[i] = SameFile(rq.packets[i], rq.into);
      (void)DeleteFile(rq.into);
    }
    partial = rq.into + "." + std::to_string(::getpid()) + ".tmp";
  }
  const GrepMatcher matcher(p.pattern);
  std::string header_text, text;
  bool stop = false;
  const int count = static_cast<int>(rq.packets.size());
  for (int i = 0; i < count && !stop && out.hits < rq.limit; ++i) {
    const std::string& packet = rq.packets[i];
    if (is_result[static_cast<size_t>(i)]) continue;
    if (cb.on_packet) cb.on_packet(packet, i + 1, count);
    if (uint16_t st = OpenPacket(packet)) {
      ClosePacket();
      // A packet with a valid trailer and no entries is passed over quietly.
      if (!IsEntrylessPacket(packet) && cb.on_damaged) cb.on_damaged(packet, st);
      continue;
    }
    EntryList list;
    InitEntryList(list);
    FileMaskList all;
    InitMaskList(all);
    const uint16_t walk = BuildSortedEntryList(list, all, rq.order);
    if (walk != 0 && walk != kStatusNoEntries && cb.on_damaged) cb.on_damaged(packet, walk);
    for (EntryNode* n = list.head; n && out.hits < rq.limit; n = n->next) {
      const EntryHeader& h = n->header;
      bool hit = false;
      if (h.file_date > p.date_filter) {
        if (p.date_only) {
          hit = true;
        } else {
          HeaderSearchText(h, header_text);
          hit = matcher.Match(header_text);
          if (!hit && p.full_text) {
            text.clear();
            text.reserve(h.unpacked_size);
            SetMemorySink([&text](const uint8_t* b, size_t len) { text.append(reinterpret_cast<const char*>(b), len); });
            if (uint16_t st = ExtractEntry(*n, "")) {
              if (cb.on_damaged) cb.on_damaged(packet, st);
              break;
            }
            hit = matcher.Match(text);
          }
        }
      }
      if (hit) {
        if (!rq.into.empty()) {
          if (!result.IsOpen()) {
            // A name of its own, created exclusively: whatever stands there
            // (a link, another run's file) is never written through.
            const std::string stem = partial;
            out.status = result.CreateNew(partial);
            for (int k = 1; out.status == kDosFileExists && k < 100; ++k) {
              partial = stem + std::to_string(k);
              out.status = result.CreateNew(partial);
            }
            if (out.status != 0) break;
          }
          const auto disk = static_cast<int64_t>(h.DiskSize());
          out.status = copier.Append(packet, n->data_offset - disk, disk + static_cast<int64_t>(h.packed_size));
          if (out.status != 0) break;
        }
        ++out.hits;
        if (cb.on_hit) cb.on_hit(GrepHit{packet, n->position, h}, out.hits);
      }
      if (cb.stop && cb.stop()) {
        stop = true;
        out.stopped = true;
        break;
      }
    }
    DisposeEntryList(list);
    ClosePacket();
    if (out.status != 0) break;
  }
  if (out.hits >= rq.limit) out.stopped = true;

  if (result.IsOpen()) {
    PacketTrailer t;
    t.signature.Set(kTrailerSignature);
    t.title.Set(out.title);
    t.count = static_cast<uint16_t>(std::min<uint32_t>(out.hits, 65535));
    uint8_t tail[1 + kTrailerSize];
    tail[0] = 0;  // end of the entries
    EncodeTrailer(t, tail + 1);
    uint16_t st = out.status;
    if (st == 0) st = copier.Drain();
    if (st == 0) st = result.Write(tail, sizeof tail);
    // No fsync: the result is a search made again at will, built under a
    // name of its own and renamed into place only when complete.
    uint16_t cst = result.Close();
    if (st == 0) st = cst;
    if (st == 0) st = RenameFile(partial, rq.into);
    if (st != 0) (void)DeleteFile(partial);
    out.status = st;
  }
  return out;
}

}  // namespace kelp
