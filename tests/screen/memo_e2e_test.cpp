// The memo editor end to end: memo_demo edits a file in a tmux server of its
// own; the test types, pastes with bracketed paste, undoes, saves and
// compares the bytes of the file.  At 80 x 25 and 50 rows in a UTF-8 locale
// and at 80 x 24 in a locale without UTF-8.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/tmux_session.h"

namespace {

using kelp::test::ShellQuote;

// memo_demo editing SNIPPET.PAS, a file of the session, with its log beside it.
class MemoTerminal : public kelp::test::TmuxSession {
 public:
  MemoTerminal(const std::string& text, const std::string& env, int rows) {
    std::ofstream(Path("SNIPPET.PAS"), std::ios::binary) << text;
    Start("env " + env + " " + ShellQuote(MEMO_DEMO) + " " + ShellQuote(Path("SNIPPET.PAS")) + " " +
              ShellQuote(Path("log")) + " 2>" + ShellQuote(Path("stderr")),
          80, rows);
  }
  std::string Log() const { return File("log"); }
  std::string Saved() const { return File("SNIPPET.PAS"); }
  bool WaitLog(const std::string& s) const { return WaitFor([&] { return Log().find(s) != std::string::npos; }); }
};

using Setting = kelp::test::TerminalSetting;

class MemoEndToEnd : public ::testing::TestWithParam<Setting> {};

TEST_P(MemoEndToEnd, TypePasteUndoAndSave) {
  KELP_REQUIRE_TMUX();
  const Setting& s = GetParam();
  // A lone LF in the second line stays as it is.
  MemoTerminal t("program P;\r\nbegin\nend.\r\n", s.env, s.rows);
  ASSERT_TRUE(t.WaitLog("READY")) << t.Log();
  ASSERT_TRUE(t.WaitScreen("program P;")) << t.Screen();
  if (s.rows != 24) {  // the window's frame ends on the terminal's last row
    std::string screen = t.Screen();
    while (!screen.empty() && screen.back() == '\n') screen.pop_back();
    EXPECT_EQ(screen.substr(screen.rfind('\n') + 1, 3), "\u255A") << screen;
  }
  t.Keys("End");
  t.Literal("AB");
  ASSERT_TRUE(t.WaitScreen("program P;AB")) << t.Screen();
  t.Paste("\n  pasted\ttab\x1b\x0bX\nmore");  // Esc and Ctrl+K inside do nothing
  ASSERT_TRUE(t.WaitScreen("more")) << t.Screen();
  EXPECT_NE(t.Screen().find("  pasted        tabX"), std::string::npos) << t.Screen();
  t.Keys("C-z");  // the whole paste is one step
  ASSERT_TRUE(t.WaitFor([&] { return t.Screen().find("more") == std::string::npos; })) << t.Screen();
  t.Paste("\nP2");
  ASSERT_TRUE(t.WaitScreen("Line:    2 Column:   3")) << t.Screen();
  t.Keys("Home S-Right S-Right C-k c");  // mark "P2" with Shift and copy it
  ASSERT_TRUE(t.WaitScreen("P2P2")) << t.Screen();
  t.Keys("F2");
  ASSERT_TRUE(t.WaitLog("SAVED")) << t.Log();
  t.Keys("Escape");
  ASSERT_TRUE(t.WaitLog("DONE")) << t.Log();
  EXPECT_EQ(t.Saved(), std::string("program P;AB\r\nP2P2\r\nbegin\nend.\r\n\x1A"));
}

INSTANTIATE_TEST_SUITE_P(Terminals, MemoEndToEnd, ::testing::ValuesIn(kelp::test::kTerminals), kelp::test::TerminalName);

}  // namespace
