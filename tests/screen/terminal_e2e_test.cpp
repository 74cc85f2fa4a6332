// The real backend end to end: screen_demo runs in a tmux server of its own;
// the tests read the pane (text and colours) and send keys and mouse reports.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/tmux_session.h"

namespace {

using kelp::test::ParseColours;
using kelp::test::ShellQuote;
using kelp::test::Cell;

// screen_demo running one scene; its log, standard error and the terminal's
// mode after it are files of the session.
class Terminal : public kelp::test::TmuxSession {
 public:
  Terminal(const std::string& mode, const std::string& env, int cols = 80, int rows = 25) {
    Start("env " + env + " " + ShellQuote(SCREEN_DEMO) + " " + mode + " " + ShellQuote(Path("log")) + " 2>" +
              ShellQuote(Path("stderr")) + "; code=$?; stty -a > " + ShellQuote(Path("stty")) + " 2>&1; exit $code",
          cols, rows);
  }
  std::string Log() const { return File("log"); }
  bool WaitLog(const std::string& text) const { return WaitFor([&] { return Log().find(text) != std::string::npos; }); }
};

#define REQUIRE_TMUX() KELP_REQUIRE_TMUX()

const char kUtf8Env[] = "TERM=xterm-256color LANG=C.UTF-8 LC_ALL=C.UTF-8";

TEST(RealTerminal, BoxDrawingAndColoursInUtf8Terminal) {
  REQUIRE_TMUX();
  Terminal t("scene", kUtf8Env);
  ASSERT_TRUE(t.WaitLog("SHOWN")) << t.Log();
  ASSERT_TRUE(t.WaitScreen("READY")) << t.Screen();  // the last row drawn has reached the terminal
  EXPECT_NE(t.Log().find("COLOURS 16 UTF8 1"), std::string::npos) << t.Log();
  std::vector<std::string> text = t.Lines(false);
  ASSERT_GE(text.size(), 10u);
  EXPECT_EQ(text[2], "....╔════════════════ DEMO ════════════════╗....................................");
  EXPECT_EQ(text[4], "....║ Box ╔═╗ ┌─┐ ░▒▓█ «éß»                ║....................................");
  EXPECT_EQ(text[9], "....╚══════════════════════════════════════╝....................................");

  std::vector<std::string> lines = t.Lines(true);
  ASSERT_GE(lines.size(), 11u);
  std::vector<Cell> frame = ParseColours(lines[2]);
  ASSERT_GT(frame.size(), 5u);
  EXPECT_EQ(frame[4].text, "╔");
  EXPECT_EQ(frame[4].fg, 11);  // DOS yellow (E) -> bright yellow
  EXPECT_EQ(frame[4].bg, 4);   // DOS blue -> ANSI blue
  std::vector<Cell> red = ParseColours(lines[5]);
  ASSERT_GT(red.size(), 21u);
  EXPECT_EQ(red[6].text, "R");
  EXPECT_EQ(red[6].fg, 1);  // DOS red (4) -> ANSI red
  EXPECT_EQ(red[6].bg, 6);  // DOS cyan (3) -> ANSI cyan
  EXPECT_EQ(red[19].text, "h");
  EXPECT_EQ(red[19].fg, 11);
  std::vector<Cell> bright = ParseColours(lines[6]);
  ASSERT_GT(bright.size(), 6u);
  EXPECT_EQ(bright[6].text, "B");
  EXPECT_EQ(bright[6].bg, 9);  // bit 7 as bright background: light red
  EXPECT_EQ(bright[6].fg, 15);
  // The shadow: dark gray on black, two columns right and one row below.
  ASSERT_GT(bright.size(), 45u);
  EXPECT_EQ(bright[44].text, ".");
  EXPECT_EQ(bright[44].fg, 8);
  EXPECT_EQ(bright[44].bg, 0);
  std::vector<Cell> below = ParseColours(lines[10]);
  ASSERT_GT(below.size(), 8u);
  EXPECT_EQ(below[8].text, ".");
  EXPECT_EQ(below[8].fg, 8);
  EXPECT_NE(below[5].fg, 8);  // left of the shadow: as it was
}

TEST(RealTerminal, KeysAndMouseArriveAsBiosCodes) {
  REQUIRE_TMUX();
  Terminal t("scene", kUtf8Env);
  ASSERT_TRUE(t.WaitLog("SHOWN")) << t.Log();
  t.Keys("F1");
  t.Keys("M-s");
  t.Keys("PageDown");
  t.Keys("Escape");
  ASSERT_TRUE(t.WaitLog("KEY 011B")) << t.Log();  // Esc alone, after the delay
  t.Keys("BTab");
  t.Keys("C-Left");
  t.Keys("F10");
  t.Literal("\033[M !!");          // X10 report: left button at row 1, column 1
  t.Literal("\033[<2;40;12M");     // SGR report: right button at row 12, column 40
  t.Literal("\xC3\xA9");           // é typed in UTF-8 -> CP437 0x82
  t.Keys("q");
  ASSERT_TRUE(t.WaitLog("DONE")) << t.Log();
  EXPECT_EQ(t.Log(),
            "COLOURS 16 UTF8 1\nSHOWN\nKEY 3B00\nKEY 1F00\nKEY 5100\nKEY 011B\nKEY 0F00\nKEY 7300\nKEY 4400\n"
            "MOUSE L 1 1\nMOUSE R 12 40\nKEY 0082\nKEY 1071\nDONE\n");
  EXPECT_EQ(t.ExitCode(), 0);
  // The terminal is back in its normal mode and the console shows again.
  EXPECT_NE(t.File("stty").find(" icanon"), std::string::npos) << t.File("stty");
  EXPECT_EQ(t.Screen().find("DEMO"), std::string::npos);
}

TEST(RealTerminal, PasteCtrlEnterAndWheelInALatinTerminalOf24Rows) {
  REQUIRE_TMUX();
  Terminal t("scene", "TERM=xterm-256color LANG=C LC_ALL=C", 80, 24);
  ASSERT_TRUE(t.WaitLog("SHOWN")) << t.Log();
  t.Literal("\033[200~pasted \033[A text\r\033[201~");  // one paste: no Up, no Enter
  t.Literal("\033[13;5u");                              // Ctrl+Enter (CSI u)
  t.Literal("\033[27;5;13~");                           // Ctrl+Enter (modifyOtherKeys)
  t.Literal("\033[<65;10;5M");                          // the wheel, down
  t.Keys("q");
  ASSERT_TRUE(t.WaitLog("DONE")) << t.Log();
  EXPECT_EQ(t.Log(), "COLOURS 16 UTF8 0\nSHOWN\nKEY F100\nKEY 1C0A\nKEY 1C0A\nKEY F000\nKEY 1071\nDONE\n");
  EXPECT_EQ(t.ExitCode(), 0);
}

TEST(RealTerminal, TerminalIsRestoredWhenTheProgramIsKilled) {
  REQUIRE_TMUX();
  Terminal t("scene", kUtf8Env);
  ASSERT_TRUE(t.WaitLog("SHOWN")) << t.Log();
  int pid = std::atoi(t.File("stderr").c_str());
  ASSERT_GT(pid, 1);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(t.ExitCode(), 128 + SIGTERM);
  EXPECT_NE(t.File("stty").find(" icanon"), std::string::npos) << t.File("stty");
  EXPECT_NE(t.File("stty").find(" echo"), std::string::npos) << t.File("stty");
  EXPECT_EQ(t.Screen().find("DEMO"), std::string::npos) << t.Screen();
}

TEST(RealTerminal, TooSmallTerminalGetsAMessageUntilResized) {
  REQUIRE_TMUX();
  Terminal t("scene", kUtf8Env, 60, 20);
  ASSERT_TRUE(t.WaitLog("SHOWN")) << t.Log();
  ASSERT_TRUE(t.WaitScreen("has 60 x 20")) << t.Screen();
  EXPECT_EQ(t.Screen().find("DEMO"), std::string::npos);
  // Written afresh for every size, words whole, nothing of the frame before.
  t.Resize(75, 22);
  ASSERT_TRUE(t.WaitScreen("has 75 x 22")) << t.Screen();
  std::string shown = t.Screen();
  EXPECT_EQ(shown.find("60 x 20"), std::string::npos) << shown;
  EXPECT_NE(shown.find("at least 80 x 24."), std::string::npos) << shown;
  for (const char* word : {"terminal", "cells;", "needs", "Please", "larger."})
    EXPECT_NE(shown.find(word), std::string::npos) << word << "\n" << shown;
  // Keys typed while nothing of the screen shows are not acted on.
  t.Keys("x");
  t.Keys("q");
  t.Resize(80, 25);
  ASSERT_TRUE(t.WaitScreen("DEMO")) << t.Screen();
  EXPECT_EQ(t.Screen().find("at least"), std::string::npos);
  EXPECT_NE(t.Screen().find("Box ╔═╗"), std::string::npos);
  EXPECT_EQ(t.Log().find("KEY"), std::string::npos) << t.Log();
  t.Keys("q");
  EXPECT_EQ(t.ExitCode(), 0);
}

TEST(RealTerminal, TwentyFourRowsShowTheGridWithoutItsTopRow) {
  REQUIRE_TMUX();
  Terminal t("scene", kUtf8Env, 80, 24);
  ASSERT_TRUE(t.WaitLog("SHOWN")) << t.Log();
  ASSERT_TRUE(t.WaitScreen("DEMO")) << t.Screen();
  std::vector<std::string> text = t.Lines(false);
  ASSERT_GE(text.size(), 22u);
  // Grid row 3 (the window's top) is the terminal's second row; grid row 22
  // ("READY") its 21st.
  EXPECT_NE(text[1].find("DEMO"), std::string::npos) << t.Screen();
  EXPECT_EQ(text[20].substr(0, 5), "READY") << t.Screen();
  // A click reports the grid row under the pointer.
  t.Literal("\033[<0;10;5M");  // terminal row 5 = grid row 6
  t.Keys("q");
  ASSERT_TRUE(t.WaitLog("DONE")) << t.Log();
  EXPECT_NE(t.Log().find("MOUSE L 6 10"), std::string::npos) << t.Log();
}

TEST(RealTerminal, ShrinkingBelowTheTallGridShowsTheMessageAndTellsTheProgram) {
  REQUIRE_TMUX();
  Terminal t("tall", kUtf8Env, 80, 50);
  ASSERT_TRUE(t.WaitLog("SHOWN")) << t.Log();
  EXPECT_NE(t.Log().find("TALL 50"), std::string::npos) << t.Log();
  ASSERT_TRUE(t.WaitScreen("LAST ROW 50")) << t.Screen();
  t.Resize(80, 45);
  ASSERT_TRUE(t.WaitScreen("at least 80 x 50")) << t.Screen();  // not a grid cut to 45 rows
  EXPECT_EQ(t.Screen().find("LAST ROW"), std::string::npos);
  ASSERT_TRUE(t.WaitLog("RESIZE 45")) << t.Log();
  t.Resize(80, 50);
  ASSERT_TRUE(t.WaitScreen("LAST ROW 50")) << t.Screen();
  ASSERT_TRUE(t.WaitLog("RESIZE 50")) << t.Log();
  t.Keys("q");
  EXPECT_EQ(t.ExitCode(), 0);
}

TEST(RealTerminal, TheShellRunsOnTheNormalScreenUnderItsBanner) {
  REQUIRE_TMUX();
  Terminal t("shell", kUtf8Env, 80, 25);
  ASSERT_TRUE(t.WaitLog("SHOWN")) << t.Log();
  ASSERT_TRUE(t.WaitScreen("Type \"EXIT\" to Return To Reader")) << t.Screen();
  // The shell's prompt goes to the demo's standard error (a file); its
  // output shows on the normal screen, in the normal mode.
  t.Literal("echo CHILD-$((20+22)); stty -a | grep -q -- -icanon || echo NORMAL-$((1+1))-MODE\r");
  ASSERT_TRUE(t.WaitScreen("CHILD-42")) << t.Screen();
  ASSERT_TRUE(t.WaitScreen("NORMAL-2-MODE")) << t.Screen();
  std::string shown = t.Screen();
  EXPECT_EQ(shown.find("SCREEN BEFORE"), std::string::npos) << shown;  // the normal screen, not the grid
  EXPECT_LT(shown.find("Return To Reader"), shown.find("CHILD-42")) << shown;
  t.Literal("exit\r");
  ASSERT_TRUE(t.WaitLog("BACK")) << t.Log();
  ASSERT_TRUE(t.WaitScreen("SCREEN BEFORE THE SHELL")) << t.Screen();
  t.Keys("q");
  EXPECT_EQ(t.ExitCode(), 0);
  EXPECT_NE(t.Log().find("SHELL 0"), std::string::npos) << t.Log();
}

TEST(RealTerminal, MonochromeAsciiTerminalUsesLineDrawingAndReverse) {
  REQUIRE_TMUX();
  Terminal t("scene", "TERM=vt100 LANG=C LC_ALL=C");
  ASSERT_TRUE(t.WaitLog("SHOWN")) << t.Log();
  ASSERT_TRUE(t.WaitScreen("READY")) << t.Screen();  // the last row drawn has reached the terminal
  EXPECT_NE(t.Log().find("COLOURS 0 UTF8 0"), std::string::npos) << t.Log();
  std::vector<std::string> text = t.Lines(false);
  ASSERT_GE(text.size(), 10u);
  // The terminal's line-drawing set (shift out, "l" corner, "q" lines):
  // double frames come out as its lines; é and ß as ASCII letters.
  std::vector<std::string> raw = t.Lines(true);
  EXPECT_NE(raw[2].find("\x0elqqqqqqqqqqqqqqqq\x0f DEMO \x0eqqqq"), std::string::npos) << raw[2];
  EXPECT_NE(raw[4].find("Box \x0elqk\x0f \x0elqk\x0f"), std::string::npos) << raw[4];
  EXPECT_NE(text[4].find("<eB>"), std::string::npos) << text[4];
  // A coloured background shows reversed, a bright foreground bold.
  std::vector<Cell> body = ParseColours(raw[4]);
  auto b = std::find_if(body.begin(), body.end(), [](const Cell& s) { return s.text == "B"; });
  ASSERT_NE(b, body.end());
  EXPECT_TRUE(b->reverse);
  t.Keys("q");
  EXPECT_EQ(t.ExitCode(), 0);
}

// ---- The error window after real run-time errors -----------------------------------

struct CrashCase {
  const char* mode;
  const char* title;
  const char* code;
  const char* description;
  const char* source;  // a regular expression
};

class ErrorWindowEndToEnd : public ::testing::TestWithParam<CrashCase> {};

TEST_P(ErrorWindowEndToEnd, ShowsTheWindowRestoresTheTerminalAndExitsWithOne) {
  REQUIRE_TMUX();
  const CrashCase& c = GetParam();
  Terminal t(c.mode, kUtf8Env);
  ASSERT_TRUE(t.WaitScreen("Any Key Continues")) << t.Screen() << t.Log();
  std::vector<std::string> lines = t.Lines(false);
  ASSERT_GE(lines.size(), 18u);
  EXPECT_NE(lines[9].find(c.title), std::string::npos) << lines[9];
  EXPECT_NE(lines[11].find("Error Source      : "), std::string::npos);
  EXPECT_TRUE(std::regex_search(lines[11], std::regex(c.source))) << lines[11];
  // Labels at left + 2, values at left + 23 (one blank after each label).
  EXPECT_NE(lines[12].find(std::string("Error Code        :  ") + c.code), std::string::npos) << lines[12];
  EXPECT_NE(lines[13].find(std::string("Error Description :  ") + c.description), std::string::npos) << lines[13];
  EXPECT_NE(lines[15].find("Action To Take    :  Print Screen And Notify QORVEX"), std::string::npos) << lines[15];
  std::vector<Cell> button = ParseColours(lines[17]);
  std::string at30;
  for (size_t i = 29; i < 46 && i < button.size(); ++i) at30 += button[i].text;
  EXPECT_EQ(at30, "Any Key Continues");
  // Window in B8 on a bright (not blinking) background: light cyan is ANSI 14.
  std::vector<Cell> row = ParseColours(t.Lines(true)[12]);
  size_t value_col = 0;
  while (value_col < row.size() && row[value_col].text != "2") ++value_col;
  EXPECT_EQ(row.at(value_col).bg, 14);
  EXPECT_EQ(row.at(value_col).fg, 8);
  t.Keys("x");
  EXPECT_EQ(t.ExitCode(), 1);
  EXPECT_EQ(t.Log().find("NOT REACHED"), std::string::npos) << t.Log();
  EXPECT_NE(t.File("stty").find(" icanon"), std::string::npos) << t.File("stty");
}

INSTANTIATE_TEST_SUITE_P(
    RunTimeErrors, ErrorWindowEndToEnd,
    ::testing::Values(
        CrashCase{"divzero", " Unrecoverable Error ", "200 - $00C8", "Division by zero", "[0-9A-F]{8}:[0-9A-F]{8}"},
        CrashCase{"segv", " Memory Error ", "204 - $00CC", "Invalid pointer operation", "[0-9A-F]{8}:[0-9A-F]{8}"},
        CrashCase{"stack", " Memory Error ", "202 - $00CA", "Stack overflow error", "[0-9A-F]{8}:[0-9A-F]{8}"},
        CrashCase{"throw", " Memory Error ", "201 - $00C9", "Range check error", "index 9 out of range"}),
    [](const auto& param_info) { return std::string(param_info.param.mode); });

// ---- The console keeps its lines --------------------------------------------------

TEST(RealTerminal, ConsoleLineEditorEditsInPlace) {
  REQUIRE_TMUX();
  Terminal t("inline", kUtf8Env);
  ASSERT_TRUE(t.WaitScreen("ENTER KELP TITLE : OLD")) << t.Screen();
  std::vector<std::string> lines = t.Lines(false);
  EXPECT_EQ(lines[0], "first console line");
  EXPECT_EQ(lines[1], "second console line");
  std::vector<Cell> field = ParseColours(t.Lines(true)[2]);
  ASSERT_GT(field.size(), 20u);
  EXPECT_EQ(field[19].text, "O");
  EXPECT_EQ(field[19].fg, 0);  // attribute 70: black on light gray
  EXPECT_EQ(field[19].bg, 7);
  t.Keys("BSpace BSpace BSpace");
  t.Literal("new title");
  ASSERT_TRUE(t.WaitScreen("ENTER KELP TITLE : NEW TITLE")) << t.Screen();
  t.Keys("Enter");
  ASSERT_TRUE(t.WaitLog("DONE")) << t.Log();
  EXPECT_NE(t.Log().find("RESULT NEW TITLE KEY 7181"), std::string::npos) << t.Log();  // 0x1C0D
  ASSERT_TRUE(t.WaitScreen("KELP Title : NEW TITLE")) << t.Screen();
  lines = t.Lines(false);
  EXPECT_EQ(lines[0], "first console line");
  EXPECT_EQ(lines[1], "second console line");
  EXPECT_EQ(lines[2], "KELP Title : NEW TITLE");
  EXPECT_EQ(t.Screen().find("ENTER KELP TITLE"), std::string::npos);
  EXPECT_EQ(t.ExitCode(), 0);
}

TEST(RealTerminal, DialogOverTheConsoleGivesItBackUnchanged) {
  REQUIRE_TMUX();
  Terminal t("overlay", kUtf8Env);
  ASSERT_TRUE(t.WaitScreen("Filename : DEMO.PAS")) << t.Screen();
  t.Keys("Enter");
  ASSERT_TRUE(t.WaitScreen("Filename : NEXT.PAS")) << t.Screen();
  t.Keys("Escape");
  ASSERT_TRUE(t.WaitLog("DONE")) << t.Log();
  EXPECT_EQ(t.Log(), "SHOWN DEMO.PAS\nKEY 7181\nSHOWN NEXT.PAS\nKEY 283\nDONE\n");
  ASSERT_TRUE(t.WaitScreen("after NEXT.PAS")) << t.Screen();
  std::vector<std::string> lines = t.Lines(false);
  EXPECT_EQ(lines[0], "console line one");
  EXPECT_EQ(lines[1], "console line two");
  EXPECT_EQ(lines[2], "after DEMO.PAS");
  EXPECT_EQ(lines[3], "after NEXT.PAS");
  EXPECT_EQ(t.Screen().find("Filename"), std::string::npos);
}

}  // namespace
