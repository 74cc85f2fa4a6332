/*
 * Checks the screen layer on a scripted terminal: drawing and clipping, saved rectangles, key
 * input, shell hand-over and tall mode. Drawing is checked by reading cells back from the screen's
 * own grid, while Shown() tells what was last presented to the terminal. Input is queued on the
 * backend as keys, clicks or raw bytes and taken with ReadKey; the details of a click or paste are
 * asked for separately afterwards.
 */
#include "screen/screen.h"

#include <gtest/gtest.h>

#include "common/exec.h"
#include "screen/script_backend.h"

namespace kelp {
namespace {

TEST(Screen, MarkedAndHotTextAndClipping) {
  ScriptBackend term;
  Screen s(term);
  // The marks take no cells: "Kelp : " fills columns 3 to 9, NAME 10 to 13 and the "!" column 14,
  // so the attribute changes at 10 and again at 14.
  s.PutMarked(2, 3, "Kelp : ~NAME~!", 0x70, 0x7E);
  EXPECT_EQ(s.TextAt(2, 3, 12), "Kelp : NAME!");
  EXPECT_EQ(s.AttrAt(2, 9), 0x70);
  EXPECT_EQ(s.AttrAt(2, 10), 0x7E);
  EXPECT_EQ(s.AttrAt(2, 13), 0x7E);
  EXPECT_EQ(s.AttrAt(2, 14), 0x70);
  // The caret colours just the one character after it: A in column 2 is hot, b in column 3 is not.
  s.PutHot(3, 1, " ^About", 0x17, 0x1E);
  EXPECT_EQ(s.TextAt(3, 1, 6), " About");
  EXPECT_EQ(s.AttrAt(3, 2), 0x1E);
  EXPECT_EQ(s.AttrAt(3, 3), 0x17);
  // One space, "F1-" (3), "Help" (4) and one space make 9.
  EXPECT_EQ(VisibleLength(" ~F1-~Help "), 9);
  EXPECT_EQ(StripMarks("^S~ort~"), "Sort");
  // Writes beyond the edges are dropped, not wrapped.
  Grid before = s.grid();
  s.Put(1, 78, "abcdef", 0x07);
  s.Put(26, 1, "x", 0x07);
  // Text starting left of the edge loses its head: 1 and 2 fall on columns -1 and 0, and 3 lands
  // on column 1.
  s.Put(5, -1, "123", 0x07);
  EXPECT_EQ(s.TextAt(1, 78, 3), "abc");
  EXPECT_EQ(s.TextAt(2, 1, 3), before.RowText(2).substr(0, 3));
  EXPECT_EQ(s.TextAt(5, 1, 1), "3");
}

TEST(Screen, WheelAndPasteComeAsKeysWithTheirDetails) {
  ScriptBackend term;
  Screen s(term);
  // The raw bytes are a bracketed paste of "x" and a wheel-up report, which gives the column (3)
  // before the row (4).
  term.Wheel(7, 12, false).Paste("line 1\nline 2").Bytes("\033[200~x\033[201~\033[<64;3;4M");
  EXPECT_EQ(s.ReadKey(), kKeyWheelDown);
  EXPECT_EQ(s.LastMouse().row, 7);
  EXPECT_EQ(s.LastMouse().col, 12);
  EXPECT_EQ(s.ReadKey(), kKeyPaste);
  EXPECT_EQ(s.LastPaste(), "line 1\nline 2");
  EXPECT_EQ(s.ReadKey(), kKeyPaste);
  // LastPaste has to be read before the next paste is taken, as it now holds the newer text.
  EXPECT_EQ(s.LastPaste(), "x");
  EXPECT_EQ(s.ReadKey(), kKeyWheelUp);
  EXPECT_EQ(s.LastMouse().row, 4);
  EXPECT_EQ(term.starved(), 0);
}

TEST(Screen, ACharacterWithoutACp437FormRingsTheBellAndIsNoKey) {
  ScriptBackend term;
  Screen s(term);
  // The literal is split so that b is not read as another digit of \xAC.
  term.Bytes("a\xE2\x82\xAC" "b");  // the euro sign has no code page 437 form
  EXPECT_EQ(s.ReadKey(), CharKey('a'));
  EXPECT_EQ(s.ReadKey(), CharKey('b'));
  EXPECT_EQ(term.bells(), 1);
  EXPECT_EQ(term.starved(), 0);
}

TEST(Screen, SaveAndRestoreARectangle) {
  ScriptBackend term;
  Screen s(term);
  s.Fill(1, 1, 25, 80, '.', 0x07);
  SavedRect saved = s.Save(5, 10, 3, 4);
  Grid before = s.grid();
  // The fill covers rows 4 to 8 and columns 9 to 14, one cell more on every side than the saved
  // rows 5 to 7 and columns 10 to 13.
  s.Fill(4, 9, 5, 6, 'X', 0x4F);
  s.Restore(saved);
  EXPECT_NE(s.grid(), before);  // the border of the fill stays
  EXPECT_EQ(s.CharAt(4, 9), 'X');
  EXPECT_EQ(s.CharAt(5, 10), '.');
  EXPECT_EQ(s.CharAt(7, 13), '.');
  EXPECT_EQ(s.AttrAt(7, 13), 0x07);
  EXPECT_EQ(s.CharAt(7, 14), 'X');
  // A rectangle that reaches past the edge comes back without harm.
  SavedRect edge = s.Save(24, 78, 4, 6);
  s.Fill(24, 78, 2, 3, 'Y', 0x07);
  s.Restore(edge);
  EXPECT_EQ(s.CharAt(25, 80), '.');
}

TEST(Screen, KeyboardBuffer) {
  ScriptBackend term;
  Screen s(term);
  // The empty Then separates what is typed ahead from what comes later: FlushKeys drops Alt+S but
  // PgDn survives it.
  term.Keys({kKeyF1, kKeyAltS}).Then([] {}).Keys({kKeyPgDn});
  EXPECT_TRUE(s.KeyPressed());
  EXPECT_EQ(s.PeekKey(), kKeyF1);  // looking does not take it
  EXPECT_EQ(s.ReadKey(), kKeyF1);
  s.FlushKeys();  // Alt+S was typed ahead: dropped
  EXPECT_FALSE(s.KeyPressed());
  EXPECT_EQ(s.ReadKey(), kKeyPgDn);
  // Pushed keys come back in the order they were pushed.
  s.PushKey(kKeyCtrlQ);
  s.PushKey(kKeyCtrlF);
  EXPECT_TRUE(s.KeyPressed());
  EXPECT_EQ(s.ReadKey(), kKeyCtrlQ);
  EXPECT_EQ(s.ReadKey(), kKeyCtrlF);
  EXPECT_EQ(term.starved(), 0);
  // A timed wait: nothing typed ahead, so the time passes; then a key comes.
  term.Then([] {}).Key(kKeyF3);
  int slept = term.slept_ms();
  EXPECT_FALSE(s.WaitForKey(300000));
  // The whole wait is added to the backend's count of slept time, and F3 stays queued behind the
  // empty Then.
  EXPECT_EQ(term.slept_ms(), slept + 300000);
  EXPECT_EQ(s.ReadKey(), kKeyF3);
  s.PushKey(kKeyF4);
  EXPECT_TRUE(s.WaitForKey(1000));
  EXPECT_EQ(s.ReadKey(), kKeyF4);
  // Terminal bytes through the real decoder.
  term.Bytes("\033[6~\033s\xC3\xA9");
  EXPECT_EQ(s.ReadKey(), kKeyPgDn);
  EXPECT_EQ(s.ReadKey(), kKeyAltS);
  // The two UTF-8 bytes of e with an acute accent become one key, its code page 437 value.
  EXPECT_EQ(s.ReadKey(), 0x0082);
  // A click: its key, and where it happened.
  term.Click(12, 40, 3);
  EXPECT_EQ(s.ReadKey(), kKeyMouseRight);
  EXPECT_EQ(s.LastMouse().row, 12);
  EXPECT_EQ(s.LastMouse().col, 40);
  // Reading presents the grid first; a resize presents it again.
  s.Put(1, 1, "shown", 0x07);
  term.ResizeTo(30, 100).Key(kKeyEnter);
  int before = term.presents();
  EXPECT_EQ(s.ReadKey(), kKeyEnter);
  // One present comes before the read and one after the resize; the resize itself is not returned
  // by ReadKey, which goes on to Enter.
  EXPECT_EQ(term.presents(), before + 2);
  EXPECT_EQ(term.Shown().RowText(1).substr(0, 5), "shown");
}

TEST(Screen, ShellRunsWithTheScreenSuspended) {
  ScriptBackend term;
  Screen s(term);
  s.Put(1, 1, "list", 0x07);
  {
    // The inner block limits the guard's life, so that the second RunSwapped below runs without
    // its hooks.
    ShellHooksGuard guard(s);
    int presents = term.presents();
    EXPECT_EQ(RunSwapped("/bin/true", ""), kRunOk);
    EXPECT_EQ(term.suspends(), 1);
    EXPECT_EQ(term.presents(), presents + 1);  // shown again afterwards
    EXPECT_EQ(term.Shown().RowText(1).substr(0, 4), "list");
  }
  RunSwapped("/bin/true", "");
  EXPECT_EQ(term.suspends(), 1);  // the guard is gone: hooks removed
}

TEST(Screen, TallModeFollowsTheTerminal) {
  struct Case { int terminal_rows; int tall; };
  // The larger of 43 and 50 that fits is chosen: 49 rows give 43 and 60 give 50. Below 43
  // SetTallMode fails and the screen keeps 25 rows.
  for (Case c : {Case{25, 0}, Case{42, 0}, Case{43, 43}, Case{49, 43}, Case{50, 50}, Case{60, 50}}) {
    ScriptBackend term(c.terminal_rows);
    Screen s(term);
    EXPECT_EQ(s.TallRows(), c.tall) << c.terminal_rows;
    EXPECT_EQ(s.SetTallMode(true), c.tall != 0);
    EXPECT_EQ(s.Rows(), c.tall ? c.tall : 25);
    s.SetTallMode(false);
    EXPECT_EQ(s.Rows(), 25);
  }
  ScriptBackend mono(25, 80, false);
  EXPECT_TRUE(Screen(mono).IsMonochrome());
}

}  // namespace
}  // namespace kelp
