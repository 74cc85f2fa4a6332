// kelp end to end in a real terminal: a tmux server of the test's own runs an
// add with the title editor, the header dialog and a key prompt.  At 80 x 25
// and 50 rows in a UTF-8 locale and at 80 x 24 in a locale without UTF-8.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "kelp_program.h"

namespace kelp::test {
namespace {

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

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

class KelpTerminal {
 public:
  KelpTerminal(const std::string& dir, const std::string& args, const std::string& env, int rows) : dir_(dir) {
    static int counter = 0;
    socket_ = "kelp-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    std::string inner = "cd " + Quote(dir) + " && env " + env + " TMPDIR=" + Quote(dir + "/tmp") + " " +
                        Quote(KelpPath()) + " " + args + "; echo $? > " + Quote(dir + "/exit") + "; sleep 60";
    Tmux("new-session -d -x 80 -y " + std::to_string(rows) + " " + Quote("sh -c " + Quote(inner)));
  }
  ~KelpTerminal() {
    const std::string socket_path = Tmux("display -p '#{socket_path}'");
    Tmux("kill-server");
    // The server's socket file goes with it.
    if (socket_path.find(socket_) != std::string::npos)
      std::remove(socket_path.substr(0, socket_path.find_last_not_of("\n") + 1).c_str());
  }
  std::string Tmux(const std::string& args) const {
    return Shell("tmux -L " + socket_ + " -f /dev/null " + args + " 2>&1");
  }
  void Literal(const std::string& text) const { Tmux("send-keys -t 0 -l " + Quote(text)); }
  void Keys(const std::string& names) const { Tmux("send-keys -t 0 " + names); }
  std::string Screen() const { return Tmux("capture-pane -p -t 0"); }
  std::string Exit() const { return ReadAll(dir_ + "/exit"); }
  template <typename F>
  bool WaitFor(F pred) const {
    for (int i = 0; i < 500; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  bool WaitScreen(const std::string& s) const { return WaitFor([&] { return Screen().find(s) != std::string::npos; }); }

 private:
  std::string dir_, socket_;
};

struct Setting {
  const char* name;
  const char* env;
  int rows;
  const char* shown_name;  // "caf" + CP437 82 as the terminal shows it
};

class KelpEndToEnd : public ::testing::TestWithParam<Setting> {};

TEST_P(KelpEndToEnd, TitleDialogAndPrompt) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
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
  ASSERT_TRUE(t.WaitFor([&] { return !t.Exit().empty(); })) << t.Screen();
  EXPECT_EQ(t.Exit(), "0\n") << t.Screen();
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
