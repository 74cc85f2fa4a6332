/*
 * Stores the screen as one row-major vector of cells and turns it into text for tests and
 * diagnostics. The setters drop positions outside the grid, whereas At does not check, so the text
 * methods keep their own loops within the limits. Dump builds on RowText and adds the attributes.
 */
#include "screen/grid.h"

#include <cstdio>

#include "common/cp437.h"

namespace kelp {

Grid::Grid(int rows, int cols) : rows_(rows), cols_(cols), cells_(static_cast<size_t>(rows) * cols) {}

// The column count is fixed, so kept cells keep their index. Added rows hold default cells, at
// least one row remains, and a cursor below the new last row moves up to it.
void Grid::Resize(int rows) {
  if (rows < 1) rows = 1;
  cells_.resize(static_cast<size_t>(rows) * cols_);
  rows_ = rows;
  if (cursor_row > rows_) cursor_row = rows_;
}

void Grid::Set(int row, int col, Cell c) {
  if (Inside(row, col)) cells_[Index(row, col)] = c;
}

void Grid::SetChar(int row, int col, uint8_t ch) {
  if (Inside(row, col)) cells_[Index(row, col)].ch = ch;
}

void Grid::SetAttr(int row, int col, uint8_t attr) {
  if (Inside(row, col)) cells_[Index(row, col)].attr = attr;
}

std::string Grid::RowText(int row) const {
  std::string out;
  if (row < 1 || row > rows_) return out;
  for (int c = 1; c <= cols_; ++c) AppendUtf8(out, Cp437ToUnicode(At(row, c).ch));
  return out;
}

std::string Grid::Text() const {
  std::string out;
  for (int r = 1; r <= rows_; ++r) {
    out += RowText(r);
    out += '\n';
  }
  return out;
}

std::string Grid::Dump() const {
  static const char* const kShapes[] = {"hidden", "underline", "block"};
  char buf[96];
  std::snprintf(buf, sizeof buf, "grid %d x %d, cursor %d,%d %s, bit 7 %s\n", rows_, cols_, cursor_row, cursor_col,
                kShapes[static_cast<int>(cursor_shape)], blink ? "blinks" : "bright background");
  std::string out = buf;
  for (int r = 1; r <= rows_; ++r) {
    std::snprintf(buf, sizeof buf, "%2d|", r);
    out += buf + RowText(r) + "|\n";
  }
  out += "attributes:\n";
  for (int r = 1; r <= rows_; ++r) {
    std::snprintf(buf, sizeof buf, "%2d|", r);
    out += buf;
    for (int c = 1; c <= cols_;) {
      // Extends the run while the next column has the same attribute; the end test comes first so
      // that At stays inside the row. Columns 1 to 9 with 07 print as "1-9:07".
      int end = c;
      while (end < cols_ && At(r, end + 1).attr == At(r, c).attr) ++end;
      if (end == c) std::snprintf(buf, sizeof buf, " %d:%02X", c, At(r, c).attr);
      else std::snprintf(buf, sizeof buf, " %d-%d:%02X", c, end, At(r, c).attr);
      out += buf;
      c = end + 1;
    }
    out += '\n';
  }
  return out;
}

}  // namespace kelp
