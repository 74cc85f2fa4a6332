// What the terminal shows of the grid: the changed cells only, the 24-row
// view, and the size message on a terminal too small for the grid.
#include "screen/display.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "screen/screen.h"
#include "screen/script_backend.h"

namespace kelp {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Writes nothing; counts what the buffer asked for.
struct CountingWriter : DisplayWriter {
  int clears = 0, cells = 0, texts = 0;
  void Clear() override { ++clears; }
  void PutCell(int, int, const Cell&, bool) override { ++cells; }
  void PutText(int, int, std::string_view) override { ++texts; }
  void SetCursor(int, int, CursorShape) override {}
  void Flush() override {}
};

TEST(Display, WritesOnlyChangedCellsAndEverythingAfterInvalidate) {
  DisplayBuffer d;
  CountingWriter w;
  Grid g;
  d.Present(g, w);
  EXPECT_EQ(w.cells, 25 * 80);
  g.Set(3, 4, Cell{'x', 0x1F});
  g.Set(3, 5, Cell{'y', 0x1F});
  w = {};
  d.Present(g, w);
  EXPECT_EQ(w.cells, 2);
  EXPECT_EQ(w.clears, 0);
  d.Invalidate();
  w = {};
  d.Present(g, w);
  EXPECT_EQ(w.cells, 25 * 80);
}

TEST(Display, TheAnsiWriterWritesOnlyWhatChanged) {
  DisplayBuffer d;
  AnsiWriter w;
  Grid g;
  g.Set(1, 1, Cell{0xC9, 0x1E});
  g.cursor_shape = CursorShape::Hidden;
  d.Present(g, w);
  std::string full = w.Take();
  EXPECT_EQ(full.substr(0, 14), "\033[0m\033[2J\033[1;1H");
  EXPECT_NE(full.find(AnsiWriter::Sgr(0x1E, true) + "╔" + AnsiWriter::Sgr(0x07, true) + " "), std::string::npos);
  // Two adjacent cells: one positioning, one colour change, both characters.
  g.Set(12, 40, Cell{'O', 0x4F});
  g.Set(12, 41, Cell{'K', 0x4F});
  d.Present(g, w);
  EXPECT_EQ(w.Take(), "\033[12;40H" + AnsiWriter::Sgr(0x4F, true) + "OK\033[?25l");
  // Nothing changed: only the cursor.
  d.Present(g, w);
  EXPECT_EQ(w.Take(), "\033[?25l");
  // Colours: bright colours, bit 7 as blink or as a bright background.
  EXPECT_EQ(AnsiWriter::Sgr(0x1E, true), "\033[0;93;44m");  // yellow on blue
  EXPECT_EQ(AnsiWriter::Sgr(0xCF, true), "\033[0;5;97;41m");
  EXPECT_EQ(AnsiWriter::Sgr(0xCF, false), "\033[0;97;101m");
  AnsiWriter ascii(false);
  ascii.PutCell(0, 0, Cell{0xC9, 0x07}, true);
  EXPECT_EQ(ascii.Take(), "\033[1;1H\033[0;37;40m+");
}

TEST(Display, TooSmallMessageWordsAndSizes) {
  EXPECT_EQ(TooSmallMessage(20, 70),
            "This terminal has 70 x 20 cells; KELP needs at least 80 x 24. Please make it larger.");
  EXPECT_EQ(TooSmallMessage(45, 80, 50),
            "This terminal has 80 x 45 cells; KELP needs at least 80 x 50. Please make it larger.");
  EXPECT_EQ(WrapText("This terminal has 70 x 20 cells", 12),
            (std::vector<std::string>{"This", "terminal has", "70 x 20", "cells"}));
  EXPECT_EQ(WrapText("abcdefghij k", 4), (std::vector<std::string>{"abcd", "efgh", "ij k"}));
  EXPECT_EQ(DisplayBuffer::RowsNeeded(25), 24);
  EXPECT_EQ(DisplayBuffer::RowsNeeded(43), 43);
  EXPECT_EQ(DisplayBuffer::RowsNeeded(50), 50);
}

TEST(Display, ShrinkingBelowTheTallGridShowsTheMessageAndTellsTheScreen) {
  ScriptBackend term(50, 80);
  Screen screen(term);
  ASSERT_TRUE(screen.SetTallMode(true));
  screen.Put(50, 1, "bottom row", 0x07);
  std::vector<int> sizes;
  KeyFilterGuard filter(screen, [&](KeyCode k) {
    if (k == kKeyResize) sizes.push_back(screen.TerminalRows());
    return k;
  });
  term.ResizeTo(45, 80);
  term.Then([&] {
    // Not a grid cut to 45 rows: the message, with the rows this grid needs.
    EXPECT_TRUE(term.display().TooSmall());
    EXPECT_NE(term.TerminalText().find("has 80 x 45 cells; KELP needs at least 80 x 50."), std::string::npos)
        << term.TerminalText();
    EXPECT_EQ(term.TerminalText().find("bottom row"), std::string::npos);
  });
  term.Key(kKeyF1);  // typed while the message shows: held back
  term.ResizeTo(50, 80).Key(kKeyF2);
  EXPECT_EQ(screen.ReadKey(), kKeyResize);  // the screen can lay itself out anew
  EXPECT_EQ(screen.ReadKey(), kKeyResize);
  EXPECT_EQ(screen.ReadKey(), kKeyF2);
  EXPECT_EQ(term.held_back(), 1);
  EXPECT_EQ(sizes, (std::vector<int>{45, 50}));
  EXPECT_NE(term.TerminalText().find("bottom row"), std::string::npos);
  EXPECT_EQ(term.starved(), 0);
}

TEST(Display, TheMessageIsWrittenAfreshOnEveryResize) {
  ScriptBackend term(20, 70);
  Screen screen(term);
  screen.Fill(1, 1, 25, 80, '#', 0x07);
  term.Then([&] {
    std::string shown = term.TerminalText();
    EXPECT_NE(shown.find("has 70 x 20"), std::string::npos) << shown;
    EXPECT_EQ(shown.find('#'), std::string::npos) << shown;
  });
  term.ResizeTo(22, 30);
  term.Then([&] {
    std::vector<std::string> lines = Lines(term.TerminalText());
    ASSERT_EQ(lines.size(), 22u);
    // Whole words on lines of at most 30 columns; nothing of the size before.
    EXPECT_EQ(lines[0], "This terminal has 30 x 22     ");
    EXPECT_EQ(lines[1], "cells; KELP needs at least 80 ");
    EXPECT_EQ(lines[2], "x 24. Please make it larger.  ");
    EXPECT_EQ(term.TerminalText().find("70 x 20"), std::string::npos);
  });
  term.Keys({CharKey('y'), kKeyEnter});  // held back: nobody saw what they would do
  term.ResizeTo(24, 80).Key(kKeyEsc);
  EXPECT_EQ(screen.ReadKey(), kKeyEsc);
  EXPECT_EQ(term.held_back(), 2);
  EXPECT_FALSE(term.display().TooSmall());
}

TEST(Display, TwentyFourRowsDropTheTopRowUnlessTheCursorIsThere) {
  ScriptBackend term(24, 80);
  Screen screen(term);
  screen.Put(1, 1, "title row", 0x07);
  screen.Put(23, 1, "button bar", 0x07);
  screen.Put(25, 1, "last row", 0x07);
  screen.SetCursorShape(CursorShape::Hidden);
  screen.Flush();
  std::vector<std::string> lines = Lines(term.TerminalText());
  ASSERT_EQ(lines.size(), 24u);
  EXPECT_EQ(lines[21].substr(0, 10), "button bar");  // rows 2..25
  EXPECT_EQ(lines[23].substr(0, 8), "last row");
  EXPECT_EQ(term.TerminalText().find("title row"), std::string::npos);
  // A click on the terminal's row 22 is the grid's row 23.
  term.Click(22, 3);
  EXPECT_EQ(screen.ReadKey(), kKeyMouseLeft);
  EXPECT_EQ(screen.LastMouse().row, 23);
  // The cursor on row 1 (an edit field there) brings rows 1..24.
  screen.SetCursorShape(CursorShape::Underline);
  screen.GotoXY(1, 5);
  screen.Flush();
  EXPECT_EQ(Lines(term.TerminalText())[0].substr(0, 9), "title row");
  EXPECT_EQ(term.display().ViewTop(), 1);
  // A screen can choose the view itself.
  screen.grid().view_top = 2;
  screen.Flush();
  EXPECT_EQ(term.display().ViewTop(), 2);
}

}  // namespace
}  // namespace kelp
