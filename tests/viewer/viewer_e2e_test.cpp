// The viewer end to end: view_demo shows a file in a tmux server of its own;
// the test searches, switches hex mode on and off, prints the file to a
// file port and compares what was printed, and plays a coloured ANSI file.
// At 80 x 25 and 50 rows in a UTF-8 locale and at 80 x 24 in a locale
// without UTF-8.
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

class ViewTerminal {
 public:
  ViewTerminal(const std::string& name, const std::string& text, const std::string& env, int rows) {
    static int counter = 0;
    dir_ = "/tmp/kelp-view-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    std::system(("rm -rf " + dir_ + " && mkdir -p " + dir_).c_str());
    socket_ = "kelp-view-" + std::to_string(getpid()) + "-" + std::to_string(counter);
    file_ = dir_ + "/" + name;
    std::ofstream(file_, std::ios::binary) << text;
    std::string inner = "env " + env + " KELP_LPT1=" + Quote(dir_ + "/printed") + " " + Quote(VIEW_DEMO) + " " +
                        Quote(file_) + (rows > 25 ? " --tall" : "") + " 2>" + dir_ + "/stderr; echo $? > " + dir_ +
                        "/exit; sleep 60";
    Tmux("new-session -d -x 80 -y " + std::to_string(rows) + " " + Quote("sh -c " + Quote(inner)));
  }
  ~ViewTerminal() {
    Tmux("kill-server");
    std::system(("rm -rf " + dir_).c_str());
  }
  std::string Tmux(const std::string& args) const {
    return Run("tmux -L " + socket_ + " -f /dev/null " + args + " 2>&1");
  }
  void Keys(const std::string& names) const { Tmux("send-keys -t 0 " + names); }
  void Literal(const std::string& text) const { Tmux("send-keys -t 0 -l " + Quote(text)); }
  std::string Screen() const { return Tmux("capture-pane -p -t 0"); }
  std::string Colours() const { return Tmux("capture-pane -p -e -t 0"); }
  std::string Printed() const { return ReadFile(dir_ + "/printed"); }
  std::string Exit() const { return ReadFile(dir_ + "/exit"); }
  template <typename F>
  bool WaitFor(F pred) const {
    for (int i = 0; i < 500; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  bool WaitScreen(const std::string& s) const { return WaitFor([&] { return Screen().find(s) != std::string::npos; }); }
  // The first screen line that holds `s` (0-based), or -1.
  int LineOf(const std::string& s) const {
    std::istringstream in(Screen());
    std::string line;
    for (int n = 0; std::getline(in, line); ++n)
      if (line.find(s) != std::string::npos) return n;
    return -1;
  }

 private:
  std::string dir_, socket_, file_;
};

struct Setting {
  const char* name;
  const char* env;
  int rows;
};

class ViewerEndToEnd : public ::testing::TestWithParam<Setting> {};

std::string Demo() {
  std::string text = ReadFile(std::string(KELP_SOURCE_DIR) + "/demo/pascal/QSORT.PAS");
  return text;
}

TEST_P(ViewerEndToEnd, SearchHexAndPrint) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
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
    t.Tmux("send-keys -t 0 -l " + Quote("\x1b[<65;10;10M"));
    ASSERT_TRUE(t.WaitScreen("Line : 4 ")) << t.Screen();
  }
  t.Keys("Escape");
  ASSERT_TRUE(t.WaitFor([&] { return t.Exit() == "0\n"; })) << t.Screen();
}

TEST_P(ViewerEndToEnd, TheAnsiShowOfAColouredFile) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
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
  ASSERT_TRUE(t.WaitFor([&] { return t.Exit() == "0\n"; })) << t.Screen();
}

INSTANTIATE_TEST_SUITE_P(Terminals, ViewerEndToEnd,
                         ::testing::Values(Setting{"Utf8_80x25", "TERM=xterm-256color LANG=C.UTF-8 LC_ALL=C.UTF-8", 25},
                                           Setting{"Latin_80x24", "TERM=xterm LANG=C LC_ALL=C", 24},
                                           Setting{"Utf8_80x50", "TERM=xterm-256color LANG=C.UTF-8 LC_ALL=C.UTF-8", 50}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
