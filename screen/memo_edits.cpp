// The memo editor's edits: typing, pasting, the deletions, undo and redo,
// the block commands, and the position and snapshot a caller keeps.
#include <algorithm>
#include <cstring>

#include "screen/memo_editor.h"

namespace kelp {

namespace {

bool IsBlank(uint8_t c) { return c == ' ' || c == '\t'; }

// A mark after `n` bytes at `pos` are erased.
size_t Adjusted(size_t mark, size_t pos, size_t n) {
  // With 5 bytes erased at 10, a mark at 10 stays, one at 12 falls back to 10, and one at 20
  // becomes 15.
  if (mark <= pos) return mark;
  return mark >= pos + n ? mark - n : pos;
}

}  // namespace

// ---- Edits ----------------------------------------------------------------------------------

void MemoEditor::Begin(MemoRun run, bool join) { text_.Begin(marks_, run, join); }

// Begin was given the marks as they stood before the edit, and this passes them as they stand
// after it. Block marks and cursor must therefore be up to date before the call.
void MemoEditor::Commit() {
  text_.Commit(marks_);
  goal_col_ = MemoText::npos;
}

void MemoEditor::AfterInsert(size_t pos, size_t n) {
  // Only marks strictly behind the insertion move. With a block from 5 to 9, two bytes put in at 5
  // join it (5 to 11), while two put in at 9 stay outside. The cursor is left to the caller.
  if (marks_.block_begin > pos) marks_.block_begin += n;
  if (marks_.block_end > pos) marks_.block_end += n;
}

void MemoEditor::EraseStep(size_t pos, size_t n) {
  Begin();
  // The range must lie inside the text; the callers see to that and to n being above 0.
  text_.Erase(pos, n);
  AfterErase(pos, n);
  Commit();
}

void MemoEditor::AfterErase(size_t pos, size_t n) {
  marks_.block_begin = Adjusted(marks_.block_begin, pos, n);
  marks_.block_end = Adjusted(marks_.block_end, pos, n);
  marks_.cursor = Adjusted(marks_.cursor, pos, n);
}

bool MemoEditor::TypeChar(uint8_t c, bool join) {
  if (!Editable()) return false;
  size_t cur = marks_.cursor;
  // At a line end the character is inserted even in overwrite mode, so typing never eats a line
  // break.
  bool over = !insert_ && cur < text_.LineEnd(cur);
  // Overwriting needs no room, but a text handed in longer than the limit
  // may not grow back after the character it lost.
  if (over ? text_.length() > text_.MaxLength() : text_.Room() == 0) return Refuse();
  char ch = static_cast<char>(c);
  Begin(MemoRun::Typing, join);
  // Erase and insert share one Begin and Commit, so a single undo brings the overwritten character
  // back.
  if (over) {
    text_.Erase(cur, 1);
    AfterErase(cur, 1);
  }
  text_.Insert(cur, std::string_view(&ch, 1));
  AfterInsert(cur, 1);
  marks_.cursor = cur + 1;
  Commit();
  return true;
}

bool MemoEditor::InsertBytes(std::string_view bytes, MemoRun run, bool join) {
  if (!Editable()) return false;
  // Checked before Begin, so a refusal leaves neither a changed byte nor an empty undo step.
  if (bytes.size() > text_.Room()) return Refuse();
  size_t cur = marks_.cursor;
  Begin(run, join);
  text_.Insert(cur, bytes);
  AfterInsert(cur, bytes.size());
  marks_.cursor = cur + bytes.size();
  Commit();
  return true;
}

bool MemoEditor::InsertPaste(std::string_view text) { return PastePart(text, false); }

bool MemoEditor::PastePart(std::string_view text, bool join) {
  if (!Editable()) return false;
  // Line ends of any kind become CR LF; tabs stay; other control characters
  // are dropped, so nothing pasted acts as a key.  A paste that cannot fit
  // is refused before it is converted any further.
  const size_t room = text_.Room();
  scratch_.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    // Taken as unsigned, since bytes from 0x80 up could otherwise be negative and fail the test
    // against 0x20.
    auto c = static_cast<uint8_t>(text[i]);
    if (c == '\r' || c == '\n') {
      // Skips the LF of a CR LF pair, which would otherwise count as a second line end.
      // "a\nb\r\nc\rd" comes out with three breaks.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      scratch_ += "\r\n";
    } else if (c == '\t' || c >= 0x20) {
      scratch_ += static_cast<char>(c);
    }
    // Testing inside the loop keeps scratch_ within two bytes of the room, however long the pasted
    // text is.
    if (scratch_.size() > room) {
      scratch_.clear();
      // The pieces of this paste that came before go too: never half a
      // paste.  They stay redoable, in case they were a paste of their own.
      if (join && text_.Undo(marks_)) MoveTo(marks_.cursor);
      return Refuse();
    }
  }
  // Nothing printable was left, which counts as success without an undo step. Dispatch then keeps
  // the paste run open for the next piece.
  if (scratch_.empty()) return true;
  bool ok = InsertBytes(scratch_, MemoRun::Paste, join);
  scratch_.clear();
  return ok;
}

void MemoEditor::Backspace() {
  if (!Editable()) return;
  size_t cur = marks_.cursor;
  if (cur == 0) return;
  size_t start = text_.LineStart(cur);
  // At a line start this reaches back to the end of the line before, so the whole break goes. In
  // "ab\r\ncd" with the cursor at 4, from is 2 and two bytes are erased; elsewhere it is one byte.
  size_t from = cur == start ? text_.LineEnd(text_.LineStart(cur - 1)) : cur - 1;
  EraseStep(from, cur - from);
}

void MemoEditor::DeleteChar() {
  if (!Editable()) return;
  size_t cur = marks_.cursor;
  if (cur >= text_.length()) return;
  size_t n = cur == text_.LineEnd(cur) ? text_.LineBreakLength(cur) : 1;
  EraseStep(cur, n);
}

void MemoEditor::DeleteLine() {
  if (!Editable()) return;
  size_t start = text_.LineStart(marks_.cursor);
  size_t next = text_.NextLineStart(marks_.cursor);
  // The last line has no following start, so it is erased up to the end of the text and the break
  // before it stays. If that line is empty there is nothing to do.
  size_t end = next == MemoText::npos ? text_.length() : next;
  if (end == start) return;
  EraseStep(start, end - start);
}

void MemoEditor::DeleteWordRight() {
  if (!Editable()) return;
  size_t cur = marks_.cursor, end = text_.LineEnd(cur), p = cur;
  if (cur == end) {
    p = cur + text_.LineBreakLength(cur);
  } else {
    // A run of word characters goes, or one other character, or neither if the cursor is on a
    // blank; the blanks behind it follow. "foo  bar" loses five bytes from its start. Both loops
    // stop at the line end, so only the case above joins lines.
    if (IsMemoWordChar(text_.At(p))) {
      while (p < end && IsMemoWordChar(text_.At(p))) ++p;
    } else if (!IsBlank(text_.At(p))) {
      ++p;
    }
    while (p < end && IsBlank(text_.At(p))) ++p;
  }
  if (p == cur) return;
  EraseStep(cur, p - cur);
}

void MemoEditor::DeleteToLineEnd() {
  if (!Editable()) return;
  size_t cur = marks_.cursor, end = text_.LineEnd(cur);
  if (end == cur) return;
  EraseStep(cur, end - cur);
}

bool MemoEditor::InsertText(size_t pos, std::string_view bytes) {
  // Editable is not asked, because the caller's own changes must also work in read-only mode.
  if (!text_.data() || pos > text_.length() || bytes.size() > text_.Room()) return false;
  Begin();
  text_.Insert(pos, bytes);
  AfterInsert(pos, bytes.size());
  // A cursor exactly at pos stays in front of the new bytes, unlike after typing.
  if (marks_.cursor > pos) marks_.cursor += bytes.size();
  Commit();
  // The bytes go in unconverted and can form a new CR LF around the cursor, so it is normalized
  // once more.
  MoveTo(marks_.cursor);
  KeepCursorVisible();
  return true;
}

void MemoEditor::EraseText(size_t pos, size_t n) {
  if (!text_.data() || pos >= text_.length() || n == 0) return;
  // Cutting n by the remaining length avoids forming pos + n, which could overflow for a huge n.
  n = std::min(n, text_.length() - pos);
  EraseStep(pos, n);
  MoveTo(marks_.cursor);
  KeepCursorVisible();
}

bool MemoEditor::Undo() {
  if (!Editable()) return false;
  if (!text_.Undo(marks_)) return Refuse();
  // The marks come back from the history; going through MoveTo also drops the goal column, which
  // belonged to the text before the undo.
  MoveTo(marks_.cursor);
  return true;
}

bool MemoEditor::Redo() {
  if (!Editable()) return false;
  if (!text_.Redo(marks_)) return Refuse();
  MoveTo(marks_.cursor);
  return true;
}

// ---- Blocks -----------------------------------------------------------------------------------

void MemoEditor::BlockCopy() {
  if (!Editable()) return;
  if (!BlockShown()) {
    Refuse();
    return;
  }
  size_t n = marks_.block_end - marks_.block_begin, cur = marks_.cursor;
  if (n > text_.Room()) {
    Refuse();
    return;
  }
  // Copied out first, because the block lies in the same buffer that the insertion shifts.
  scratch_.assign(text_.data() + marks_.block_begin, n);
  Begin();
  text_.Insert(cur, scratch_);
  // The marks go to the copy and the cursor stays in front of it. Copying 2 to 5 with the cursor
  // at 10 leaves 10 to 13 marked.
  marks_.block_begin = cur;
  marks_.block_end = cur + n;
  Commit();
  scratch_.clear();
}

void MemoEditor::BlockMove() {
  if (!Editable()) return;
  size_t bb = marks_.block_begin, be = marks_.block_end, cur = marks_.cursor;
  if (!BlockShown() || (cur > bb && cur < be)) {
    Refuse();
    return;
  }
  // At either edge the block already is where it would go, so there is neither a bell nor an undo
  // step.
  if (cur == bb || cur == be) return;
  size_t n = be - bb;
  Begin();
  // Rotate exchanges two neighbouring ranges in place, so a move needs no free room. In "abcdef",
  // moving "de" to 1 gives "adebcf" with the block at 1; moving "bc" to 5 gives the same text with
  // the block at 5 - 2 = 3.
  if (cur < bb) {
    text_.Rotate(cur, bb, be);
    marks_.block_begin = cur;
  } else {
    text_.Rotate(bb, be, cur);
    marks_.block_begin = cur - n;
  }
  marks_.block_end = marks_.block_begin + n;
  marks_.cursor = marks_.block_begin;
  Commit();
}

void MemoEditor::BlockDelete() {
  if (!Editable()) return;
  if (!BlockShown()) {
    Refuse();
    return;
  }
  size_t bb = marks_.block_begin, n = marks_.block_end - bb;
  Begin();
  text_.Erase(bb, n);
  AfterErase(bb, n);
  marks_.block_begin = marks_.block_end = bb;
  Commit();
}

// ---- Position ---------------------------------------------------------------------------------

MemoPosition MemoEditor::Position() const { return {marks_, top_line_, left_col_, insert_}; }

void MemoEditor::SetPosition(const MemoPosition& p) {
  size_t len = text_.length();
  marks_ = p.marks;
  // The position may come from a longer text, so the marks are cut to the present length. A block
  // cut to nothing is no longer valid.
  marks_.cursor = text_.Normalize(std::min(marks_.cursor, len));
  marks_.block_begin = std::min(marks_.block_begin, len);
  marks_.block_end = std::min(marks_.block_end, len);
  top_line_ = p.top_line;
  left_col_ = p.left_col;
  insert_ = p.insert;
  goal_col_ = MemoText::npos;
  KeepCursorVisible();
}

MemoSnapshot MemoEditor::Save() {
  MemoSnapshot s;
  s.text.assign(text_.data() ? text_.data() : "", text_.length());
  s.position = Position();
  s.history = text_.TakeHistory();
  s.modified = Modified();
  return s;
}

void MemoEditor::Restore(MemoSnapshot s) {
  char* buf = text_.data();
  size_t cap = text_.capacity();
  if (!buf || cap == 0) return;
  // One byte is held back for the end mark, so a buffer of 100 takes at most 99 bytes of text.
  size_t n = std::min(s.text.size(), cap - 1);
  std::memcpy(buf, s.text.data(), n);
  // Open takes the text already lying in the buffer, so the copy comes first. History and position
  // follow, since opening starts with an empty history and SetPosition cuts the marks to the new
  // length.
  text_.Open(buf, cap, n);
  text_.PutHistory(std::move(s.history));
  SetPosition(s.position);
  // A text that was modified when saved gets a version of all ones, so Modified() stays true as
  // long as the text's own version differs from that.
  saved_version_ = s.modified ? ~uint64_t{0} : text_.Version();
}

}  // namespace kelp
