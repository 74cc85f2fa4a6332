// The reader's screens through the scripted terminal: the options menu, the
// colours, help, about, the shell, the packet picker and the idle blanker.
#include <gtest/gtest.h>

#include "common/dates.h"
#include "common/exec.h"
#include "reader/ui/key_wait.h"
#include "reader/ui/options.h"
#include "reader_fixture.h"
#include "screen/script_backend.h"

namespace kelp {
namespace {

std::string Row(const Screen& s, int row, int col, int width) { return s.TextAt(row, col, width); }

// The state behind Reader() outlives a single test, so it is reset on both sides of one; otherwise
// the colours or settings picked here would turn up in the next test.
class ScreensTest : public test::ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    ResetReader();
  }
  void TearDown() override {
    ResetReader();
    // The blanker test installs a clock that holds a reference to its own terminal. That terminal
    // is gone by now, so the clock has to go before anything else asks for the time.
    SetMonotonicClock({});
    ReaderTest::TearDown();
  }
};

TEST_F(ScreensTest, OptionsMenuTextsAt25And50Rows) {
  ReaderState& st = Reader();
  st.settings.sort_field = kSortSubject;
  st.settings.spacebar_tag = false;
  for (int rows : {25, 50}) {
    // Both passes get a backend of 50 rows, so the tall mode is to be had; the first pass simply
    // stays at 25.
    ScriptBackend term(50);
    Screen screen(term);
    if (rows == 50) {
      ASSERT_TRUE(screen.SetTallMode(true));
    }
    OptionsMenu menu;
    // Integer division gives row 12 - 5 = 7 and column 40 - 13 = 27 on 25 rows, and row 25 - 5 =
    // 20 with the same column on 50.
    int top = rows / 2 - 5, left = 80 / 2 - 13;
    // The check is queued ahead of the Esc, so it runs inside menu.Run while the box is still on
    // the screen.
    term.Then([&] {
      EXPECT_EQ(Row(screen, top, left, 23), "\xC9\xCD\xCD\xCD\xCD\xCD\xCD Options \xCD\xCD\xCD\xCD\xCD\xCD\xBB");
      EXPECT_EQ(Row(screen, top + 1, left + 1, 21), " About               ");
      EXPECT_EQ(Row(screen, top + 2, left + 1, 21), " Sort - SUBJECT      ");
      EXPECT_EQ(Row(screen, top + 3, left + 1, 21), " Spacebar Tag - OFF  ");
      EXPECT_EQ(Row(screen, top + 6, left + 1, 21), rows == 50 ? " Screen Lines - 50   " : " Screen Lines - 25   ");
      // The suffix is highlighted.
      EXPECT_EQ(screen.AttrAt(top + 6, left + 17), PaletteOf(st.colours).highlight);
    });
    term.Key(kKeyEsc);
    EXPECT_EQ(menu.Run(screen, st, DefaultOptionsActions(screen, st)), OptionsResult::None);
  }
  // The result keeps the 22 characters of the entry, the ^ and ~ marks included: a short suffix is
  // padded with blanks, a long one is cut after the 12 characters that fit behind the ~.
  EXPECT_EQ(DynamicEntry(" ^Sort -              ", " ~SUBJECT"), " ^Sort - ~SUBJECT     ");
  EXPECT_EQ(DynamicEntry(" ^Sort -              ", " ~A-VERY-LONG-SUFFIX-TEXT"), " ^Sort - ~A-VERY-LONG-");
}

TEST_F(ScreensTest, OptionsMenuActionsAndItsBarBetweenRuns) {
  ScriptBackend term;
  Screen screen(term);
  ReaderState& st = Reader();
  // One menu object serves all the runs below, because the place of its bar is carried from one
  // run to the next.
  OptionsMenu menu;
  OptionsActions actions = DefaultOptionsActions(screen, st);
  // T toggles the spacebar tag; the bar then starts on that entry.
  term.Type("t");
  EXPECT_EQ(menu.Run(screen, st, actions), OptionsResult::None);
  EXPECT_FALSE(st.settings.spacebar_tag);
  EXPECT_EQ(menu.current(), kOptSpacebarTag);
  // Colors, then Esc in the submenu: nothing changes.  The submenu opens at
  // the centre over the options menu, which stays on the screen until then.
  term.Type("c")
      .Then([&] {
        // Both boxes are visible at once: the options from row 7, column 27, and the colours from
        // row 12, column 40.
        EXPECT_EQ(Row(screen, 25 / 2 - 5, 80 / 2 - 13, 23),
                  "\xC9\xCD\xCD\xCD\xCD\xCD\xCD Options \xCD\xCD\xCD\xCD\xCD\xCD\xBB");
        EXPECT_EQ(Row(screen, 25 / 2 - 4, 80 / 2 - 12, 12), " About      ");
        EXPECT_EQ(Row(screen, 25 / 2, 80 / 2, 15), "\xC9\xCD\xCD Colors \xCD\xCD\xCD\xBB");
      })
      .Key(kKeyEsc);
  EXPECT_EQ(menu.Run(screen, st, actions), OptionsResult::None);
  EXPECT_EQ(st.colours, BuiltInColourSet(ColourChoice::LightGray));
  // Colors, Red.
  term.Type("c").Type("r");
  // A picked colour answers Redraw, where the Esc above gave None, so the caller learns that what
  // it has drawn is out of date.
  EXPECT_EQ(menu.Run(screen, st, actions), OptionsResult::Redraw);
  EXPECT_EQ(st.colours, BuiltInColourSet(ColourChoice::Red));
  // Esc puts the bar back on entry 1.
  term.Key(kKeyEsc);
  menu.Run(screen, st, actions);
  EXPECT_EQ(menu.current(), 1);
  // Screen Lines is a request to the screen that opened the menu.
  term.Type("l");
  EXPECT_EQ(menu.Run(screen, st, actions), OptionsResult::ToggleLines);
  EXPECT_EQ(term.starved(), 0);
}

TEST_F(ScreensTest, OnAMonochromeDisplayEveryColourIsTheMonochromeSet) {
  ScriptBackend term(25, 80, false);
  Screen screen(term);
  ReaderState& st = Reader();
  // The state does not look at the screen by itself here; the flag has to be copied before the
  // menu runs, since the choice of set depends on it.
  st.monochrome = screen.IsMonochrome();
  term.Type("b");
  EXPECT_TRUE(RunColoursMenu(screen, st));
  // The set in use and the set picked are kept apart: Blue is remembered although the monochrome
  // set is what gets drawn.
  EXPECT_EQ(st.colours, kMonochromeSet);
  EXPECT_EQ(st.chosen_colours, BuiltInColourSet(ColourChoice::Blue));
}

TEST_F(ScreensTest, HelpAndAboutAreDrawnWhereTheyBelongAndGoOnAKey) {
  ScriptBackend term;
  Screen screen(term);
  // A copy of the whole grid; comparing it after each box shows that the cells underneath were put
  // back.
  Grid before = screen.grid();
  term.Then([&] {
    EXPECT_EQ(Row(screen, 5, 21 + 10, 15), " READER : HELP ");
    // The key list starts on row 12 - 6 + 1 = 7 and ends with ESC on row 18. The key names take 12
    // columns from column 22, so the highlighted text checked below starts at 34.
    EXPECT_EQ(Row(screen, 12 - 6 + 1, 22, 22), "F           Find Text ");
    EXPECT_EQ(Row(screen, 12 - 6 + 12, 22, 24), "ESC         Quit Program");
    EXPECT_EQ(screen.AttrAt(12 - 6 + 1, 34), PaletteOf(Reader().colours).highlight);
  });
  term.Key(kKeyF5);
  ShowReaderHelp(screen);
  EXPECT_EQ(screen.grid(), before);

  // The row check further down compares 60 columns with a whole line, which works only if the
  // lines have exactly that width.
  for (const char* line : kAboutText) EXPECT_EQ(std::string(line).size(), 60u);
  term.Then([&] {
    EXPECT_EQ(Row(screen, 2, 20, 12), " ABOUT KELP ");
    EXPECT_EQ(Row(screen, 23, 17, 23), " ..Any key continues.. ");
    // Bit 7 of a text attribute is the blink bit; the rest of the attribute is left open.
    EXPECT_EQ(screen.AttrAt(23, 17) & 0x80, 0x80);
    EXPECT_EQ(Row(screen, 12 - 9 + 2, 12, 60), kAboutText[1]);
  });
  term.Key('x').Key('y');  // the second key is dropped with the box
  ShowAbout(screen);
  EXPECT_FALSE(screen.KeyPressed());
  EXPECT_EQ(screen.grid(), before);
}

TEST_F(ScreensTest, TheShellRunsInTheStartDirectoryAndComesBack) {
  MakeDir(Path("start"));
  MakeDir(Path("elsewhere"));
  test::WriteText(Path("shell.sh"), "#!/bin/sh\npwd > " + Path("where") + "\n");
  ::chmod(Path("shell.sh").c_str(), 0755);
  env_.Set("COMSPEC", Path("shell.sh"));
  ReaderState& st = Reader();
  st.start_dir = Path("start");
  ChangeDir(Path("elsewhere"));
  ScriptBackend term;
  Screen screen(term);
  // The guard has to exist before the shell starts: its banner is what normal_text() is searched
  // for below.
  ShellHooksGuard hooks(screen, kShellBanner);
  screen.Put(3, 3, "before", 0x1F);
  Grid before = screen.grid();
  RunDosShell(screen, st);
  // The shell ran in start_dir, although the current directory was another one, and that other one
  // is current again afterwards.
  EXPECT_EQ(test::ReadText(Path("where")), Path("start") + "\n");
  EXPECT_EQ(CurrentDir(), Path("elsewhere"));
  EXPECT_EQ(term.suspends(), 1);
  EXPECT_NE(term.normal_text().find("Type \"EXIT\" to Return To Reader"), std::string::npos);
  EXPECT_EQ(screen.grid(), before);
  // A shell that cannot start changes nothing either.
  env_.Set("COMSPEC", Path("no-such-shell"));
  // SHELL gets the same bad path as COMSPEC, so neither variable names a program that can run.
  env_.Set("SHELL", Path("no-such-shell"));
  RunDosShell(screen, st);
  EXPECT_EQ(CurrentDir(), Path("elsewhere"));
  EXPECT_EQ(screen.grid(), before);
}

TEST_F(ScreensTest, PacketPickerForcesTheExtensionAndEscGivesNothing) {
  MakeDir(Path("packets"));
  test::WriteText(Path("packets/PASCAL.KLP"), "x");
  test::WriteText(Path("packets/notes.old"), "x");
  ScriptBackend term;
  Screen screen(term);
  // The picker lists "..", then the files; End goes to the last one.
  term.Key(kKeyEnd).Key(kKeyEnter);
  EXPECT_EQ(PickPacket(screen, Path("packets/*.*")), Path("packets/notes.KLP"));
  term.Key(kKeyEsc);
  EXPECT_EQ(PickPacket(screen, Path("packets/*.*")), "");
  // The dot in the directory b.c is not taken for an extension; the name after the last slash
  // decides.
  EXPECT_EQ(ForceKlpExtension("/a/b.c/name"), "/a/b.c/name.KLP");
}

TEST_F(ScreensTest, TheBlankerMovesEvery15SecondsAndSwallowsTheWakingKey) {
  SetClock([] { return DateTimeRec{1996, 8, 5, 9, 5, 3}; });
  EXPECT_EQ(BlankerTimeLine(), "09:05:03 August 5, 1996");
  // The fixture does not put this clock back, so the test has to.
  SetClock({});
  // The width of "KELP .. Any key continues". Right-aligned it starts at column 80 - 25 + 1 = 56,
  // centred at (80 - 25) / 2 = 27; the lower places use the last row but one, 49 of 50. Place 5
  // wraps round to place 0.
  const int w = 25;
  EXPECT_EQ(BlankerPosition(0, 25, 80, w).row, 1);
  EXPECT_EQ(BlankerPosition(1, 25, 80, w).col, 56);
  EXPECT_EQ(BlankerPosition(2, 25, 80, w).row, 12);
  EXPECT_EQ(BlankerPosition(2, 25, 80, w).col, 27);
  EXPECT_EQ(BlankerPosition(3, 50, 80, w).row, 49);
  EXPECT_EQ(BlankerPosition(5, 25, 80, w).col, 1);  // after the fifth, the first

  ScriptBackend term;
  Screen screen(term);
  screen.Put(1, 1, "the list", 0x1F);
  Grid before = screen.grid();
  // The clock is the scripted time; a key comes after 40 seconds.
  bool sent = false;
  // The clock doubles as the typist: time moves on only as the terminal sleeps, and the first
  // reading at 40 seconds or later queues the keys. By then the text has stood in three places,
  // from 0, 15 and 30 seconds. The flag keeps the keys from being queued twice.
  SetMonotonicClock([&] {
    if (!sent && term.slept_ms() >= 40000) {
      sent = true;
      term.Key('a').Key('b');
    }
    return static_cast<int64_t>(term.slept_ms());
  });
  term.RecordFrames(true);
  EXPECT_GT(IdleRemainingMs(), 0);
  RunIdleBlanker(screen);
  // Rows shown: row 1 (first place), then right-aligned, then the centre.
  bool first = false, second = false, centre = false;
  for (const Grid& g : term.Frames()) {
    std::string r1 = g.RowText(1), r12 = g.RowText(12);
    if (r1.rfind("KELP .. Any key continues", 0) == 0) first = true;
    // A blank in the first column tells the right-aligned place from the first one, since both are
    // on row 1.
    if (r1.find("KELP .. Any key continues") != std::string::npos && r1[0] == ' ') second = true;
    if (r12.find("KELP .. Any key continues") != std::string::npos) centre = true;
  }
  EXPECT_TRUE(first && second && centre);
  EXPECT_FALSE(screen.KeyPressed());  // both keys gone
  EXPECT_EQ(screen.grid(), before);
  // The comparison can be exact because the scripted time stands still between the end of the
  // blanker and this call.
  EXPECT_EQ(IdleRemainingMs(), kIdleSeconds * 1000);
}

}  // namespace
}  // namespace kelp
