#include "screen/grid.h"

#include "common/cp437.h"

namespace kelp {

Grid::Grid(int rows, int cols) : rows_(rows), cols_(cols), cells_(static_cast<size_t>(rows) * cols) {}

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

}  // namespace kelp
