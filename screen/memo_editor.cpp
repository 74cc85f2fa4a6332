// The memo editor's keys and moves.  The edits, the block commands and the
// positions are in memo_edits.cpp; drawing, find, the block files and the
// help window in memo_view.cpp.
#include "screen/memo_editor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kelp {

namespace {

// The range test needs the shifted move keys to have consecutive codes; the KeyChar test rules out
// codes in that range that carry a character.
bool IsShiftKey(KeyCode k) { return k >= kKeyShiftUp && k <= kKeyShiftPgDn && KeyChar(k) == 0; }

// The letter of the second key of a Ctrl+K or Ctrl+Q pair: the letter as
// typed (either case) or with Ctrl held.
char PairLetter(KeyCode key) {
  uint8_t c = KeyChar(key);
  // Control codes 1 to 26 map back to letters, so 11 gives 'a' + 10 = 'k'. The comparison with
  // CtrlKey turns down keys that merely share such a code. A result of 0 matches no case in
  // HandlePrefixed and ends in the bell.
  if (c >= 1 && c <= 26 && key == CtrlKey(static_cast<char>('a' + c - 1))) return static_cast<char>('a' + c - 1);
  if (IsCharKey(key)) return LowerChar(c);
  return 0;
}

}  // namespace

std::string MemoStatusText(const MemoStatus& s, bool line_right_aligned) {
  char buf[64];
  unsigned long line = static_cast<unsigned long>(s.line), col = static_cast<unsigned long>(s.column);
  if (line_right_aligned)
    std::snprintf(buf, sizeof buf, " Line: %4lu Column: %3lu Buffer: %3d%% ", line, col, s.fill);
  else
    std::snprintf(buf, sizeof buf, " Line: %-4lu Column: %3lu Buffer: %3d%% ", line, col, s.fill);
  return buf;
}

MemoEditor::MemoEditor(Screen& screen) : screen_(screen) {
  // On a screen of 25 x 80 this gives 23 rows of 78 columns from row 2, column 2; the max keeps a
  // tiny screen from giving a size below 1.
  SetWindow(2, 2, std::max(1, screen.Rows() - 2), std::max(1, screen.Cols() - 2));
}

void MemoEditor::Open(char* buffer, size_t capacity, size_t length) {
  text_.Open(buffer, capacity, length);
  marks_ = {};
  top_line_ = left_col_ = 0;
  goal_col_ = shift_anchor_ = MemoText::npos;
  found_pos_ = found_len_ = 0;
  prefix_ = Prefix::None;
  pending_.clear();
  last_run_ = MemoRun::None;
  // Read after text_.Open, so that a freshly opened text counts as unmodified. Insert mode, the
  // last find and the block file's name are not reset and carry over to the new text.
  saved_version_ = text_.Version();
  have_reported_ = false;
}

void MemoEditor::SetWindow(int top, int left, int height, int width) {
  top_ = top;
  left_ = left;
  // A height of at least 1 keeps height_ - 1 from wrapping when it is added to top_line_ as a
  // size_t. The view is not adjusted here; Run or the next key does that.
  height_ = std::max(1, height);
  width_ = std::max(1, width);
}

void MemoEditor::SetColours(uint8_t text, uint8_t highlight) {
  attr_ = text;
  highlight_ = highlight;
}

// ---- Running ------------------------------------------------------------------------------

int MemoEditor::Run() {
  KeepCursorVisible();  // the window may have changed since the last run
  ReportStatus(true);
  for (;;) {
    // Drawing waits until the queue is empty, so several keys from the translator cost one redraw,
    // and a translator that gives none just leads to the next read. Keys still queued when a code
    // ends Run stay in pending_, and the next Run handles them first.
    if (pending_.empty()) {
      Draw();
      KeyCode key = screen_.ReadKey();
      if (translate_key) {
        std::vector<KeyCode> out;
        translate_key(key, out);
        pending_.insert(pending_.end(), out.begin(), out.end());
      } else {
        pending_.push_back(key);
      }
      continue;
    }
    KeyCode key = pending_.front();
    pending_.erase(pending_.begin());
    int code = kQuit;
    if (HandleKey(key, &code)) {
      Draw();
      return code;
    }
  }
}

// *code is written only when the key ends the editor. Scrolling to the cursor and telling the
// status hook happen here after each key, so the handlers below need only change the state.
bool MemoEditor::HandleKey(KeyCode key, int* code) {
  int dummy;
  bool done = Dispatch(key, code ? code : &dummy);
  KeepCursorVisible();
  ReportStatus(false);
  return done;
}

bool MemoEditor::Refuse() {
  screen_.Bell();
  return false;
}

bool MemoEditor::Editable() {
  // Rings the bell itself, so a caller that gets false simply returns. A second Refuse there would
  // ring twice.
  if (read_only_ || !text_.data()) {
    Refuse();
    return false;
  }
  return true;
}

bool MemoEditor::Dispatch(KeyCode key, int* code) {
  // A hit stays highlighted until the next key, whatever that key is.
  found_len_ = 0;
  const MemoRun last_run = last_run_;
  // Cleared before the key is handled and set again only by a successful paste or typed character.
  // Any other key in between thus ends the run, and the next character starts a new undo step.
  last_run_ = MemoRun::None;
  if (!IsShiftKey(key)) shift_anchor_ = MemoText::npos;
  // The second key of a pair is taken before the table and Esc are looked at, so it cannot end
  // Run. The prefix is cleared first, which means a wrong second key costs one bell and leaves no
  // pair pending.
  if (prefix_ != Prefix::None) {
    Prefix p = prefix_;
    prefix_ = Prefix::None;
    HandlePrefixed(p, key);
    return false;
  }
  // The caller's table comes before the built-in keys, so an entry for Esc or F1 replaces what the
  // editor would do with it.
  for (const MemoKey& k : table_) {
    if (k.key == key) {
      *code = k.code;
      return true;
    }
  }
  const size_t len = text_.length(), cur = marks_.cursor;
  // One line of the old window stays in view: a height of 20 pages by 19. A window of one line
  // still moves by 1.
  const long page = height_ > 1 ? height_ - 1 : 1;
  switch (key) {
    case kKeyEsc: *code = kQuit; return true;
    case kKeyPaste:
      // A paste that came in pieces is one step, and is refused whole.
      if (PastePart(screen_.LastPaste(), last_run == MemoRun::Paste)) last_run_ = MemoRun::Paste;
      return false;
    case kKeyResize: case kKeyNone: case kKeyCtrlPressed: case kKeyCtrlReleased: return false;
    case kKeyMouseLeft: ClickAt(screen_.LastMouse().row, screen_.LastMouse().col); return false;
    case kKeyMouseRight: return false;
    case kKeyWheelUp: Wheel(-3); return false;
    case kKeyWheelDown: Wheel(3); return false;
    case kKeyUp: case kKeyCtrlE: MoveLines(-1); return false;
    case kKeyDown: case kKeyCtrlX: MoveLines(1); return false;
    case kKeyLeft: case kKeyCtrlS: CharLeft(); return false;
    case kKeyRight: case kKeyCtrlD: CharRight(); return false;
    case kKeyHome: MoveTo(text_.LineStart(cur)); return false;
    case kKeyEnd: MoveTo(text_.LineEnd(cur)); return false;
    case kKeyPgUp: case kKeyCtrlR: ScrollLines(-page); return false;
    case kKeyPgDn: case kKeyCtrlC: ScrollLines(page); return false;
    case kKeyCtrlHome: MoveToLine(top_line_); return false;
    case kKeyCtrlEnd: MoveToLine(top_line_ + static_cast<size_t>(height_) - 1); return false;
    case kKeyCtrlPgUp: MoveTo(0); return false;
    case kKeyCtrlPgDn: MoveTo(len); return false;
    case kKeyCtrlLeft: case kKeyCtrlA: WordLeft(); return false;
    case kKeyCtrlRight: case kKeyCtrlF: WordRight(); return false;
    case kKeyIns: case kKeyCtrlV:
      if (Editable()) insert_ = !insert_;
      return false;
    case kKeyDel: case kKeyCtrlG: DeleteChar(); return false;
    case kKeyBackspace: case kKeyCtrlH: Backspace(); return false;
    case kKeyEnter: InsertBytes("\r\n"); return false;
    case kKeyTab: {
      // From visual column 10 this is 8 - 2 = 6 spaces, up to 16; on a multiple of 8 it is a full
      // 8. InsertBytes does not look at insert_, so Tab and Enter push text along in overwrite
      // mode too.
      size_t n = 8 - VisualColumn(cur) % 8;
      InsertBytes(std::string(n, ' '));
      return false;
    }
    case kKeyCtrlY: DeleteLine(); return false;
    case kKeyCtrlT: DeleteWordRight(); return false;
    case kKeyCtrlK: prefix_ = Prefix::K; return false;
    case kKeyCtrlQ: prefix_ = Prefix::Q; return false;
    case kKeyCtrlL: FindCommand(false); return false;
    case kKeyCtrlZ: Undo(); return false;
    case kKeyAltZ: Redo(); return false;
    default: break;
  }
  if (IsShiftKey(key)) {
    ShiftMove(key);
    return false;
  }
  // Tested after the switch, so a help_key that is also one of the editing or move keys above
  // never opens the help.
  if (key == help_key && key != kKeyNone) {
    ShowHelp();
    return false;
  }
  if (IsCharKey(key)) {
    if (TypeChar(KeyChar(key), last_run == MemoRun::Typing)) last_run_ = MemoRun::Typing;
    return false;
  }
  Refuse();
  return false;
}

void MemoEditor::HandlePrefixed(Prefix prefix, KeyCode key) {
  char c = PairLetter(key);
  if (prefix == Prefix::K) {
    switch (c) {
      // Begin and end are set independently and may stand in the wrong order for a while.
      // BlockValid stays false until begin lies before end, and the block commands refuse until
      // then.
      case 'b': marks_.block_begin = marks_.cursor; marks_.block_hidden = false; return;
      case 'k': marks_.block_end = marks_.cursor; marks_.block_hidden = false; return;
      case 'c': BlockCopy(); return;
      case 'v': BlockMove(); return;
      case 'y': BlockDelete(); return;
      case 'h':
        if (BlockValid()) marks_.block_hidden = !marks_.block_hidden;
        else Refuse();
        return;
      case 'r': BlockRead(); return;
      case 'w': BlockWrite(); return;
      default: Refuse(); return;
    }
  }
  switch (c) {
    case 's': MoveTo(text_.LineStart(marks_.cursor)); return;
    case 'd': MoveTo(text_.LineEnd(marks_.cursor)); return;
    case 'e': MoveToLine(top_line_); return;
    case 'x': MoveToLine(top_line_ + static_cast<size_t>(height_) - 1); return;
    case 'r': MoveTo(0); return;
    case 'c': MoveTo(text_.length()); return;
    case 'y': DeleteToLineEnd(); return;
    case 'f': FindCommand(true); return;
    case 'b': if (BlockValid()) MoveTo(marks_.block_begin); else Refuse(); return;
    case 'k': if (BlockValid()) MoveTo(marks_.block_end); else Refuse(); return;
    default: Refuse(); return;
  }
}

// ---- Moves --------------------------------------------------------------------------------

void MemoEditor::SetCursor(size_t pos) {
  MoveTo(pos);
  KeepCursorVisible();
}

void MemoEditor::MoveTo(size_t pos, bool keep_column) {
  // Clamping comes first, so Normalize gets a position inside the text; it then keeps the cursor
  // out of the middle of a CR LF. Moves that don't ask to keep the column drop the goal column.
  marks_.cursor = text_.Normalize(std::min(pos, text_.length()));
  if (!keep_column) goal_col_ = MemoText::npos;
}

void MemoEditor::MoveToLine(size_t line) {
  // StartOfLine stops at the last line.
  if (goal_col_ == MemoText::npos) goal_col_ = VisualColumn(marks_.cursor);
  // The goal is the column where a run of vertical moves began. Going down from column 30 through
  // a short line aims at 30 again on the next long one, which is why MoveTo must keep it here.
  MoveTo(PosAtColumn(text_.StartOfLine(line), goal_col_), true);
}

void MemoEditor::MoveLines(long delta) {
  size_t line = text_.LineOf(marks_.cursor);
  if (delta < 0 && line == 0) return;
  size_t target = delta < 0 ? line - std::min(line, static_cast<size_t>(-delta)) : line + static_cast<size_t>(delta);
  MoveToLine(target);
}

// Scrolls the view by whole lines and takes the cursor along (PgUp, PgDn
// and the wheel).
void MemoEditor::ScrollLines(long delta) {
  size_t count = text_.LineCount();
  size_t line = text_.LineOf(marks_.cursor);
  size_t step = static_cast<size_t>(delta < 0 ? -delta : delta);
  if (delta < 0) {
    top_line_ -= std::min(top_line_, step);
    // View and cursor go by the same step, so the cursor keeps its row in the window unless the
    // top or the bottom of the text cuts one of them short.
    MoveLines(-static_cast<long>(std::min(line, step)));
  } else {
    size_t max_top = count > static_cast<size_t>(height_) ? count - static_cast<size_t>(height_) : 0;
    top_line_ = std::min(top_line_ + step, std::max(max_top, top_line_));
    MoveLines(static_cast<long>(std::min(count - 1 - line, step)));
  }
}

void MemoEditor::CharLeft() {
  if (marks_.cursor > 0) MoveTo(text_.Normalize(marks_.cursor - 1));
}

void MemoEditor::CharRight() {
  size_t cur = marks_.cursor;
  // At a line end the whole break is crossed at once, so the cursor never stops between CR and LF.
  if (cur < text_.length()) MoveTo(cur == text_.LineEnd(cur) ? cur + text_.LineBreakLength(cur) : cur + 1);
}

// The wheel moves the view; the cursor stays where it is while it stays in
// view, else it goes to the nearest line in view.
void MemoEditor::Wheel(long delta) {
  size_t count = text_.LineCount(), h = static_cast<size_t>(height_);
  size_t max_top = count > h ? count - h : 0;
  size_t step = static_cast<size_t>(delta < 0 ? -delta : delta);
  if (delta < 0) top_line_ -= std::min(top_line_, step);
  else top_line_ = std::min(top_line_ + step, std::max(max_top, top_line_));
  size_t line = text_.LineOf(marks_.cursor);
  if (line < top_line_) MoveToLine(top_line_);
  else if (line >= top_line_ + h) MoveToLine(top_line_ + h - 1);
}

void MemoEditor::WordLeft() {
  size_t p = marks_.cursor;
  if (p == 0) return;
  // The first step back lets a cursor at the start of a word reach the word before. In "foo bar",
  // position 4 goes to the blank at 3, then to the 'o' at 2, and on to 0.
  --p;
  while (p > 0 && !IsMemoWordChar(text_.At(p))) --p;
  while (p > 0 && IsMemoWordChar(text_.At(p - 1))) --p;
  MoveTo(p);
}

void MemoEditor::WordRight() {
  size_t p = marks_.cursor, len = text_.length();
  while (p < len && IsMemoWordChar(text_.At(p))) ++p;
  while (p < len && !IsMemoWordChar(text_.At(p))) ++p;
  MoveTo(p);
}

void MemoEditor::ClickAt(int row, int col) {
  // Clicks outside the window are ignored without a bell.
  if (row < top_ || row >= top_ + height_ || col < left_ || col >= left_ + width_) return;
  size_t line = top_line_ + static_cast<size_t>(row - top_);
  // The horizontal scroll is added back: with left_ at 2 and left_col_ at 10, a click on screen
  // column 5 means text column 13.
  MoveTo(PosAtColumn(text_.StartOfLine(line), left_col_ + static_cast<size_t>(col - left_)));
}

void MemoEditor::ShiftMove(KeyCode key) {
  // The anchor is set by the first shifted key and holds until Dispatch sees an unshifted one, so
  // a run of shifted moves stretches a single block.
  if (shift_anchor_ == MemoText::npos) shift_anchor_ = marks_.cursor;
  size_t cur = marks_.cursor;
  long page = height_ > 1 ? height_ - 1 : 1;
  switch (key) {
    case kKeyShiftUp: MoveLines(-1); break;
    case kKeyShiftDown: MoveLines(1); break;
    case kKeyShiftLeft: CharLeft(); break;
    case kKeyShiftRight: CharRight(); break;
    case kKeyShiftHome: MoveTo(text_.LineStart(cur)); break;
    case kKeyShiftEnd: MoveTo(text_.LineEnd(cur)); break;
    case kKeyShiftPgUp: ScrollLines(-page); break;
    case kKeyShiftPgDn: ScrollLines(page); break;
    default: break;
  }
  size_t anchor = shift_anchor_;
  // Ordered by min and max, the block works in both directions: from anchor 10, a cursor at 7
  // marks 7 to 10 and one at 12 marks 10 to 12. Back at the anchor the block is empty, which
  // BlockValid rejects.
  marks_.block_begin = std::min(anchor, marks_.cursor);
  marks_.block_end = std::max(anchor, marks_.cursor);
  marks_.block_hidden = false;
}

}  // namespace kelp
