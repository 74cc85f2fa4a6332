/*
 * Edits text in place in the caller's buffer and keeps an undo history of the changes. Insert,
 * Erase and Rotate check their arguments, let a Raw method move the bytes and hand a description
 * of the change to Record; Undo and Redo replay these descriptions through Apply, which calls the
 * same Raw methods without recording. The Raw methods end in Touched, which keeps the remembered
 * line start true for LineOf and StartOfLine. Open has to come first, and changes that belong
 * together go between Begin and Commit.
 */
#include "screen/memo_text.h"

#include <algorithm>
#include <cstring>

namespace kelp {

// Strings count by capacity, the memory they hold. undo_bytes adds this figure when a step enters
// the undo list and subtracts it when the step leaves, so a step must not be altered in between.
size_t MemoHistory::Step::Bytes() const {
  size_t n = sizeof(Step);
  for (const Change& c : changes) n += sizeof(Change) + c.bytes.capacity();
  return n;
}

void MemoText::Open(char* buffer, size_t capacity, size_t length) {
  buf_ = buffer;
  cap_ = buffer ? capacity : 0;
  // With capacity 10 and length 10 the text is cut to 9 bytes and the mark lands at index 9. A
  // null buffer gets capacity 0, so nothing is written to it.
  len_ = cap_ == 0 ? 0 : std::min(length, cap_ - 1);
  if (cap_ > 0) buf_[len_] = static_cast<char>(kTextEndMark);
  anchor_pos_ = anchor_line_ = 0;
  history_ = {};
  open_ = {};
  in_step_ = joined_ = false;
  ++version_;
}

int MemoText::FillPercent() const {
  if (cap_ <= 2) return 100;
  size_t whole = cap_ - 2;
  // Adding half the divisor rounds to nearest: at capacity 1002, 5 bytes in use give (500 + 500) /
  // 1000 = 1 and 4 give 0.
  return static_cast<int>((BytesInUse() * 100 + whole / 2) / whole);
}

// ---- Lines ------------------------------------------------------------------------------

size_t MemoText::CountNewlines(size_t from, size_t to) const {
  if (to > len_) to = len_;
  if (from >= to) return 0;
  const char* p = buf_ + from;
  size_t n = to - from, count = 0;
  // Eight bytes at a time: a byte equal to LF becomes zero after the XOR, and
  // the exact zero-byte test marks it with its top bit.
  constexpr uint64_t kLf = 0x0A0A0A0A0A0A0A0AULL, kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    uint64_t x = w ^ kLf;
    // The addition cannot carry into the next byte, since 7F + 7F is FE. An LF gives x = 00 and
    // ends as 80; 0B gives 01, whose sum 80 fills the byte to FF and ends as 00. One bit is left
    // per LF, ready for the population count.
    uint64_t t = ~(((x & kLow7) + kLow7) | x | kLow7);
    count += static_cast<size_t>(__builtin_popcountll(t));
    p += 8;
    n -= 8;
  }
  while (n--) count += *p++ == '\n';
  return count;
}

size_t MemoText::LineStart(size_t pos) const {
  if (pos > len_) pos = len_;
  const void* q = pos ? memrchr(buf_, '\n', pos) : nullptr;
  return q ? static_cast<size_t>(static_cast<const char*>(q) - buf_) + 1 : 0;
}

size_t MemoText::LineEnd(size_t pos) const {
  if (pos >= len_) return len_;
  const void* q = std::memchr(buf_ + pos, '\n', len_ - pos);
  if (!q) return len_;
  size_t lf = static_cast<size_t>(static_cast<const char*>(q) - buf_);
  // The last test keeps the result from falling below pos: in "ab\r\n" position 0 gives 2, but
  // position 3, the LF itself, gives 3.
  if (lf > 0 && buf_[lf - 1] == '\r' && lf - 1 >= pos) return lf - 1;
  return lf;
}

size_t MemoText::NextLineStart(size_t pos) const {
  if (pos >= len_) return npos;
  const void* q = std::memchr(buf_ + pos, '\n', len_ - pos);
  return q ? static_cast<size_t>(static_cast<const char*>(q) - buf_) + 1 : npos;
}

size_t MemoText::PrevLineStart(size_t pos) const {
  size_t start = LineStart(pos);
  return start == 0 ? npos : LineStart(start - 1);
}

size_t MemoText::LineBreakLength(size_t end) const {
  if (end >= len_) return 0;
  if (buf_[end] == '\n') return 1;
  if (buf_[end] == '\r' && end + 1 < len_ && buf_[end + 1] == '\n') return 2;
  return 0;
}

size_t MemoText::LineOf(size_t pos) const {
  if (pos > len_) pos = len_;
  size_t line = pos >= anchor_pos_ ? anchor_line_ + CountNewlines(anchor_pos_, pos)
                                   : anchor_line_ - CountNewlines(pos, anchor_pos_);
  anchor_pos_ = LineStart(pos);
  anchor_line_ = line;
  return line;
}

size_t MemoText::StartOfLine(size_t line) const {
  size_t p, l;
  if (line >= anchor_line_) {
    p = anchor_pos_;
    l = anchor_line_;
  } else if (anchor_line_ - line <= line) {
    p = anchor_pos_;
    l = anchor_line_;
    while (l > line) {
      p = PrevLineStart(p);
      --l;
    }
    anchor_pos_ = p;
    anchor_line_ = l;
    return p;
  } else {
    p = 0;
    l = 0;
  }
  while (l < line) {
    size_t next = NextLineStart(p);
    if (next == npos) break;
    p = next;
    ++l;
  }
  anchor_pos_ = p;
  anchor_line_ = l;
  return p;
}

size_t MemoText::Normalize(size_t pos) const {
  if (pos > len_) return len_;
  if (pos > 0 && pos < len_ && buf_[pos] == '\n' && buf_[pos - 1] == '\r') return pos - 1;
  return pos;
}

// ---- Changes ---------------------------------------------------------------------------

void MemoText::Touched(size_t pos) {
  // A change at the anchor itself leaves the bytes before it alone, so its line number still
  // holds; an earlier change may add or remove newlines, and counting restarts at the top.
  if (pos < anchor_pos_) anchor_pos_ = anchor_line_ = 0;
  ++version_;
}

void MemoText::RawInsert(size_t pos, std::string_view bytes) {
  size_t n = bytes.size();
  // The caller has checked pos and room. The new bytes must lie outside buf_, because the tail is
  // shifted before they are copied.
  std::memmove(buf_ + pos + n, buf_ + pos, len_ - pos);
  std::memcpy(buf_ + pos, bytes.data(), n);
  len_ += n;
  buf_[len_] = static_cast<char>(kTextEndMark);
  Touched(pos);
}

void MemoText::RawErase(size_t pos, size_t n) {
  std::memmove(buf_ + pos, buf_ + pos + n, len_ - pos - n);
  len_ -= n;
  buf_[len_] = static_cast<char>(kTextEndMark);
  Touched(pos);
}

void MemoText::RawRotate(size_t first, size_t middle, size_t last) {
  // The shorter side waits in a copy while the longer one moves over with
  // one memmove (a byte-wise rotate is many times slower).
  size_t a = middle - first, b = last - middle;
  if (a <= b) {
    rotate_.assign(buf_ + first, a);
    std::memmove(buf_ + first, buf_ + middle, b);
    std::memcpy(buf_ + first + b, rotate_.data(), a);
  } else {
    rotate_.assign(buf_ + middle, b);
    std::memmove(buf_ + first + b, buf_ + first, a);
    std::memcpy(buf_ + first, rotate_.data(), b);
  }
  rotate_.clear();
  Touched(first);
}

bool MemoText::Insert(size_t pos, std::string_view bytes) {
  if (!buf_ || pos > len_ || bytes.size() > Room()) return false;
  if (bytes.empty()) return true;
  RawInsert(pos, bytes);
  Record({MemoHistory::Change::Kind::Insert, pos, 0, 0, std::string(bytes)});
  return true;
}

void MemoText::Erase(size_t pos, size_t n) {
  if (!buf_ || pos >= len_ || n == 0) return;
  n = std::min(n, len_ - pos);
  std::string taken(buf_ + pos, n);
  RawErase(pos, n);
  Record({MemoHistory::Change::Kind::Erase, pos, 0, 0, std::move(taken)});
}

void MemoText::Rotate(size_t first, size_t middle, size_t last) {
  if (!buf_ || first >= middle || middle >= last || last > len_) return;
  RawRotate(first, middle, last);
  Record({MemoHistory::Change::Kind::Rotate, first, middle, last, {}});
}

void MemoText::Apply(const MemoHistory::Change& c, bool reverse) {
  using Kind = MemoHistory::Change::Kind;
  switch (c.kind) {
    case Kind::Insert:
      if (reverse) RawErase(c.pos, c.bytes.size());
      else RawInsert(c.pos, c.bytes);
      break;
    case Kind::Erase:
      if (reverse) RawInsert(c.pos, c.bytes);
      else RawErase(c.pos, c.bytes.size());
      break;
    case Kind::Rotate:
      // After the forward swap the second part stands first, so its length gives the new middle:
      // for 0, 2, 5 the way back is 0, 3, 5.
      if (reverse) RawRotate(c.pos, c.pos + (c.last - c.middle), c.last);
      else RawRotate(c.pos, c.middle, c.last);
      break;
  }
}

// ---- History ---------------------------------------------------------------------------

void MemoText::Record(MemoHistory::Change c) {
  if (!in_step_) {
    // A change outside Begin/Commit is a step of its own.
    Begin(MemoMarks{});
    open_.changes.push_back(std::move(c));
    Commit(MemoMarks{});
    return;
  }
  if (open_.run != MemoRun::None && !open_.changes.empty()) {
    MemoHistory::Change& last = open_.changes.back();
    using Kind = MemoHistory::Change::Kind;
    if (c.kind == Kind::Insert && last.kind == Kind::Insert && c.pos == last.pos + last.bytes.size()) {
      last.bytes += c.bytes;  // a run of typed characters is one insertion
      return;
    }
  }
  open_.changes.push_back(std::move(c));
}

void MemoText::Begin(const MemoMarks& before, MemoRun run, bool join) {
  if (in_step_) return;
  in_step_ = true;
  joined_ = false;
  if (run != MemoRun::None && join && !history_.undo.empty() && history_.redo.empty() &&
      history_.undo.back().run == run &&
      history_.undo.back().after == before) {
    open_ = std::move(history_.undo.back());
    // The step leaves the list to grow, so its size comes off now; Commit adds the new size.
    history_.undo_bytes -= open_.Bytes();
    history_.undo.pop_back();
    joined_ = true;
    return;
  }
  open_ = {};
  open_.before = before;
  open_.run = run;
}

void MemoText::Commit(const MemoMarks& after) {
  if (!in_step_) return;
  in_step_ = false;
  if (open_.changes.empty() && !joined_) return;
  open_.after = after;
  history_.undo_bytes += open_.Bytes();
  history_.undo.push_back(std::move(open_));
  open_ = {};
  history_.redo.clear();
  Trim();
}

void MemoText::Trim() {
  // With 201 steps over kMaxUndoBytes one goes, and the loop stops at 200 even if the rest are
  // still too large.
  while (history_.undo.size() > kMinUndoSteps &&
         (history_.undo.size() > kMaxUndoSteps || history_.undo_bytes > kMaxUndoBytes)) {
    history_.undo_bytes -= history_.undo.front().Bytes();
    history_.undo.pop_front();
  }
}

bool MemoText::Undo(MemoMarks& marks) {
  if (history_.undo.empty() || in_step_) return false;
  MemoHistory::Step step = std::move(history_.undo.back());
  history_.undo.pop_back();
  history_.undo_bytes -= step.Bytes();
  // Positions in a later change count on the earlier ones being in place, so undo runs from the
  // last to the first.
  for (auto it = step.changes.rbegin(); it != step.changes.rend(); ++it) Apply(*it, true);
  marks = step.before;
  step.run = MemoRun::None;  // typing after an undo starts a step of its own
  history_.redo.push_back(std::move(step));
  return true;
}

bool MemoText::Redo(MemoMarks& marks) {
  if (history_.redo.empty() || in_step_) return false;
  MemoHistory::Step step = std::move(history_.redo.back());
  history_.redo.pop_back();
  for (const auto& c : step.changes) Apply(c, false);
  marks = step.after;
  history_.undo_bytes += step.Bytes();
  // Not through Commit, which would clear the redo steps still waiting.
  history_.undo.push_back(std::move(step));
  return true;
}

size_t MemoText::HistoryBytes() const {
  size_t n = history_.undo_bytes;
  for (const auto& s : history_.redo) n += s.Bytes();
  return n;
}

MemoHistory MemoText::TakeHistory() {
  MemoHistory h = std::move(history_);
  // undo_bytes keeps its value through the move, so the history has to be reset to match the
  // emptied lists.
  history_ = {};
  return h;
}

}  // namespace kelp
