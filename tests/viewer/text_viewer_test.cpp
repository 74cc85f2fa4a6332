// The text viewer through the scripted backend: its screens (against golden
// dumps in golden/), every key, the search, the modes, printing through a
// file port, the ANSI show, and files that change or a screen that grows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "common/dos.h"
#include "screen/lineedit.h"
#include "screen/script_backend.h"
#include "tests/viewer/viewer_test_util.h"
#include "viewer/printer.h"
#include "viewer/text_viewer.h"

namespace kelp {
namespace {

using test::EnvGuard;
using test::ReadAll;
using test::Scratch;

// Queues keys and check callbacks on a scripted backend, then runs the viewer, which works through
// that queue as it asks for input. A check therefore sees the screen as the keys before it left
// it, and a script has to be queued before the viewer starts. When the queue is empty the viewer
// gets Esc and leaves, so output on the printer port file is compared after the run. Other tests
// drive a viewer object directly, opening a file first. The auto-scroll delay and the named
// histories outlive a fixture, so they are reset before each fixture test.
const std::string kGolden = std::string(KELP_SOURCE_DIR) + "/tests/viewer/golden/";

// Compares the grid with a golden dump; KELP_UPDATE_GOLDEN=1 writes it anew.
void ExpectGolden(const Screen& screen, const std::string& name) {
  std::string path = kGolden + name;
  std::string now = screen.grid().Text();
  // With the variable set nothing is compared: the dump is overwritten and the check passes, so an
  // update run proves nothing about the screen.
  if (std::getenv("KELP_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << now;
    return;
  }
  EXPECT_EQ(now, ReadAll(path)) << "golden dump " << name;
}

// The last line also ends in CR LF, so Numbered(30) is exactly 30 lines with no unfinished one
// after them.
std::string Numbered(int lines, const std::string& prefix = "line ") {
  std::string text;
  for (int i = 1; i <= lines; ++i) text += prefix + std::to_string(i) + "\r\n";
  return text;
}

class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_file_ = dir_.Path("printed.txt");
    // The guard comes after port_file_ is set because it puts that path in the environment; LPT1
    // then writes to a file in the scratch directory.
    lpt1_ = std::make_unique<EnvGuard>("KELP_LPT1", port_file_);
    options_.printer = &printer_;
    options_.printer_port = 1;
    options_.colours = ViewerColours{0x3F, 0x3F, 0x3F, 0x31, 0x3E};
    // The delay is one value for the whole process, and the auto-scroll test leaves it at 1500, so
    // without this line results would depend on test order.
    AutoScrollDelayMs() = 750;
    ClearNamedHistories();
  }
  // Runs the viewer on `text` until the script ends (Esc).
  void View(const std::string& text, const std::string& name = "test.txt") {
    // The counter runs on over the life of the backend, and some tests call View twice, so the
    // check below compares with the value at the start.
    int starved = term_.starved();
    ViewFile(screen_, dir_.Write(name, text), options_);
    // A prompt or message still open at the end of the script would swallow the first Esc and the
    // count would rise by more than one. This catches scripts that forget to close one.
    EXPECT_EQ(term_.starved(), starved + 1) << "the viewer ends on the first Esc";
  }
  // Inside the frame a text row covers columns 2 to 79, 78 characters; the first text row is
  // screen row 2.
  std::string Row(int r) const { return screen_.TextAt(r, 2, 78); }
  int FirstLineShown() const {
    std::string status = screen_.TextAt(25, 31, 13);  // "Line : n"
    // "Line : " is 7 characters, so the number begins at screen column 38; atoi stops at the blank
    // after it.
    return std::atoi(status.substr(7).c_str());
  }
  std::string Printed() { return ReadAll(port_file_); }

  Scratch dir_;
  std::string port_file_;
  std::unique_ptr<EnvGuard> lpt1_;
  PrinterDevice printer_;
  ViewOptions options_;
  ScriptBackend term_;
  // Members are built in this order and destroyed in reverse: the screen needs the backend
  // declared before it, and the environment is restored before the scratch directory goes.
  Screen screen_{term_};
};

TEST_F(ViewerTest, TheScreenOfADemoFileAndItsHelp) {
  std::string demo = ReadAll(std::string(KELP_SOURCE_DIR) + "/demo/pascal/QSORT.PAS");
  ASSERT_FALSE(demo.empty());
  term_.Then([&] { ExpectGolden(screen_, "qsort_top.txt"); });
  term_.Keys({kKeyF1}).Then([&] { ExpectGolden(screen_, "help.txt"); });
  // The empty step holds End back until the help is closed. Queued straight after the space, it
  // would count as typed ahead and be lost, and the next dump would show the top of the file.
  term_.Keys({kKeySpace}).Then([] {});  // keys typed ahead are dropped with the help
  term_.Keys({kKeyEnd}).Then([&] { ExpectGolden(screen_, "qsort_end.txt"); });
  // Queuing the script above has not run it, so this still saves the screen as it was before the
  // viewer.
  SavedRect before = screen_.SaveAll();
  options_.title = "QSORT.PAS";
  View(demo, "qsort.pas");
  EXPECT_EQ(screen_.SaveAll().cells, before.cells);  // the screen is restored
}

TEST_F(ViewerTest, TheTitleIsTheUpperCasedNameWhenBlank) {
  term_.Then([&] {
    // The default title is the whole path in upper case, not just the file's name.
    EXPECT_NE(screen_.RowText(1).find(" VIEW : " + UpperAscii(dir_.Path("notes.txt")) + " "), std::string::npos)
        << screen_.RowText(1);
  });
  View("a\r\n", "notes.txt");
  options_.title = "My Title";
  term_.Then([&] { EXPECT_NE(screen_.RowText(1).find(" VIEW : My Title "), std::string::npos); });
  View("a\r\n", "notes.txt");
}

TEST_F(ViewerTest, WithoutAFrameATitleBarAndMarkedMessages) {
  options_.frame = false;
  options_.marker = true;
  options_.title = "Bar";
  term_.Then([&] {
    EXPECT_EQ(screen_.TextAt(1, 1, 14), "  VIEW : Bar  ");
    EXPECT_EQ(screen_.AttrAt(1, 1), 0x3F);
    EXPECT_EQ(screen_.TextAt(2, 1, 6), "line 1");  // the text area starts in column 1
    EXPECT_EQ(screen_.TextAt(25, 3, 6), " PgDn,");  // the status line two columns further right
  });
  // N before any search opens no prompt, so the C after it is a command and not part of the word.
  // A case-sensitive search reports the word as typed, where F reports it in upper case.
  term_.Key(CharKey('n')).Key(CharKey('c')).Type("zzz").Key(kKeyEnter).Then([&] {
    EXPECT_EQ(screen_.TextAt(25, 1, 10), "> \"zzz\" No");
  });
  term_.Key(kKeySpace);
  View(Numbered(30));
}

TEST_F(ViewerTest, PrintingGoesToThePortTheCallerNames) {
  std::string lpt2 = dir_.Path("lpt2.txt");
  EnvGuard port("KELP_LPT2", lpt2);
  options_.printer_port = 2;
  term_.Key(kKeyCtrlP);
  View("x\r\n");
  // A print job starts with ESC @, the printer reset, and ends with a form feed and CR LF around
  // the text.
  EXPECT_EQ(ReadAll(lpt2), "\x1B\x40x\r\n\x0C\r\n");
  EXPECT_EQ(Printed(), "");
  // The caller's port holds for the viewer's run only; afterwards the printer is back on the port
  // it had.
  EXPECT_EQ(printer_.port(), 1);
}

TEST_F(ViewerTest, AnEmptyFileAndADirectory) {
  // Every key on an empty file does nothing harmful.
  term_.Keys({kKeyEnd, kKeyPgDn, kKeyDown, kKeyUp, kKeyPgUp, kKeyRight, CharKey('h'), CharKey('s'), CharKey('a')});
  term_.Key(CharKey('f')).Type("x").Key(kKeyEnter).Then([&] {
    EXPECT_EQ(screen_.TextAt(25, 3, 14), "\"X\" Not Found.");
  });
  term_.Key(kKeySpace).Key(kKeyCtrlP);
  View("");
  // An empty file still makes a complete job: the reset, no text, and the form feed.
  EXPECT_EQ(Printed(), "\x1B\x40\x0C\r\n");
  term_.Then([&] { EXPECT_NE(screen_.RowText(25).find(".. any Key"), std::string::npos) << screen_.RowText(25); });
  term_.Key(kKeySpace);
  ViewFile(screen_, dir_.Dir(), options_);
}

// Stops are at columns 1, 9, 17 and so on. In "a\tb" the tab stands in column 2 and becomes 7
// spaces; after eight characters it stands in column 9, already a stop, and becomes a full 8.
TEST(ExpandTabs, TabsStopAtColumnsOf8kPlus1) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a\tb", "a       b"},
      {"1234567\tb", "1234567 b"},  // a tab in column 8 is one space
      {"12345678\tb", "12345678        b"},
      {"\t\tx", "                x"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandTabs(c.in), c.out) << c.in;
}

TEST(HexForm, FiveGroupsOn80Columns) {
  std::string hex = HexForm("AB\x01", 80);
  // A group is 16 characters of text, a bar, 32 hex digits and a bar, 50 columns; five groups of
  // 16 cover the 80 columns and give 250. Text shorter than that is padded with spaces, which
  // appear as 20 in the hex part.
  ASSERT_EQ(hex.size(), 250u);
  EXPECT_EQ(hex.substr(0, 16), "AB\x01             ");
  EXPECT_EQ(hex.substr(16, 34), "\xB3" "414201" "20202020202020202020202020" "\xB3");
  EXPECT_EQ(hex.substr(50, 16), std::string(16, ' '));
  // Bytes from 0x80 up, 0x01 and 0x7F vanish without a blank in their place, while tab, CR and LF
  // stay. The literal is split after \xE9 because the b would otherwise be read as another hex
  // digit.
  EXPECT_EQ(StripForm("a\x82\xE9" "b\x01\tc\r\n~\x7F"), "ab\tc\r\n~");
}

TEST_F(ViewerTest, LinesShowWithTabsExpandedBellsGoneAndCutAt255) {
  std::string longline(300, 'x');
  term_.Then([&] {
    EXPECT_EQ(Row(2), "a       b" + std::string(69, ' '));
    EXPECT_EQ(Row(3), "ring" + std::string(74, ' '));
  });
  // Right to the end: the screen shows up to column 255.
  for (int i = 0; i < 40; ++i) term_.Key(kKeyCtrlRight);
  // Forty presses are more than enough, so this tests the stop at the right: the first column
  // stays at 177 and the 78 columns shown end at 177 + 78 - 1 = 254.
  term_.Then([&] {
    EXPECT_EQ(screen_.TextAt(25, 44, 10), "Col : 177 ");
    EXPECT_EQ(Row(4), std::string(78, 'x'));  // columns 177 to 254
  });
  term_.Keys({kKeyLeft}).Then([&] { EXPECT_EQ(screen_.TextAt(25, 44, 10), "Col : 176 "); });
  View("a\tb\r\nri\x07ng\r\n" + longline + "\r\n");
}

TEST_F(ViewerTest, HexModeShows250ColumnsReachedWithRight) {
  term_.Keys({CharKey('h')}).Then([&] {
    EXPECT_EQ(Row(2).substr(0, 20), "0123456789abcdef\xB3" "303");
    EXPECT_NE(screen_.TextAt(25, 55, 10), "");
  });
  // The first column moves by 8 a press: 1 + 22 * 8 = 177.
  for (int i = 0; i < 22; ++i) term_.Key(kKeyCtrlRight);
  term_.Then([&] {
    // First column 177: the last group's vertical line (column 250) is at
    // screen column 2 + 250 - 177.
    EXPECT_EQ(screen_.CharAt(2, 2 + 250 - 177), 0xB3);
    EXPECT_EQ(screen_.TextAt(2, 2 + 250 - 177 - 4, 4), "2020");
  });
  // Leaving hex mode keeps the first column at 177, so the 16-character line lies wholly to the
  // left and the row is blank.
  term_.Keys({CharKey('h')}).Then([&] { EXPECT_EQ(Row(2).substr(0, 4), "    "); });
  View("0123456789abcdef\r\n");
}

TEST_F(ViewerTest, StripModeDropsHighBitCharactersEntirely) {
  term_.Keys({CharKey('s')}).Then([&] {
    EXPECT_EQ(Row(2).substr(0, 6), "abc   ");
    EXPECT_EQ(screen_.TextAt(25, 55, 10), "Strip[ON] ");
  });
  View("a\xE2" "b\xC3\x01" "c\r\n");
}

TEST_F(ViewerTest, FindInAnyCaseCaseSensitiveAndNeverWrapping) {
  std::string text;
  for (int i = 1; i <= 100; ++i) {
    std::string line = "filler " + std::to_string(i);
    if (i == 10) line = "a NEEDLE here";
    if (i == 50) line = "Needle";
    if (i == 70) line = "the\tneedle";
    // The bell is dropped before the line is searched, so this counts as "needle" and is the
    // fourth hit.
    if (i == 80) line = "ne\x07" "edle with a bell";
    text += line + "\r\n";
  }
  auto search = [&](char key, const std::string& word) {
    term_.Key(CharKey(static_cast<uint8_t>(key))).Type(word).Key(kKeyEnter);
  };
  search('f', "needle");
  term_.Then([&] { EXPECT_EQ(FirstLineShown(), 10); });
  term_.Key(CharKey('n')).Then([&] { EXPECT_EQ(FirstLineShown(), 50); });  // never the top line again
  term_.Key(CharKey('n')).Then([&] { EXPECT_EQ(FirstLineShown(), 70); });
  term_.Key(CharKey('n')).Then([&] { EXPECT_EQ(FirstLineShown(), 80); });
  term_.Key(CharKey('n')).Then([&] {
    EXPECT_EQ(screen_.TextAt(25, 3, 42), "\"NEEDLE\" Not Found.  Press any key" + std::string(8, ' '));
  });
  term_.Key(kKeySpace).Then([&] { EXPECT_EQ(FirstLineShown(), 80); });  // no wrap to the start
  // A search starts below the top line, so going Home first puts the earlier hits back in its
  // reach.
  term_.Key(kKeyHome);
  search('c', "needle");
  term_.Then([&] { EXPECT_EQ(FirstLineShown(), 70); });
  term_.Key(kKeyHome);
  // "the" fills three columns and the tab runs from column 4 to the stop at 9, five spaces, so the
  // word matches only the expanded line.
  search('c', "e     n");  // across the expanded tab
  term_.Then([&] { EXPECT_EQ(FirstLineShown(), 70); });
  term_.Key(kKeyHome).Key(CharKey('s'));  // strip mode: the slow search, the same hits
  search('f', "needle");
  term_.Then([&] { EXPECT_EQ(FirstLineShown(), 10); });
  View(text);
}

TEST_F(ViewerTest, TheSearchOverAFileOfManyChunks) {
  // 3 MB of lines; hits that stand across the search's chunk boundaries.
  std::string text;
  int line = 0;
  bool placed = false;
  while (text.size() < 3'000'000) {
    ++line;
    if (!placed && text.size() > 200'000) {
      // The word across the first 256 KB boundary of the search's reads
      // (they start at line 2).
      size_t line2 = text.find("\r\n") + 2;
      // The filler and its CR LF end two bytes before the boundary. The X and the n of "XneedleX"
      // then fill the first chunk and "eedle" begins the second, so a search that treats chunks
      // separately would miss it. The length stays positive because the text is only just over
      // 200,000 bytes here.
      text += std::string(line2 + 262144 - text.size() - 4, 'p') + "\r\n";
      text += "XneedleX\r\n";
      placed = true;
      continue;
    }
    text += "some words on line " + std::to_string(line) + "\r\n";
  }
  text += "last NEEDLE\r\n";
  term_.Key(CharKey('f')).Type("needle").Key(kKeyEnter).Then([&] {
    EXPECT_EQ(screen_.TextAt(2, 2, 8), "XneedleX");
  });
  term_.Key(CharKey('n')).Then([&] { EXPECT_EQ(screen_.TextAt(2, 2, 11), "last NEEDLE"); });
  View(text);
}

TEST_F(ViewerTest, ScrollingRules) {
  // 22 rows in the area of a 25-row screen.
  struct Case {
    int lines;
    std::vector<KeyCode> keys;
    // The last allowed first line is lines - 22 + 1, but at least 1: 79 for 100 lines, 9 for 30,
    // and 1 for 10. PgDn moves by 22 and is cut to that, so with 30 lines it goes to 9 and not 23.
    int first_line;
  } cases[] = {
      {100, {kKeyPgDn}, 23},
      {100, {kKeyPgDn, kKeyPgDn, kKeyPgDn}, 67},
      {100, {kKeyPgDn, kKeyPgDn, kKeyPgDn, kKeyPgDn}, 79},  // the end: 100 - 22 + 1
      {100, {kKeyEnd, kKeyPgUp}, 57},
      {100, {kKeyPgDn, kKeyPgUp, kKeyPgUp}, 1},
      {100, {kKeyEnd, kKeyDown}, 79},
      {100, {kKeyDown, kKeyDown, kKeyUp}, 2},
      {10, {kKeyEnd, kKeyPgDn, kKeyDown}, 1},
      {30, {kKeyPgDn}, 9},
      {30, {kKeyUp}, 1},
  };
  for (const Case& c : cases) {
    // A fresh backend and screen for each case keep keys and screen contents from one case out of
    // the next.
    ScriptBackend term;
    Screen screen(term);
    for (KeyCode k : c.keys) term.Key(k);
    int shown = 0;
    term.Then([&] { shown = std::atoi(screen.TextAt(25, 38, 6).c_str()); });
    ViewFile(screen, dir_.Write("s.txt", Numbered(c.lines)), options_);
    EXPECT_EQ(shown, c.first_line) << c.lines << " lines, " << c.keys.size() << " keys";
  }
}

TEST_F(ViewerTest, PrintModePrintsEveryRedrawnRowButTheFirst) {
  term_.Key(CharKey('p')).Then([&] { EXPECT_EQ(screen_.TextAt(25, 67, 10), "Print[ON] "); });
  term_.Key(kKeyDown);  // prints the new bottom row
  term_.Key(kKeyUp);    // the new first row is not printed
  term_.Key(CharKey('p'));
  View(Numbered(40));
  std::string expected = "\x1B\x40";
  for (int i = 2; i <= 22; ++i) expected += "line " + std::to_string(i) + "\r\n";
  expected += "line 23\r\n\x0C\r\n";
  EXPECT_EQ(Printed(), expected);
}

TEST_F(ViewerTest, LeavingInPrintModeEndsThePage) {
  term_.Key(CharKey('p'));
  View(Numbered(3));
  // The rows below the end of the text are printed as they show: empty.
  std::string blank_rows;
  // Of the 22 rows the first is not printed and two hold text, which leaves 19 blank ones.
  for (int i = 0; i < 19; ++i) blank_rows += "\r\n";
  EXPECT_EQ(Printed(), "\x1B\x40line 2\r\nline 3\r\n" + blank_rows + "\x0C\r\n");
}

TEST_F(ViewerTest, CtrlPPrintsTheWholeFileWithLongLinesWhole) {
  std::string longline(400, 'L');
  term_.Keys({kKeyPgDn, kKeyCtrlP}).Then([&] { EXPECT_EQ(FirstLineShown(), 1); });  // and back to the top
  View("one\r\ntwo\t2\r\n" + longline + "\r\n");
  // Tabs are expanded on paper as on the screen, but the cut at 255 columns applies to the screen
  // alone: the 400 characters come out whole.
  EXPECT_EQ(Printed(), "\x1B\x40one\r\ntwo     2\r\n" + longline + "\r\n\x0C\r\n");
}

TEST_F(ViewerTest, AFailingPrinterIsToldNotTakenForPrinted) {
  // A port value starting with a bar is a command to pipe to, and false exits with an error. This
  // guard is destroyed before the fixture's and so puts the port file back.
  EnvGuard bad("KELP_LPT1", "|false");
  term_.Key(kKeyCtrlP).Then([&] {
    EXPECT_NE(screen_.RowText(25).find("Printing on LPT1 failed"), std::string::npos) << screen_.RowText(25);
  });
  term_.Key(kKeySpace);
  View("one\r\n");
  EXPECT_GE(term_.bells(), 1);
}

TEST_F(ViewerTest, AutoScrollPaceAndStop) {
  // 30 lines, 22 rows: 8 steps to the end.
  std::string path = dir_.Write("t.txt", Numbered(30));
  TextViewer viewer(screen_, options_);
  ASSERT_TRUE(viewer.Open(path));
  viewer.Top();
  viewer.AutoScroll();
  // With no key waiting, it sleeps 750 ms a step and returns by itself at the last page, 30 - 22 +
  // 1 = 9.
  EXPECT_EQ(viewer.first_line, 9);
  EXPECT_EQ(term_.slept_ms(), 8 * 750);

  viewer.Top();
  // The digit is read before the first step, so the new pace counts for all 8 steps: 8 * 150 =
  // 1200 ms more.
  term_.Key(CharKey('0'));  // 0: the fastest
  viewer.AutoScroll();
  EXPECT_EQ(viewer.first_line, 9);
  EXPECT_EQ(term_.slept_ms(), 8 * 750 + 8 * 150);
  EXPECT_EQ(AutoScrollDelayMs(), 150);  // kept for the rest of the run
  term_.Key(CharKey('9'));
  viewer.Top();
  viewer.AutoScroll();
  EXPECT_EQ(AutoScrollDelayMs(), 1500);

  viewer.Top();
  term_.Key(CharKey('x'));  // any other key stops it
  int slept = term_.slept_ms();
  viewer.AutoScroll();
  EXPECT_EQ(viewer.first_line, 1);
  // The stop key is seen before any sleep or scroll, so neither the time nor the first line
  // changes.
  EXPECT_EQ(term_.slept_ms(), slept);
}

TEST_F(ViewerTest, TheWheelScrollsThreeLines) {
  term_.Wheel(10, 10, false).Wheel(10, 10, false).Then([&] { EXPECT_EQ(FirstLineShown(), 7); });
  term_.Wheel(10, 10, true).Then([&] { EXPECT_EQ(FirstLineShown(), 4); });
  View(Numbered(100));
}

TEST_F(ViewerTest, AResizeRedrawsTheViewer) {
  term_.Key(kKeyPgDn).Then([&] {
    screen_.Fill(1, 1, 25, 80, '#', 0x07);  // a screen gone wrong
  });
  term_.ResizeTo(30, 100).Then([&] {
    // The position survives the resize. The status is still read from row 25 although the terminal
    // now has 30 rows, so the layout keeps its 25.
    EXPECT_EQ(Row(2).substr(0, 7), "line 23");
    EXPECT_EQ(FirstLineShown(), 23);
  });
  View(Numbered(100));
}

TEST_F(ViewerTest, AnAnsiFileStartsInTheShow) {
  std::string text = "\x1B[2J\x1B[1;31mRED\x1B[0m plain\r\n\x1B[5;10H\x1B[44mBOX\r\n";
  term_.Then([&] {
    EXPECT_EQ(screen_.TextAt(2, 2, 9), "RED plain");
    EXPECT_EQ(screen_.AttrAt(2, 2), 0x3C);  // bright red on the text's cyan
    EXPECT_EQ(screen_.AttrAt(2, 6), 0x07);  // after 0: light gray on black
    // Cursor positions in the file count from the text area's corner at row 2, column 2: row 5,
    // column 10 lands on row 6, column 11.
    EXPECT_EQ(screen_.TextAt(6, 11, 3), "BOX");
    // Blue background under the light gray left by the earlier reset; a colour code changes only
    // its own half of the attribute.
    EXPECT_EQ(screen_.AttrAt(6, 11), 0x17);
    EXPECT_EQ(screen_.TextAt(25, 1, 26), " ... Any key Continues .. ");
  });
  term_.Key(kKeySpace).Then([&] {
    // Then the file as text, the escape character as its glyph.
    EXPECT_EQ(screen_.CharAt(2, 2), 0x1B);
    EXPECT_EQ(FirstLineShown(), 1);
  });
  View(text);
}

TEST_F(ViewerTest, TheShowsWaitAndItsPaceOnACopy) {
  std::string path = dir_.Write("w.txt", "one\r\nwait @Wait@ here\r\nthree\r\n");
  {
    TextViewer viewer(screen_, options_);
    ASSERT_TRUE(viewer.Open(path));
    term_.Key(kKeyGreyMinus);  // typed before the show: slower by 50
    term_.Then([&] { EXPECT_EQ(screen_.TextAt(3, 2, 23), ".. any key continues .."); });
    term_.Key(kKeySpace).Then([] {});
    term_.Key(kKeySpace);  // the end
    viewer.AnsiShow();
    // The grey minus raises the pace from 50 to 100 ms for each of the three lines, but only in
    // the show's own copy; the viewer's value stays 50.
    EXPECT_EQ(term_.slept_ms(), 3 * 100);
    EXPECT_EQ(viewer.ansi_delay_ms, 50);
    // One space answers the wait and the other the end. No minus is queued this time, so the three
    // lines take 50 ms each.
    term_.Then([] {}).Key(kKeySpace).Key(kKeySpace);
    viewer.AnsiShow();  // starts again from the viewer's pace
    EXPECT_EQ(term_.slept_ms(), 3 * 100 + 3 * 50);
  }
}

TEST_F(ViewerTest, GotoLinePastTheEndSaysSo) {
  std::string path = dir_.Write("g.txt", Numbered(50));
  TextViewer viewer(screen_, options_);
  ASSERT_TRUE(viewer.Open(path));
  viewer.GotoLine(40);
  EXPECT_EQ(viewer.first_line, 40);
  EXPECT_EQ(Row(2).substr(0, 7), "line 40");
  term_.Then([&] { EXPECT_EQ(screen_.TextAt(25, 3, 39), "Attempted to GotoLine past End Of File."); });
  term_.Key(kKeySpace);
  viewer.GotoLine(51);
  // A refused jump leaves the position alone.
  EXPECT_EQ(viewer.first_line, 40);
}

TEST_F(ViewerTest, AFileThatCannotBeOpenedIsToldAndNotShown) {
  term_.Then([&] { EXPECT_EQ(screen_.TextAt(25, 3, 26), "File not found. .. any Key"); });
  term_.Key(kKeySpace);
  SavedRect before = screen_.SaveAll();
  ViewFile(screen_, dir_.Path("missing.txt"), options_);
  EXPECT_EQ(screen_.SaveAll().cells, before.cells);
  // The one queued space was enough: after the message the viewer returns without asking for
  // another key.
  EXPECT_EQ(term_.starved(), 0);
}

TEST_F(ViewerTest, AFileThatChangesWhileShownIsReadAgain) {
  std::string path = dir_.Write("c.txt", Numbered(100));
  term_.Key(kKeyEnd).Then([&] {
    EXPECT_EQ(FirstLineShown(), 79);
    // The file is replaced while the viewer has it open, between two keys; the change is noticed
    // on the next one.
    dir_.Write("c.txt", "now short\r\n");
  });
  term_.Key(kKeyDown).Then([&] {
    EXPECT_EQ(screen_.TextAt(25, 3, 31), "File changed on disk .. reading");
  });
  term_.Key(kKeySpace).Then([&] {
    EXPECT_EQ(FirstLineShown(), 1);
    EXPECT_EQ(Row(2).substr(0, 9), "now short");
  });
  ViewFile(screen_, path, options_);
}

TEST_F(ViewerTest, ATallerScreenIsLaidOutAgain) {
  ScriptBackend term(50);
  Screen screen(term);
  // The mode changes while the viewer is running, so it has to lay itself out again for 50 rows
  // without being reopened.
  term.Then([&] { screen.SetTallMode(true); });
  term.Key(kKeySpace).Then([&] {
    // Nine bytes are three characters here, since each frame character takes three bytes in UTF-8.
    EXPECT_EQ(screen.RowText(49).substr(0, 9), "╚══");
    EXPECT_EQ(screen.TextAt(48, 2, 8), "line 47 ");
  });
  term.Key(kKeyPgDn).Then([&] {
    EXPECT_EQ(std::atoi(screen.TextAt(50, 38, 6).c_str()), 48);  // 47 rows a page now
    EXPECT_EQ(screen.TextAt(48, 2, 8), "line 94 ");
  });
  ViewFile(screen, dir_.Write("t.txt", Numbered(200)), options_);
}

}  // namespace
}  // namespace kelp
