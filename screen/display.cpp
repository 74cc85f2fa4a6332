/*
 * Keeps a copy of the last grid shown and sends a writer just the cells that differ from it.
 * DisplayBuffer chooses the visible rows, or a message when the terminal is too small, and drives
 * the writer in the order clear, cells or text, cursor, flush. AnsiWriter is one such writer: it
 * collects escape sequences in a string until Take, and tracks the terminal's position and
 * attribute to leave out needless ones.
 */
#include "screen/display.h"

#include <algorithm>

#include "common/cp437.h"

namespace kelp {

std::string TooSmallMessage(int rows, int cols, int need_rows) {
  return "This terminal has " + std::to_string(cols) + " x " + std::to_string(rows) + " cells; KELP needs at least " +
         std::to_string(kScreenCols) + " x " + std::to_string(need_rows) + ". Please make it larger.";
}

// Fills lines greedily at spaces. With width 10, "to abcdefghijkl x" gives "to", "abcdefghij" and
// "kl x": the remainder of a cut word starts a line that later words may join.
std::vector<std::string> WrapText(std::string_view text, int width) {
  std::vector<std::string> lines;
  // A width of 0 would make the cutting loop below remove nothing and never end.
  if (width < 1) width = 1;
  const auto w = static_cast<size_t>(width);
  std::string line;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t end = text.find(' ', i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(i, end - i);
    i = end;
    if (word.empty()) break;
    if (!line.empty() && line.size() + 1 + word.size() > w) {
      lines.push_back(line);
      line.clear();
    }
    while (word.size() > w) {  // a word longer than the line is cut
      if (!line.empty()) lines.push_back(line), line.clear();
      lines.emplace_back(word.substr(0, w));
      word.remove_prefix(w);
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// ---- AnsiWriter ----------------------------------------------------------------------

std::string AnsiWriter::Sgr(uint8_t attr, bool blink) {
  int fg = DosToAnsiColour(attr & 0x0F);
  int bg = (attr >> 4) & 0x0F;
  // With blink on, the top background bit blinks; otherwise it selects a bright background. 0x8F
  // gives ESC [0;5;97;40m with blink and ESC [0;97;100m without.
  bool blinking = blink && (bg & 8);
  if (blink) bg &= 7;
  bg = DosToAnsiColour(bg);
  std::string s = "\033[0";
  if (blinking) s += ";5";
  s += fg < 8 ? ";3" + std::to_string(fg) : ";9" + std::to_string(fg - 8);
  s += bg < 8 ? ";4" + std::to_string(bg) : ";10" + std::to_string(bg - 8);
  return s + "m";
}

void AnsiWriter::MoveTo(int row, int col) {
  // A position of -1 means unknown and matches no cell, so the next call sends a full move.
  if (row == row_ && col == col_) return;
  out_ += "\033[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
  row_ = row;
  col_ = col;
}

void AnsiWriter::Clear() {
  out_ += "\033[0m\033[2J";
  // No attribute equals -1, so the next PutCell sends its colours even if they match the last ones
  // used.
  attr_ = -1;
  row_ = col_ = -1;
}

void AnsiWriter::PutCell(int row, int col, const Cell& cell, bool blink) {
  MoveTo(row, col);
  if (cell.attr != attr_ || blink != blink_) {
    out_ += Sgr(cell.attr, blink);
    attr_ = cell.attr;
    blink_ = blink;
  }
  if (utf8_) AppendUtf8(out_, cell.ch == 0 ? U' ' : Cp437ToUnicode(cell.ch));
  else out_ += Cp437ToAscii(cell.ch);
  // At the last column the terminal's cursor waits to wrap: position anew.
  col_ = col + 1 >= kScreenCols ? -1 : col + 1;
}

void AnsiWriter::PutText(int row, int col, std::string_view text) {
  MoveTo(row, col);
  if (attr_ != -1) out_ += "\033[0m";
  attr_ = -1;
  out_ += text;
  col_ = -1;
}

void AnsiWriter::SetCursor(int row, int col, CursorShape shape) {
  if (shape == CursorShape::Hidden) {
    out_ += "\033[?25l";
    return;
  }
  MoveTo(row, col);
  out_ += shape == CursorShape::Block ? "\033[2 q\033[?25h" : "\033[4 q\033[?25h";
}

std::string AnsiWriter::Take() {
  std::string s;
  // Empties the buffer but keeps the tracked position and attribute, so the pieces must reach the
  // terminal in the order taken.
  s.swap(out_);
  return s;
}

// ---- DisplayBuffer -------------------------------------------------------------------

void DisplayBuffer::SetTerminalSize(int rows, int cols) {
  if (rows == term_rows_ && cols == term_cols_) return;
  term_rows_ = rows;
  term_cols_ = cols;
  // A changed size makes the next Present redraw everything, including the message with the old
  // numbers.
  valid_ = false;
}

void DisplayBuffer::Present(const Grid& grid, DisplayWriter& out) {
  const int need = RowsNeeded(grid.Rows());
  if (term_rows_ < need || term_cols_ < grid.Cols()) {
    // Written afresh every time the size changed, so that it never shows
    // an old size or cells of the frame before.
    if (!too_small_ || !valid_) {
      out.Clear();
      std::vector<std::string> lines = WrapText(TooSmallMessage(term_rows_, term_cols_, need), term_cols_);
      for (int r = 0; r < static_cast<int>(lines.size()) && r < term_rows_; ++r) out.PutText(r, 0, lines[r]);
      out.SetCursor(0, 0, CursorShape::Hidden);
      out.Flush();
    }
    too_small_ = true;
    valid_ = true;
    view_top_ = 1;
    return;
  }
  int top = 1;
  if (term_rows_ < grid.Rows()) {
    top = grid.Rows() - term_rows_ + 1;  // 2 for 25 rows on 24
    // By default the bottom rows show. A requested view_top is limited so that no row past the
    // grid is shown; without one, a visible cursor above the view brings back the top. With 25
    // rows on 24 and the cursor in row 1, rows 1 to 24 show.
    if (grid.view_top >= 1) top = std::min(grid.view_top, top);
    else if (grid.cursor_shape != CursorShape::Hidden && grid.cursor_row < top) top = 1;
  }
  // Comparing cells works only if shown_ still matches the terminal in size, position and blink
  // mode; the message overwrites the screen without updating shown_.
  bool full = !valid_ || too_small_ || shown_.Rows() != grid.Rows() || shown_.blink != grid.blink || top != view_top_;
  if (full) out.Clear();
  const int rows = std::min(grid.Rows() - top + 1, term_rows_);
  for (int r = 0; r < rows; ++r)
    for (int c = 1; c <= grid.Cols(); ++c) {
      const Cell& cell = grid.At(top + r, c);
      if (!full && shown_.At(top + r, c) == cell) continue;
      out.PutCell(r, c - 1, cell, grid.blink);
    }
  int cursor_row = grid.cursor_row - top;
  CursorShape shape = grid.cursor_shape;
  // A cursor in a row cut from the view is hidden instead of appearing in a wrong row.
  if (cursor_row < 0 || cursor_row >= rows) shape = CursorShape::Hidden;
  out.SetCursor(std::max(0, cursor_row), grid.cursor_col - 1, shape);
  out.Flush();
  // Also keeps the blink mode and size for the next comparison.
  shown_ = grid;
  valid_ = true;
  too_small_ = false;
  view_top_ = top;
}

}  // namespace kelp
