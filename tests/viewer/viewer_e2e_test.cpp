// The viewer end to end: view_demo shows a file in a tmux server of its own;
// the test searches, switches hex mode on and off, prints the file to a
// file port and compares what was printed, and plays a coloured ANSI file.
// At 80 x 25 and 50 rows in a UTF-8 locale and at 80 x 24 in a locale
// without UTF-8.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/tmux_session.h"

namespace {

using kelp::test::ReadWholeFile;
using kelp::test::ShellQuote;

// view_demo showing `name`, a file of the session; the printer port is the
// session's file "printed".
class ViewTerminal : public kelp::test::TmuxSession {
 public:
  ViewTerminal(const std::string& name, const std::string& text, const std::string& env, int rows) {
    std::ofstream(Path(name), std::ios::binary) << text;
    Start("env " + env + " KELP_LPT1=" + ShellQuote(Path("printed")) + " " + ShellQuote(VIEW_DEMO) + " " +
              ShellQuote(Path(name)) + (rows > 25 ? " --tall" : "") + " 2>" + ShellQuote(Path("stderr")),
          80, rows);
  }
  std::string Printed() const { return File("printed"); }
};

using Setting = kelp::test::TerminalSetting;

class ViewerEndToEnd : public ::testing::TestWithParam<Setting> {};

std::string Demo() {
  std::string text = ReadWholeFile(std::string(KELP_SOURCE_DIR) + "/demo/pascal/QSORT.PAS");
  return text;
}

TEST_P(ViewerEndToEnd, SearchHexAndPrint) {
  KELP_REQUIRE_TMUX();
  const Setting& s = GetParam();
  std::string demo = Demo();
  ASSERT_FALSE(demo.empty());
  ViewTerminal t("QSORT.PAS", demo, s.env, s.rows);
  ASSERT_TRUE(t.WaitScreen("program QSortDemo;")) << t.Screen();
  ASSERT_TRUE(t.WaitScreen("Line : 1 ")) << t.Screen();
  int top = t.LineOf("program QSortDemo;") - 1;  // the text area's first row
  // F finds any case; the hit becomes the first row.
  t.Literal("f");
  ASSERT_TRUE(t.WaitScreen("ENTER VALUE")) << t.Screen();
  t.Literal("pivot :=");
  t.Keys("Enter");
  ASSERT_TRUE(t.WaitScreen("Line : 16 ")) << t.Screen();
  EXPECT_EQ(t.LineOf("Pivot := A[(Lo + Hi) div 2];"), top) << t.Screen();
  // Hex mode and back.
  t.Literal("h");
  ASSERT_TRUE(t.WaitScreen("20205069766F74203A3D2041")) << t.Screen();
  t.Literal("h");
  ASSERT_TRUE(t.WaitScreen("  Pivot := A[")) << t.Screen();
  // Ctrl+P prints the whole file to the port and goes to the top.
  t.Keys("C-p");
  ASSERT_TRUE(t.WaitScreen("Line : 1 ")) << t.Screen();
  std::string expected = "\x1B\x40";
  std::istringstream in(demo);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    expected += line + "\r\n";
  }
  expected += "\x0C\r\n";
  ASSERT_TRUE(t.WaitFor([&] { return t.Printed() == expected; })) << t.Printed();
  // The wheel scrolls (an SGR mouse report of a wheel turn down) where the
  // file is longer than the window.
  if (s.rows <= 25) {
    t.Literal("\x1b[<65;10;10M");
    ASSERT_TRUE(t.WaitScreen("Line : 4 ")) << t.Screen();
  }
  t.Keys("Escape");
  EXPECT_EQ(t.ExitCode(), 0) << t.Screen();
}

TEST_P(ViewerEndToEnd, TheAnsiShowOfAColouredFile) {
  KELP_REQUIRE_TMUX();
  const Setting& s = GetParam();
  std::string ansi =
      "\x1B[2J\x1B[1;33;44m KELP \x1B[0m in colour\r\n"
      "\x1B[31mred\x1B[32m green\x1B[0m\r\n"
      "\x1B[5;20H\x1B[1;37;41mBOX\x1B[0m\r\n";
  ViewTerminal t("COLOUR.ANS", ansi, s.env, s.rows);
  ASSERT_TRUE(t.WaitScreen("... Any key Continues ..")) << t.Screen();
  EXPECT_NE(t.Screen().find(" KELP  in colour"), std::string::npos) << t.Screen();
  EXPECT_NE(t.Screen().find("red green"), std::string::npos) << t.Screen();
  EXPECT_NE(t.Screen().find("BOX"), std::string::npos) << t.Screen();
  if (std::string(s.env).find("UTF-8") != std::string::npos) {
    // Bright yellow on blue, as the file says.
    std::string colours = t.Colours();
    EXPECT_NE(colours.find("KELP"), std::string::npos);
    EXPECT_NE(colours.find("44m"), std::string::npos) << colours;
  }
  t.Keys("Space");
  ASSERT_TRUE(t.WaitScreen("Line : 1 ")) << t.Screen();  // then the file as text
  t.Keys("Escape");
  EXPECT_EQ(t.ExitCode(), 0) << t.Screen();
}

INSTANTIATE_TEST_SUITE_P(Terminals, ViewerEndToEnd, ::testing::ValuesIn(kelp::test::kTerminals), kelp::test::TerminalName);

}  // namespace
