// The ANSI console: a table of output and the cells it gives in a window of
// rows 2..5, columns 2..11 (10 x 4) started in attribute 1F.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "screen/ansi_console.h"
#include "screen/script_backend.h"

namespace kelp {
namespace {

// One run of cells in a single row, starting at row and col. The length of the text sets how many
// cells are compared, so trailing blanks count: "X " also demands an empty cell after the X.
struct Expect {
  int row, col;  // inside the window, 1-based
  std::string text;
  int attr = -1;  // of every cell of `text`; -1: not checked
};

// The writes go one after another to the same console, so a sequence cut between two of them tests
// that a half-read sequence survives from one Write to the next.
struct Case {
  const char* name;
  std::vector<std::string> writes;
  std::vector<Expect> cells;
  // Positions start at 1, which leaves 0 free. Only the row is tested for 0, so a case that gives
  // a row must give the column too.
  int cursor_row = 0, cursor_col = 0;  // 0: not checked
};

// ANSI and the attribute byte number colours differently: 31 (red) becomes 4 and 34 (blue) becomes
// 1. The background sits in the high half, bold adds 08 and blink adds 80, so 1;31;44 gives 10 +
// 08 + 04 = 1C. A case that sends no reset keeps the bright foreground of the starting 1F, which
// is why a plain 30 gives 18.
const Case kCases[] = {
    {"plain text", {"AB"}, {{1, 1, "AB", 0x1F}}, 1, 3},
    {"bold red on blue", {"\x1B[1;31;44mX"}, {{1, 1, "X", 0x1C}}},
    {"reset is light gray on black", {"\x1B[1;32mA\x1B[0mB\x1B[mC"}, {{1, 1, "A", 0x1A}, {1, 2, "BC", 0x07}}},
    {"blink", {"\x1B[0;5;33mX"}, {{1, 1, "X", 0x86}}},
    {"reverse", {"\x1B[0;7mX\x1B[27mY"}, {{1, 1, "X", 0x70}, {1, 2, "Y", 0x07}}},
    {"reverse keeps colours swapped as they change", {"\x1B[0;7;34mX"}, {{1, 1, "X", 0x10}}},
    {"concealed", {"\x1B[0;1;37;41m\x1B[8mX"}, {{1, 1, "X", 0x44}}},
    {"every colour number", {"\x1B[30mk\x1B[31mr\x1B[32mg\x1B[33my\x1B[34mb\x1B[35mm\x1B[36mc\x1B[37mw"},
     {{1, 1, "k", 0x18}, {1, 2, "r", 0x1C}, {1, 3, "g", 0x1A}, {1, 4, "y", 0x1E}, {1, 5, "b", 0x19},
      {1, 6, "m", 0x1D}, {1, 7, "c", 0x1B}, {1, 8, "w", 0x1F}}},
    {"backgrounds", {"\x1B[0;40ma\x1B[42mb\x1B[46mc\x1B[47md"},
     {{1, 1, "a", 0x07}, {1, 2, "b", 0x27}, {1, 3, "c", 0x37}, {1, 4, "d", 0x77}}},
    {"cursor position", {"\x1B[3;4HX\x1B[HY\x1B[2fZ"}, {{3, 4, "X"}, {1, 1, "Y"}, {2, 1, "Z"}}},
    {"position is clamped to the window", {"\x1B[99;99HX"}, {{4, 10, "X"}}},
    {"the four moves", {"\x1B[3;5H\x1B[AU\x1B[2BD\x1B[3CR\x1B[9DL"}, {{2, 5, "U"}, {4, 6, "D"}, {4, 10, "R"}, {4, 1, "L"}}},
    {"moves stop at the edges", {"\x1B[20AX"}, {{1, 1, "X"}}, 1, 2},
    {"save and restore", {"AB\x1B[sCD\x1B[uX"}, {{1, 1, "ABXD"}}},
    {"erase display", {"ABCD\r\nEFGH\x1B[2JX"}, {{1, 1, "X   "}, {2, 1, "    "}}, 1, 2},
    {"erase display uses the current attribute", {"\x1B[0;44m\x1B[2J"}, {{3, 5, " ", 0x17}}},
    {"erase line", {"ABCDEF\x1B[4D\x1B[K"}, {{1, 1, "AB        "}}},
    {"wrap at the right edge", {"ABCDEFGHIJKL"}, {{1, 1, "ABCDEFGHIJ"}, {2, 1, "KL"}}},
    {"a full row and CR LF take one row", {"ABCDEFGHIJ\r\nK"}, {{1, 1, "ABCDEFGHIJ"}, {2, 1, "K"}}},
    {"scrolling at the bottom", {"1\r\n2\r\n3\r\n4\r\n5"}, {{1, 1, "2"}, {3, 1, "4"}, {4, 1, "5"}}},
    {"tab, backspace, carriage return", {"a\tb\r\nxy\bZ\rQ"}, {{1, 1, "a       b"}, {2, 1, "QZ"}}},
    {"CP437 glyphs stand as they are", {"\xC9\xCD\xBB\x01"}, {{1, 1, "\xC9\xCD\xBB\x01"}}},
    {"an unknown sequence shows nothing", {"\x1B[5ZX\x1B[?7hY\x1B[=3hZ"}, {{1, 1, "XYZ", 0x1F}}},
    {"ESC without [ drops only the ESC", {"\x1BQX"}, {{1, 1, "QX"}}},
    {"a sequence broken by a control byte", {"\x1B[3\nX"}, {{2, 1, "X"}}},
    {"an overlong sequence is dropped", {"\x1B[" + std::string(100, '1') + "mX"}, {{1, 1, "X ", 0x1F}}},
    {"a sequence split across writes", {"\x1B[1;3", "4mX"}, {{1, 1, "X", 0x19}}},
};

TEST(AnsiConsole, SequencesAndTheCellsTheyGive) {
  for (const Case& c : kCases) {
    ScriptBackend term;
    Screen screen(term);
    // Attribute 00 marks the untouched screen; the last loop looks for it in every cell outside
    // the window.
    screen.Clear(0x00);
    AnsiConsole con(screen, 2, 2, 5, 11, 0x1F);
    con.Clear();
    for (const std::string& w : c.writes) con.Write(w);
    for (const Expect& e : c.cells) {
      // Window position 1, 1 is screen position 2, 2, hence the + 1 on both.
      EXPECT_EQ(screen.TextAt(e.row + 1, e.col + 1, static_cast<int>(e.text.size())), e.text) << c.name;
      if (e.attr >= 0)
        for (int k = 0; k < static_cast<int>(e.text.size()); ++k)
          EXPECT_EQ(screen.AttrAt(e.row + 1, e.col + 1 + k), e.attr) << c.name << " cell " << k;
    }
    if (c.cursor_row) {
      EXPECT_EQ(con.Row(), c.cursor_row) << c.name;
      EXPECT_EQ(con.Col(), c.cursor_col) << c.name;
    }
    // Nothing outside the window was touched.
    for (int r = 1; r <= 25; ++r)
      for (int col = 1; col <= 80; ++col)
        if (r < 2 || r > 5 || col < 2 || col > 11) ASSERT_EQ(screen.AttrAt(r, col), 0x00) << c.name;
  }
}

// The seed is fixed, so a failing round fails again on the next run.
TEST(AnsiConsole, RandomBytesStayInsideTheWindow) {
  std::mt19937 rng(3);
  const char pieces[] = "\x1B[;0123456789HfABCDsuJKm?=\r\n\b\t\x07xy";
  for (int round = 0; round < 200; ++round) {
    ScriptBackend term;
    Screen screen(term);
    screen.Clear(0x00);
    AnsiConsole con(screen, 5, 20, 9, 35, 0x1F);
    std::string text;
    // Three bytes in four come from the pieces, so that whole sequences form often; the rest can
    // be any value. The - 1 leaves out the NUL that ends the literal.
    for (int i = 0; i < 400; ++i)
      text += rng() % 4 ? pieces[rng() % (sizeof pieces - 1)] : static_cast<char>(rng() % 256);
    con.Write(text);
    for (int r = 1; r <= 25; ++r)
      for (int c = 1; c <= 80; ++c)
        if (r < 5 || r > 9 || c < 20 || c > 35) ASSERT_EQ(screen.AttrAt(r, c), 0x00) << round;
    // The cursor counts within the window: rows 5 to 9 make 5, columns 20 to 35 make 16. Even
    // after a full row the column must not read 17.
    EXPECT_GE(con.Row(), 1);
    EXPECT_LE(con.Row(), 5);
    EXPECT_GE(con.Col(), 1);
    EXPECT_LE(con.Col(), 16);
  }
}

// With interpretation off, all five bytes of the text take a cell, ESC included.
TEST(AnsiConsole, WithoutInterpretationEscIsAGlyph) {
  ScriptBackend term;
  Screen screen(term);
  AnsiConsole con(screen, 1, 1, 25, 80, 0x07);
  con.SetInterpretation(false);
  con.Write("\x1B[1mA");
  EXPECT_EQ(screen.TextAt(1, 1, 5), "\x1B[1mA");
}

TEST(AnsiConsole, BellRings) {
  ScriptBackend term;
  Screen screen(term);
  AnsiConsole con(screen, 1, 1, 25, 80, 0x07);
  // The literal is in two parts because b is a hex digit and would otherwise join the \x07 escape.
  // The bell takes no cell, so the b lands right after the a.
  con.Write("a\x07" "b");
  EXPECT_EQ(term.bells(), 1);
  EXPECT_EQ(screen.TextAt(1, 1, 2), "ab");
}

}  // namespace
}  // namespace kelp
