// kelp end to end in a real terminal: a tmux server of the test's own runs an
// add with the title editor, the header dialog and a key prompt.  At 80 x 25
// and 50 rows in a UTF-8 locale and at 80 x 24 in a locale without UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "kelp_program.h"
#include "tests/support/tmux_session.h"

namespace kelp::test {
namespace {

// The line of the screen that holds `text`, without trailing blanks.
std::string LineWith(const std::string& screen, const std::string& text) {
  size_t at = screen.find(text);
  if (at == std::string::npos) return {};
  size_t b = screen.rfind('\n', at);
  b = b == std::string::npos ? 0 : b + 1;
  size_t e = screen.find('\n', at);
  std::string line = screen.substr(b, e == std::string::npos ? std::string::npos : e - b);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// kelp with `args`, started in `dir` with its scratch files in dir/tmp.
class KelpTerminal : public TmuxSession {
 public:
  KelpTerminal(const std::string& dir, const std::string& args, const std::string& env, int rows)
      : TmuxSession("cd " + ShellQuote(dir) + " && env " + env + " TMPDIR=" + ShellQuote(dir + "/tmp") + " " +
                        ShellQuote(KelpPath()) + " " + args,
                    80, rows) {}
};

struct Setting {
  const char* name;
  const char* env;
  int rows;
  const char* shown_name;  // "caf" + CP437 82 as the terminal shows it
};

class KelpEndToEnd : public ::testing::TestWithParam<Setting> {};

TEST_P(KelpEndToEnd, TitleDialogAndPrompt) {
  KELP_REQUIRE_TMUX();
  const Setting& s = GetParam();
  TempDir root;
  ASSERT_EQ(root.Make(TempRoot(), "kelp-e2e-"), 0);
  ASSERT_EQ(MakeDir(JoinPath(root.Path(), "tmp")), 0);
  WriteAll(JoinPath(root.Path(), "caf\x82.pas"), "plain text\n");
  KelpTerminal t(root.Path(), "/A /C TRY 'caf*.pas'", s.env, s.rows);
  ASSERT_TRUE(t.WaitScreen("ENTER KELP TITLE :")) << t.Screen();
  t.Literal("my try");
  t.Keys("Enter");
  const std::string title = std::string("Filename : ") + s.shown_name;
  ASSERT_TRUE(t.WaitScreen(title)) << t.Screen();
  {
    // Every field stays inside the frame: its rows end with the frame.
    std::string screen = t.Screen();
    std::string from = LineWith(screen, "From : "), keys = LineWith(screen, "Keys : ");
    ASSERT_FALSE(from.empty()) << screen;
    EXPECT_EQ(keys.size(), from.size()) << screen;
    EXPECT_EQ(keys.substr(keys.size() - 1), from.substr(from.size() - 1)) << screen;
    EXPECT_EQ(screen.find("make it larger"), std::string::npos) << screen;
  }
  t.Literal("jo");
  t.Keys("Enter Enter");
  t.Literal("moving some bytes");
  t.Keys("Enter");
  // The prompt after the dialog takes one key, without Enter.
  ASSERT_TRUE(t.WaitScreen(std::string("Compress ") + s.shown_name + " (Y/N/A/Q) [Y]")) << t.Screen();
  t.Literal("y");
  EXPECT_EQ(t.ExitCode(), 0) << t.Screen();
  std::string screen = t.Screen();
  EXPECT_NE(screen.find("KELP Title : MY TRY"), std::string::npos) << screen;
  EXPECT_NE(screen.find(std::string(s.shown_name) + " (0001)"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\n  Stored (100%)\n"), std::string::npos) << screen;  // no "o" left behind it
  PacketContents c = ReadPacket(JoinPath(root.Path(), "TRY.KLP"));
  ASSERT_EQ(c.entries.size(), 1u);
  EXPECT_EQ(c.entries[0].author, "JO");
  EXPECT_EQ(c.entries[0].keys, "MOVING,SOME,BYTES");
  EXPECT_EQ(c.entries[0].text, "plain text\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, KelpEndToEnd,
    ::testing::Values(Setting{"Utf8_80x25", "TERM=xterm-256color LANG=C.UTF-8 LC_ALL=C.UTF-8", 25, "caf\u00e9.pas"},
                      Setting{"Latin_80x24", "TERM=xterm LANG=C LC_ALL=C", 24, "cafe.pas"},
                      Setting{"Utf8_80x50", "TERM=xterm-256color LANG=C.UTF-8 LC_ALL=C.UTF-8", 50, "caf\u00e9.pas"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kelp::test
