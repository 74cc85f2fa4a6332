// The memo editor end to end: memo_demo edits a file in a tmux server of its
// own; the test types, pastes with bracketed paste, undoes, saves and
// compares the bytes of the file.  At 80 x 25 and 50 rows in a UTF-8 locale
// and at 80 x 24 in a locale without UTF-8.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string Run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class MemoTerminal {
 public:
  MemoTerminal(const std::string& text, const std::string& env, int rows) {
    static int counter = 0;
    dir_ = "/tmp/kelp-memo-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    std::system(("rm -rf " + dir_ + " && mkdir -p " + dir_).c_str());
    socket_ = "kelp-memo-" + std::to_string(getpid()) + "-" + std::to_string(counter);
    file_ = dir_ + "/SNIPPET.PAS";
    std::ofstream(file_, std::ios::binary) << text;
    std::string inner = "env " + env + " " + Quote(MEMO_DEMO) + " " + Quote(file_) + " " + Quote(dir_ + "/log") +
                        " 2>" + dir_ + "/stderr; echo $? > " + dir_ + "/exit; sleep 60";
    Tmux("new-session -d -x 80 -y " + std::to_string(rows) + " " + Quote("sh -c " + Quote(inner)));
  }
  ~MemoTerminal() {
    Tmux("kill-server");
    std::system(("rm -rf " + dir_).c_str());
  }
  std::string Tmux(const std::string& args) const {
    return Run("tmux -L " + socket_ + " -f /dev/null " + args + " 2>&1");
  }
  void Keys(const std::string& names) const { Tmux("send-keys -t 0 " + names); }
  void Literal(const std::string& text) const { Tmux("send-keys -t 0 -l " + Quote(text)); }
  void Paste(const std::string& text) const {
    Tmux("set-buffer -b memo " + Quote(text));
    Tmux("paste-buffer -p -d -b memo -t 0");
  }
  std::string Screen() const { return Tmux("capture-pane -p -t 0"); }
  std::string Log() const { return ReadFile(dir_ + "/log"); }
  std::string Saved() const { return ReadFile(file_); }
  template <typename F>
  bool WaitFor(F pred) const {
    for (int i = 0; i < 500; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  bool WaitScreen(const std::string& s) const { return WaitFor([&] { return Screen().find(s) != std::string::npos; }); }
  bool WaitLog(const std::string& s) const { return WaitFor([&] { return Log().find(s) != std::string::npos; }); }

 private:
  std::string dir_, socket_, file_;
};

struct Setting {
  const char* name;
  const char* env;
  int rows;
};

class MemoEndToEnd : public ::testing::TestWithParam<Setting> {};

TEST_P(MemoEndToEnd, TypePasteUndoAndSave) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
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

INSTANTIATE_TEST_SUITE_P(Terminals, MemoEndToEnd,
                         ::testing::Values(Setting{"Utf8_80x25", "TERM=xterm-256color LANG=C.UTF-8 LC_ALL=C.UTF-8", 25},
                                           Setting{"Latin_80x24", "TERM=xterm LANG=C LC_ALL=C", 24},
                                           Setting{"Utf8_80x50", "TERM=xterm-256color LANG=C.UTF-8 LC_ALL=C.UTF-8", 50}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
