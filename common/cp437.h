// Code page 437 on this machine: snippet text and every record keep CP437
// bytes; every cell of the screen holds one.  The terminal shows them through
// the Unicode table here, and typed characters come back through the reverse
// table (dropped when they have no CP437 form).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelp {

// The Unicode character that shows the CP437 byte `c` (the glyphs of the
// control range included: 0x01 is a smiling face, 0x1A an arrow).  0x00
// shows as a blank.
char32_t Cp437ToUnicode(uint8_t c);

// The CP437 byte of a Unicode character, or -1 when it has none.  Control
// characters below 0x20 have none (they are keys, not text).
int UnicodeToCp437(char32_t u);

// An ASCII stand-in for terminals that show neither Unicode nor line
// drawing: accented letters lose their accent, lines become "-", "|", "+".
char Cp437ToAscii(uint8_t c);

// Line-drawing shapes of CP437 (single and double lines are the same shape).
enum class LineShape : uint8_t {
  None, Horizontal, Vertical, TopLeft, TopRight, BottomLeft, BottomRight,
  TeeLeft /* ├ */, TeeRight /* ┤ */, TeeTop /* ┬ */, TeeBottom /* ┴ */, Cross,
  Shade, Block,
};
LineShape Cp437LineShape(uint8_t c);

// Text conversions: CP437 bytes to UTF-8 and back (characters without a
// CP437 form are dropped).
std::string Cp437ToUtf8(std::string_view text);
// The same for snippet text shown outside the screen (a pipe, a file): bytes
// below 128 are ASCII and stand for themselves, so line ends and tabs stay
// what they are; only the bytes of 128 and more go through the table.
std::string Cp437TextToUtf8(std::string_view text);
std::string Utf8ToCp437(std::string_view text);
void AppendUtf8(std::string& out, char32_t u);

}  // namespace kelp
