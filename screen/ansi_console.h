// Console output into a window of the cell grid, with the escape sequences
// of a DOS ANSI driver taking effect (the viewer's ANSI show plays files
// made for such a driver through it).
//
// Characters are CP437 bytes.  CR goes to the window's first column, LF to
// the next row, BS one column left, BEL rings the bell, TAB to the next
// column of 8k + 1; every other byte is shown as its glyph.  Writing past the
// window's right column continues at the start of the next row; past the
// bottom row the window scrolls up by one row, the new row blank in the
// current attribute.  A character written into the last column leaves the
// cursor there until the next character (so a line that fills the row and
// then ends with CR LF takes one row, not two).
//
// With interpretation on, ESC [ sequences take effect (parameters are
// decimal numbers separated by ";", missing ones take their default):
//   m      attributes: 0 light gray on black, 1 bright, 5 blink, 7 reverse,
//          8 concealed, 30-37 foreground, 40-47 background (ANSI colour
//          numbers, shown as the DOS colours of the same name), 22/25/27/28
//          and 39/49 undo one of them; several in one sequence
//   H, f   cursor to row;col (1-based, within the window, clamped)
//   A B C D  up, down, right, left by n (default 1), stopping at the edges
//   s, u   save and restore the cursor position
//   J      2 (and 0, 1): erase the window (2J also homes the cursor)
//   K      erase to the end of the row (1: to its start, 2: the whole row)
// Anything else (an unknown final character, "ESC [ ? 7 h", a broken or
// overlong sequence, an ESC not followed by "[") is swallowed and shows
// nothing; the text after it is shown as usual.  A sequence may be split
// across Write calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "screen/screen.h"

namespace kelp {

class AnsiConsole {
 public:
  // The window covers rows top..bottom and columns left..right of the
  // screen; output starts at its top-left corner in `attr`.
  AnsiConsole(Screen& screen, int top, int left, int bottom, int right, uint8_t attr);

  // Interpretation of escape sequences (on at start); off, ESC is a glyph.
  void SetInterpretation(bool on) { ansi_ = on; }
  bool Interpretation() const { return ansi_; }

  void Write(std::string_view text);
  // The text, then CR LF.
  void WriteLine(std::string_view text);
  // Blanks the window in the current attribute and homes the cursor.
  void Clear();

  // Cursor inside the window, 1-based.
  int Row() const { return row_; }
  int Col() const { return col_; }
  uint8_t Attr() const;
  // Moves the screen's cursor to the console's cursor.
  void PlaceCursor();

  int Height() const { return bottom_ - top_ + 1; }
  int Width() const { return right_ - left_ + 1; }

 private:
  void Put(uint8_t c);
  void LineFeed();
  void ScrollUp();
  void EraseCells(int row, int from, int to);
  void Execute(char final);
  void Sgr();
  int Param(size_t i, int fallback) const;

  Screen* screen_;
  int top_, left_, bottom_, right_;
  int row_ = 1, col_ = 1;
  bool wrap_pending_ = false;
  int saved_row_ = 1, saved_col_ = 1;
  bool ansi_ = true;

  // Attribute state: colours as DOS colours 0..7, and the switches.
  int fg_ = 7, bg_ = 0;
  bool bright_ = false, blink_ = false, reverse_ = false, conceal_ = false;

  // The sequence being read.
  enum class State { Text, Escape, Csi } state_ = State::Text;
  std::string params_;
  bool overlong_ = false;
};

}  // namespace kelp
