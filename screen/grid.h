// The cell grid: what text-mode video memory held.  80 columns by 25, 43 or
// 50 rows of (CP437 character, attribute byte); the cursor's position and
// shape; whether attribute bit 7 means blink or a bright background.
// Rows and columns are 1-based: row 1 is the top line, column 80 the last.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelp {

inline constexpr int kScreenCols = 80;

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

enum class CursorShape : uint8_t { Hidden, Underline, Block };

// The ANSI colour (0..15) that shows a DOS colour (0..15): DOS blue (1) is
// ANSI blue (4), DOS brown/yellow (6/14) ANSI yellow (3/11), and so on.
constexpr int DosToAnsiColour(int dos) {
  constexpr int kBase[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kBase[dos & 7] + (dos & 8);
}

class Grid {
 public:
  explicit Grid(int rows = 25, int cols = kScreenCols);

  int Rows() const { return rows_; }
  int Cols() const { return cols_; }
  // Changes the number of rows; the cells of the rows kept stay.
  void Resize(int rows);

  bool Inside(int row, int col) const { return row >= 1 && row <= rows_ && col >= 1 && col <= cols_; }
  const Cell& At(int row, int col) const { return cells_[Index(row, col)]; }
  // Writes are clipped: cells outside the grid are left alone.
  void Set(int row, int col, Cell c);
  void SetChar(int row, int col, uint8_t ch);
  void SetAttr(int row, int col, uint8_t attr);

  int cursor_row = 1, cursor_col = 1;
  CursorShape cursor_shape = CursorShape::Underline;
  bool blink = true;  // attribute bit 7: blink (true) or bright background
  // On a terminal one row short of a 25-row grid: the grid row shown on the
  // terminal's first row (1 or 2); 0 lets the display choose (display.h).
  int view_top = 0;

  // The row as UTF-8 text (characters through the CP437 table), and the
  // whole grid as lines joined by "\n".  For tests and diagnostics.
  std::string RowText(int row) const;
  std::string Text() const;
  // The grid for a reader of a file: a header line (rows, columns, cursor,
  // blink), the rows as text between "|" marks, then the attributes of each
  // row as runs of columns ("1-9:07 10:1E 11-28:1F").
  std::string Dump() const;

  bool operator==(const Grid&) const = default;

 private:
  size_t Index(int row, int col) const { return static_cast<size_t>(row - 1) * cols_ + (col - 1); }
  int rows_, cols_;
  std::vector<Cell> cells_;
};

}  // namespace kelp
