// The display side of a terminal backend: what the terminal shows, and what
// must be written to make it show a grid.  Backends that write to a terminal
// (the ncursesw output, an ANSI writer) keep one DisplayBuffer and give it a
// DisplayWriter that knows how to put a cell at a place; the buffer writes
// only the cells that changed since the last frame, and everything after
// the terminal's content became unknown (a resize, a return from a shell).
//
// Sizes:
// - The terminal must be 80 columns wide and as tall as the grid, except that
//   a 25-row grid also runs on 24 rows: the terminal then shows grid rows 2
//   to 25 (the top row, which holds a title, goes; rows counted from the
//   bottom stay where they are) unless the cursor is visible on row 1, which
//   shows rows 1 to 24; a grid's `view_top` can choose either itself.
// - On a smaller terminal the buffer writes a message instead of the grid
//   ("This terminal has 70 x 20 cells; KELP needs at least 80 x 24. Please
//   make it larger."), word-wrapped to the terminal's width and written
//   afresh after every resize; TooSmall() is then true and the backend holds
//   back the keys typed meanwhile (nobody saw what they would act on).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "screen/grid.h"

namespace kelp {

class DisplayWriter {
 public:
  virtual ~DisplayWriter() = default;
  // Positions are 0-based terminal rows and columns.
  virtual void Clear() = 0;
  virtual void PutCell(int row, int col, const Cell& cell, bool blink) = 0;
  // Plain ASCII text in the terminal's normal colours (the size message).
  virtual void PutText(int row, int col, std::string_view text) = 0;
  // The cursor at row, col with its shape (Hidden: not shown).
  virtual void SetCursor(int row, int col, CursorShape shape) = 0;
  // The frame is complete: make the terminal show it.
  virtual void Flush() = 0;
};

// A DisplayWriter that turns frames into ANSI escape sequences (cursor
// positioning only where the cells written are not adjacent, a colour
// change only where the attribute changes, 16 colours: DOS colour n is ANSI
// colour DosToAnsiColour(n); bit 7 blinks or, without blink, is a bright
// background; characters as UTF-8 or, elsewhere, the ASCII stand-in).  A
// backend without curses writes Take()'s bytes to its terminal.
class AnsiWriter : public DisplayWriter {
 public:
  explicit AnsiWriter(bool utf8 = true) : utf8_(utf8) {}
  void Clear() override;
  void PutCell(int row, int col, const Cell& cell, bool blink) override;
  void PutText(int row, int col, std::string_view text) override;
  void SetCursor(int row, int col, CursorShape shape) override;
  void Flush() override {}
  // The bytes of the frames so far; empties the writer.
  std::string Take();
  // The sequence that selects a DOS attribute.
  static std::string Sgr(uint8_t attr, bool blink);

 private:
  void MoveTo(int row, int col);
  bool utf8_;
  std::string out_;
  int row_ = -1, col_ = -1;  // where the terminal's cursor is (-1: unknown)
  int attr_ = -1;            // the attribute selected (-1: the terminal's own)
  bool blink_ = true;
};

// The message for a terminal of rows x cols that needs need_rows rows.
std::string TooSmallMessage(int rows, int cols, int need_rows = 24);
// A text broken into lines of at most `width` characters at blanks (a word
// longer than a line is cut).
std::vector<std::string> WrapText(std::string_view text, int width);

class DisplayBuffer {
 public:
  // The rows a terminal needs for a grid of `grid_rows` (24 for 25).
  static int RowsNeeded(int grid_rows) { return grid_rows == 25 ? 24 : grid_rows; }

  // The terminal's size; a change makes the next frame a full one.
  void SetTerminalSize(int rows, int cols);
  int TerminalRows() const { return term_rows_; }
  int TerminalCols() const { return term_cols_; }
  // The terminal's content is unknown (cleared by someone else): the next
  // frame writes everything.
  void Invalidate() { valid_ = false; }

  // Writes what makes the terminal show `grid` (or the size message).
  void Present(const Grid& grid, DisplayWriter& out);

  // The last frame was the size message.
  bool TooSmall() const { return too_small_; }
  // The grid row that the terminal's first row showed in the last frame
  // (1, or 2 on a terminal one row short).
  int ViewTop() const { return view_top_; }
  // The grid row of terminal row `row` (1-based), for mouse reports.
  int GridRow(int row) const { return row + view_top_ - 1; }
  // What the terminal shows (the last grid written), for tests.
  const Grid& Shown() const { return shown_; }

 private:
  int term_rows_ = 25, term_cols_ = kScreenCols;
  Grid shown_{25};
  bool valid_ = false;
  bool too_small_ = false;
  int view_top_ = 1;
};

}  // namespace kelp
