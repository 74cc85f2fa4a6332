// The memo editor's view (drawing, columns, the status hook), find, the
// block files and the help window.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "screen/lineedit.h"
#include "screen/memo_editor.h"
#include "screen/widgets.h"

namespace kelp {

namespace {

// The length test comes first, so an empty range is never handed to memchr. A stretch without tabs
// has columns equal to byte offsets, which lets the callers skip the walk.
bool HasTab(const char* p, size_t n) { return n > 0 && std::memchr(p, '\t', n) != nullptr; }

// Cells from col to the next multiple of 8: 8 at column 0, 3 at column 5, and 8 again at column 8,
// so it is never zero.
size_t TabWidth(size_t col) { return 8 - col % 8; }

// Reads a whole file of at most `limit` bytes; false when it cannot be read
// or is larger (too_large then says so).
bool ReadSmallFile(const std::string& path, size_t limit, std::string& out, bool& too_large) {
  too_large = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    // Tested on the bytes read so far, not on st_size: exactly limit bytes pass, one more fails.
    // out then still holds the part already read, so callers must go by the result.
    if (out.size() + static_cast<size_t>(n) > limit) {
      too_large = true;
      ::close(fd);
      return false;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// Writes the bytes as a new file beside `path` and renames it into place, so
// that a failed write never leaves the old file shorter.
bool WriteFileReplacing(const std::string& path, std::string_view bytes) {
  // In the same directory, so that rename stays within one file system and can replace the old
  // file in one step.
  std::string tmp = path + ".XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return false;
  struct stat st;
  // mkstemp creates the file for its owner alone. The mode of the old file is carried over, or
  // 0644 is set for a new one.
  fchmod(fd, stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
  size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write at close, so this is checked before the rename puts
  // the new file in place.
  if (::close(fd) != 0) ok = false;
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace

// ---- Columns ---------------------------------------------------------------------------

size_t MemoEditor::VisualColumn(size_t pos) const {
  size_t start = text_.LineStart(pos);
  const char* p = text_.data() + start;
  if (!HasTab(p, pos - start)) return pos - start;
  size_t col = 0;
  // The width of a tab depends on the column reached so far, hence the walk from the line start:
  // in "a\tb" the b is at 1 + 7 = 8.
  for (size_t i = start; i < pos; ++i) col += text_.At(i) == '\t' ? TabWidth(col) : 1;
  return col;
}

// Goes the other way from VisualColumn; start must be a line start, as tab widths are counted from
// there. A column past the end gives the line end, and one inside a tab gives the tab: in "a\tb"
// column 5 stops at the tab, since 1 + 7 > 5, and column 8 reaches the b.
size_t MemoEditor::PosAtColumn(size_t start, size_t column) const {
  size_t end = text_.LineEnd(start);
  if (!HasTab(text_.data() + start, end - start)) return start + std::min(column, end - start);
  size_t col = 0, p = start;
  while (p < end) {
    size_t w = text_.At(p) == '\t' ? TabWidth(col) : 1;
    if (col + w > column) break;
    col += w;
    ++p;
  }
  return p;
}

void MemoEditor::KeepCursorVisible() {
  size_t line = text_.LineOf(marks_.cursor);
  size_t h = static_cast<size_t>(height_), w = static_cast<size_t>(width_);
  if (line < top_line_) top_line_ = line;
  else if (line >= top_line_ + h) top_line_ = line - h + 1;
  size_t col = VisualColumn(marks_.cursor);
  // Leaving on the left puts the cursor mid-window, leaving on the right puts it in the last
  // column: with width 80 and left_col_ 150, going to column 100 gives 60, and going to column 30
  // gives 0.
  if (col < left_col_) left_col_ = col < w ? 0 : col - w / 2;
  else if (col >= left_col_ + w) left_col_ = col - w + 1;
}

// ---- Status ----------------------------------------------------------------------------

MemoStatus MemoEditor::Status() const {
  MemoStatus s;
  s.line = text_.LineOf(marks_.cursor) + 1;
  s.column = VisualColumn(marks_.cursor) + 1;
  s.fill = text_.FillPercent();
  s.insert = insert_;
  s.modified = Modified();
  s.prefix = prefix_ == Prefix::K ? 'K' : prefix_ == Prefix::Q ? 'Q' : 0;
  return s;
}

void MemoEditor::ReportStatus(bool always) {
  if (!on_status) return;
  MemoStatus s = Status();
  if (always || !have_reported_ || !(s == reported_)) {
    // Stored before the call, so that a hook which leads back here with the same status is not
    // called again, unless always is set.
    reported_ = s;
    have_reported_ = true;
    on_status(s);
  }
}

// ---- Drawing ---------------------------------------------------------------------------

void MemoEditor::DrawRow(int row, size_t pos, bool has_line) {
  if (!has_line) {
    screen_.Fill(row, left_, 1, width_, ' ', attr_);
    return;
  }
  const size_t end = text_.LineEnd(pos);
  const size_t left = left_col_, right = left_col_ + static_cast<size_t>(width_);
  const bool block = BlockShown();
  const size_t bb = marks_.block_begin, be = marks_.block_end;
  const size_t fb = found_pos_, fe = found_pos_ + found_len_;
  size_t p = pos, col = 0;
  // Without tabs the first visible character is found by arithmetic; a line that ends left of the
  // window yields no characters, and the fill at the end clears the row.
  if (!HasTab(text_.data() + pos, end - pos)) {
    p = pos + std::min(left, end - pos);
    col = p - pos;
  } else {
    while (p < end) {
      size_t w = text_.At(p) == '\t' ? TabWidth(col) : 1;
      if (col + w > left) break;
      col += w;
      ++p;
    }
  }
  int c = left_;
  for (; p < end && col < right; ++p) {
    uint8_t ch = text_.At(p);
    size_t w = ch == '\t' ? TabWidth(col) : 1;
    bool lit = (block && p >= bb && p < be) || (p >= fb && p < fe);
    uint8_t a = lit ? highlight_ : attr_;
    for (size_t k = 0; k < w; ++k, ++col) {
      // With left_col_ 4 a tab at column 0 skips cells 0 to 3 and draws four blanks; the right
      // edge cuts a tab in the same way.
      if (col < left || col >= right) continue;
      screen_.PutChar(row, c++, ch == '\t' ? ' ' : ch, a);
    }
  }
  if (c < left_ + width_) screen_.Fill(row, c, 1, left_ + width_ - c, ' ', attr_);
}

void MemoEditor::Draw() {
  if (!text_.data()) {
    screen_.Fill(top_, left_, height_, width_, ' ', attr_);
    return;
  }
  size_t pos = text_.StartOfLine(top_line_);
  bool has_line = true;
  for (int r = 0; r < height_; ++r) {
    DrawRow(top_ + r, pos, has_line);
    if (!has_line) continue;
    size_t next = text_.NextLineStart(pos);
    if (next == MemoText::npos) has_line = false;
    else pos = next;
  }
  size_t line = text_.LineOf(marks_.cursor);
  size_t col = VisualColumn(marks_.cursor);
  // Draw does not scroll: the subtraction lands in the window only if top_line_ and left_col_
  // already cover the cursor, which KeepCursorVisible sees to.
  screen_.GotoXY(top_ + static_cast<int>(line - top_line_), left_ + static_cast<int>(col - left_col_));
  screen_.SetCursorShape(insert_ ? CursorShape::Underline : CursorShape::Block);
}

// ---- Find ------------------------------------------------------------------------------

bool MemoEditor::Find(const MemoFind& find) {
  const size_t m = find.text.size(), len = text_.length();
  if (m == 0 || !text_.data()) return false;
  // The search runs from the cursor to the end without wrapping. As the cursor is then sent behind
  // the match, a repeat looks for the next one that does not overlap: "aa" in "aaa" is found once.
  const char* begin = text_.data() + marks_.cursor;
  const char* end = text_.data() + len;
  const char* hit;
  if (find.ignore_case) {
    hit = std::search(begin, end, find.text.begin(), find.text.end(), [](char a, char b) {
      return LowerChar(static_cast<uint8_t>(a)) == LowerChar(static_cast<uint8_t>(b));
    });
  } else {
    hit = std::search(begin, end, find.text.begin(), find.text.end());
  }
  if (hit == end) return false;
  found_pos_ = static_cast<size_t>(hit - text_.data());
  found_len_ = m;
  MoveTo(found_pos_ + m);
  KeepCursorVisible();
  return true;
}

void MemoEditor::FindCommand(bool ask) {
  if (ask || !have_find_) {
    // The prompt edits a copy, so cancelling or leaving the text empty keeps the last search for a
    // repeat.
    MemoFind f = last_find_;
    bool ok;
    if (find_prompt) {
      ok = find_prompt(f);
    } else {
      // The default prompt: Tab switches between any case and exact case.
      LineEditOptions o;
      o.max_length = 79;
      o.history = &NamedHistory("memo find");
      o.exit_keys = {kKeyTab};
      for (;;) {
        EditResult r = PromptLine(screen_, f.ignore_case ? " FIND " : " FIND (exact case) ", " Search : ", f.text, 40,
                                  o, palette);
        // Taken over before the key is looked at, so text typed before Tab is still there when the
        // prompt opens again.
        f.text = r.text;
        if (r.key == kKeyTab) {
          f.ignore_case = !f.ignore_case;
          continue;
        }
        ok = r.Entered();
        break;
      }
    }
    if (!ok || f.text.empty()) return;
    last_find_ = f;
    have_find_ = true;
  }
  if (!Find(last_find_)) {
    Refuse();
    Message("Search text not found");
  }
}

void MemoEditor::Message(std::string_view text) {
  Draw();
  ShowMessage(screen_, std::string(" ") + std::string(text) + " ", palette);
}

// ---- Block files -------------------------------------------------------------------------

bool MemoEditor::AskBlockFile(MemoFileOp op, const char* title, std::string& path) {
  path = block_file_;
  bool ok;
  if (file_prompt) {
    ok = file_prompt(op, path);
  } else {
    LineEditOptions o;
    o.max_length = 255;
    o.history = &NamedHistory("memo block file");
    EditResult r = PromptLine(screen_, title, " Filename : ", path, 40, o, palette);
    path = r.text;
    ok = r.Entered();
  }
  if (!ok || path.empty()) return false;
  // Kept once accepted and offered next time, to reading and writing alike.
  block_file_ = path;
  return true;
}

void MemoEditor::BlockRead() {
  if (!Editable()) return;
  std::string path;
  if (!AskBlockFile(MemoFileOp::ReadBlock, " Read Block ", path)) return;
  std::string bytes;
  bool too_large;
  // One byte more than the room: a file's end mark is not part of its text.
  if (!ReadSmallFile(path, text_.Room() + 1, bytes, too_large)) {
    Refuse();
    Message(too_large ? "Not enough room for " + path : "Cannot read " + path);
    return;
  }
  if (!bytes.empty() && static_cast<uint8_t>(bytes.back()) == kTextEndMark) bytes.pop_back();
  // Needed after the mark is gone: with room for 100, a file of 101 bytes ending in the mark fits,
  // while 101 bytes without one were let through above and stop here.
  if (bytes.size() > text_.Room()) {
    Refuse();
    Message("Not enough room for " + path);
    return;
  }
  if (bytes.empty()) return;
  size_t cur = marks_.cursor;
  Begin();
  text_.Insert(cur, bytes);
  marks_.block_begin = cur;
  marks_.block_end = cur + bytes.size();
  marks_.block_hidden = false;
  Commit();
}

void MemoEditor::BlockWrite() {
  if (!BlockShown()) {
    Refuse();
    return;
  }
  std::string path;
  if (!AskBlockFile(MemoFileOp::WriteBlock, " Write Block ", path)) return;
  // The view points into the buffer, so no copy is made here; the byte at block_end is excluded
  // and no end mark is added.
  if (!WriteFileReplacing(path, text_.View(marks_.block_begin, marks_.block_end - marks_.block_begin))) {
    Refuse();
    Message("Error writing " + path);
  }
}

// ---- Help --------------------------------------------------------------------------------

const std::vector<std::string>& MemoEditor::HelpLines() {
  static const std::vector<std::string> kLines = {
      "Arrows, Ctrl+E X S D     line up/down, left/right",
      "Ctrl+Left/Right, Ctrl+A F  word left/right",
      "Home/End, Ctrl+Q S/D     start/end of line",
      "PgUp/PgDn, Ctrl+R/C      page up/down",
      "Ctrl+Home/End, Ctrl+Q E/X  top/bottom of window",
      "Ctrl+PgUp/PgDn, Ctrl+Q R/C top/bottom of text",
      "Ins, Ctrl+V              insert/overwrite",
      "Del, Ctrl+G / Backspace  delete right / left",
      "Ctrl+Y / Ctrl+T / Ctrl+Q Y  delete line/word/to end",
      "Tab                      spaces to next tab stop",
      "Shift+arrows             mark a block",
      "Ctrl+K B / Ctrl+K K      block begin / end",
      "Ctrl+K C/V/Y/H           copy/move/delete/hide block",
      "Ctrl+K R / Ctrl+K W      read file / write block",
      "Ctrl+Q F / Ctrl+L        find / find next",
      "                         (Tab in the prompt: case)",
      "Ctrl+Z / Alt+Z           undo / redo",
      "Mouse                    click: cursor, wheel: scroll",
      "Esc                      leave",
  };
  return kLines;
}

void MemoEditor::ShowHelp() {
  const auto& lines = HelpLines();
  int width = 0;
  for (const auto& l : lines) width = std::max(width, static_cast<int>(l.size()));
  // Two cells on each side, the frame and a blank, matching left + 2 below.
  width += 4;
  int height = static_cast<int>(lines.size()) + 2;
  // A window of 21 rows on a screen of 25 starts at (25 - 21) / 2 + 1 = 3; a screen smaller than
  // the window still gives 1.
  int top = std::max(1, (screen_.Rows() - height) / 2 + 1);
  int left = std::max(1, (screen_.Cols() - width) / 2 + 1);
  const Palette& p = screen_.PaletteFor(palette);
  Window w(screen_, top, left, height, width, p.body, p.frame, true);
  w.SetTitle(" EDITOR KEYS ", p.title);
  w.SetBottomTitle(" Any Key Continues ", p.title);
  for (size_t i = 0; i < lines.size(); ++i) screen_.Put(top + 1 + static_cast<int>(i), left + 2, lines[i], p.label);
  screen_.SetCursorShape(CursorShape::Hidden);
  screen_.ReadKey();
}

}  // namespace kelp
