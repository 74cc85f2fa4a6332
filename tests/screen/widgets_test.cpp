#include "screen/widgets.h"

#include <gtest/gtest.h>

#include "screen/script_backend.h"

namespace kelp {
namespace {

class Widgets : public ::testing::Test {
 protected:
  Widgets() : screen(term) {
    screen.Fill(1, 1, 25, 80, '.', 0x07);
    screen.GotoXY(3, 4);
    before = screen.grid();
  }
  // The text of row r from column c, w cells (CP437 bytes).
  std::string At(int r, int c, int w) const { return screen.TextAt(r, c, w); }
  ScriptBackend term;
  Screen screen;
  Grid before;
  Palette p;
};

TEST_F(Widgets, WindowDrawsFrameTitleShadowAndRestores) {
  {
    Window w(screen, 5, 10, 6, 20, 0x1F, 0x1E, true);
    w.SetTitle(" T ", 0x1A);
    w.SetBottomTitle(" ..Any key.. ", 0x13, 3);
    EXPECT_EQ(At(5, 10, 20), "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD T \xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB");
    EXPECT_EQ(screen.AttrAt(5, 10), 0x1E);
    EXPECT_EQ(screen.AttrAt(5, 19), 0x1A);  // centred: (20 - 3) / 2 = 8 columns in
    EXPECT_EQ(At(10, 13, 13), " ..Any key.. ");
    EXPECT_EQ(At(6, 10, 20), "\xBA                  \xBA");
    EXPECT_EQ(screen.AttrAt(6, 11), 0x1F);
    // The shadow: two columns right, one row below, characters kept.
    EXPECT_EQ(screen.AttrAt(6, 30), 0x08);
    EXPECT_EQ(screen.AttrAt(11, 31), 0x08);
    EXPECT_EQ(screen.CharAt(11, 31), '.');
    EXPECT_EQ(screen.AttrAt(5, 30), 0x07);  // not beside the top row
    EXPECT_EQ(screen.AttrAt(11, 11), 0x07);  // nor under the first two columns
    screen.GotoXY(7, 12);
    screen.SetCursorShape(CursorShape::Hidden);
  }
  EXPECT_EQ(screen.grid(), before);  // cells, cursor and its shape
}

TEST_F(Widgets, MessageBoxIsCentredAndStaysUntilClosed) {
  {
    MessageBox box(screen, "Saving ..", p);
    EXPECT_EQ(At(12, 36, 9), "Saving ..");
    EXPECT_EQ(screen.AttrAt(12, 36), p.body);
    EXPECT_EQ(screen.CharAt(11, 34), 0xC9);
  }
  EXPECT_EQ(screen.grid(), before);
  term.Key(CharKey('z'));
  EXPECT_EQ(ShowMessage(screen, "Cleaning Up .."), CharKey('z'));
  EXPECT_EQ(screen.grid(), before);
}

TEST_F(Widgets, ChoiceDialogLayoutAnswerAndRestore) {
  term.RecordFrames(true);
  term.Then([&] {
    // 5 rows, 28 columns at row 12, column 27; the buttons on the middle row.
    EXPECT_EQ(screen.CharAt(12, 27), 0xC9);
    EXPECT_EQ(screen.CharAt(12, 54), 0xBB);
    EXPECT_EQ(screen.CharAt(16, 27), 0xC8);
    EXPECT_EQ(screen.CharAt(12, 55), '.');
    EXPECT_EQ(At(12, 34, 14), "\xCD Be Sure !! \xCD");  // centred: 8 columns in
    std::string middle = At(14, 28, 26);
    EXPECT_NE(middle.find("Continue"), std::string::npos) << middle;
    EXPECT_NE(middle.find("  Quit  "), std::string::npos) << middle;
    size_t c = middle.find("Continue");
    EXPECT_EQ(screen.AttrAt(14, 28 + static_cast<int>(c)), p.button_hot);  // "C" between the marks
    EXPECT_EQ(screen.AttrAt(14, 29 + static_cast<int>(c)), p.button);
  });
  term.Key(CharKey('Q'));
  EXPECT_EQ(ChoiceDialog(screen, " Be Sure !! ", "~C~ontinue", "  ~Q~uit  ", 12, 27, p), 'q');
  EXPECT_EQ(screen.grid(), before);
  EXPECT_EQ(term.bells(), 1);  // the two-tone beep
  // The Quit button was drawn pressed (inverted) for a moment.
  bool pressed = false;
  for (const Grid& g : term.Frames())
    for (int col = 28; col < 54; ++col)
      if (g.At(14, col).ch == 'Q' && g.At(14, col).attr == 0xF3) pressed = true;
  EXPECT_TRUE(pressed);
  EXPECT_GE(term.slept_ms(), kPressMs);
}

TEST_F(Widgets, ChoiceDialogReturnsAnyKeyInLowerCase) {
  struct Case { KeyCode key; char answer; };
  for (Case c : {Case{CharKey('Y'), 'y'}, Case{CharKey('n'), 'n'}, Case{CharKey('X'), 'x'}, Case{kKeyEsc, 27},
                 Case{kKeyEnter, 13}, Case{kKeyF1, 0}}) {
    term.Key(c.key);
    EXPECT_EQ(ChoiceDialog(screen, " Kill Record !!", "~Y~es", "~N~o ", 12, 32, p), c.answer) << KeyName(c.key);
  }
  EXPECT_EQ(screen.grid(), before);
  screen.sound_on = false;
  int bells = term.bells();
  term.Key(CharKey('y'));
  ChoiceDialog(screen, " X ", "~Y~es", "~N~o ", 12, 32, p);
  EXPECT_EQ(term.bells(), bells);  // no beep with sound off
}

TEST_F(Widgets, ChoiceDialogWidthAndClicks) {
  EXPECT_EQ(ChoiceDialogWidth({"~Y~es", "~N~o "}), 28);
  EXPECT_EQ(ChoiceDialogWidth({"~Z~apTags", "~E~xtractTags"}), 28);
  EXPECT_EQ(ChoiceDialogWidth({"~O~verwrite this file", "~K~eep the old one"}), 19 + 16 + 10);
  int yes_col = 0;
  term.Then([&] {
    for (int c = 32; c < 60; ++c)
      if (screen.CharAt(14, c) == 'Y') yes_col = c;
  });
  term.Click(20, 5);  // outside: ignored
  term.Then([&] { term.Click(14, yes_col + 1); });
  EXPECT_EQ(ChoiceDialog(screen, " Kill ", "~Y~es", "~N~o ", 12, 32, p), 'y');
  EXPECT_GT(yes_col, 0);
}

TEST_F(Widgets, ThreeChoiceDialog) {
  term.Then([&] {
    std::string middle = At(14, 26, 40);
    EXPECT_NE(middle.find("Overwrite"), std::string::npos) << middle;
    EXPECT_NE(middle.find("Append"), std::string::npos) << middle;
    EXPECT_NE(middle.find("View "), std::string::npos) << middle;
    EXPECT_EQ(middle.find(','), std::string::npos) << middle;
  });
  term.Key(CharKey('V'));
  EXPECT_EQ(ChoiceDialog3(screen, " Exists ", "~O~verwrite, ~A~ppend, ~V~iew ", 12, 25, p), 'v');
  EXPECT_EQ(screen.grid(), before);
  term.Key(CharKey('k'));
  EXPECT_EQ(ChoiceDialog3(screen, " DUPE ", "~D~uplicate, ~S~kip , ~V~iew ", 12, 25, p), 'k');
}

TEST_F(Widgets, ButtonHotKeyHitAndPress) {
  Button b{" ~F1-~Help ", 23, 4, 0x38, 0x3F};
  EXPECT_EQ(b.Width(), 9);
  EXPECT_EQ(b.HotKey(), 'f');
  EXPECT_TRUE(b.Hit(23, 4));
  EXPECT_TRUE(b.Hit(23, 12));
  EXPECT_FALSE(b.Hit(23, 13));
  EXPECT_FALSE(b.Hit(22, 5));
  b.Draw(screen);
  EXPECT_EQ(At(23, 4, 9), " F1-Help ");
  EXPECT_EQ(screen.AttrAt(23, 5), 0x3F);
  EXPECT_EQ(screen.AttrAt(23, 8), 0x38);
  Grid drawn = screen.grid();
  term.RecordFrames(true);
  b.Press(screen);
  EXPECT_EQ(screen.grid(), drawn);
  ASSERT_GE(term.Frames().size(), 2u);
  EXPECT_EQ(term.Frames()[term.Frames().size() - 2].At(23, 5).attr, 0xF3);
}

TEST_F(Widgets, MenuHotLettersBarAndMemory) {
  Menu menu(" Options ", {" ^About               ", " ^Sort - ~NUMBER      ", " Spacebar ^Tag - ~ON  "});
  term.Then([&] {
    EXPECT_EQ(menu.Width(), 23);  // 21 visible characters and the frame
    EXPECT_EQ(At(8, 40, 9), " Options ");
    EXPECT_EQ(At(9, 33, 23), "\xBA About               \xBA");
    EXPECT_EQ(screen.AttrAt(9, 35), (p.bar & 0xF0) | (p.highlight & 0x0F));  // barred, hot letter
    EXPECT_EQ(screen.AttrAt(9, 36), p.bar);
    EXPECT_EQ(screen.AttrAt(10, 35), p.highlight);  // hot letter S
    EXPECT_EQ(screen.AttrAt(10, 36), p.label);
    EXPECT_EQ(screen.AttrAt(10, 43), p.highlight);  // "~NUMBER" part
    EXPECT_EQ(At(10, 34, 21), " Sort - NUMBER       ");
  });
  term.Key(CharKey('s'));
  EXPECT_EQ(menu.Run(screen, 8, 33, p), 2);
  EXPECT_EQ(screen.grid(), before);
  // The bar remembers the entry; Up wraps to the last; Enter takes it.
  term.Keys({kKeyDown, kKeyDown, kKeyEnter});
  EXPECT_EQ(menu.Run(screen, 8, 33, p), 1);
  term.Keys({kKeyUp, kKeyEnter});
  EXPECT_EQ(menu.Run(screen, 8, 33, p), 3);
  term.Keys({kKeyEnter});
  EXPECT_EQ(menu.Run(screen, 8, 33, p), 3);
  // Esc: no choice, and the bar starts on the first entry next time.
  term.Keys({kKeyEsc, kKeyEnter});
  EXPECT_EQ(menu.Run(screen, 8, 33, p), 0);
  EXPECT_EQ(menu.Run(screen, 8, 33, p), 1);
  // Upper-case hot letters, and keys that choose nothing.
  term.Keys({CharKey('x'), kKeyF1, CharKey('T')});
  EXPECT_EQ(menu.Run(screen, 8, 33, p), 3);
  // A click on an entry's line chooses it; a click elsewhere does nothing.
  term.Click(2, 2).Click(10, 40);
  EXPECT_EQ(menu.Run(screen, 8, 33, p), 2);
  EXPECT_EQ(screen.grid(), before);
  EXPECT_EQ(term.starved(), 0);
}

}  // namespace
}  // namespace kelp
