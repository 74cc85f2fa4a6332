// The reader end to end in a real terminal: tmux, a server of its own per
// test, the program copied into a scratch directory so that its record and
// READER.INI land there.  Skipped where tmux is missing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/dos.h"
#include "reader/select/addmode_config.h"

namespace kelp {
namespace {

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string Shell(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool HaveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

const std::string kReader = std::string(KELP_BINARY_DIR) + "/bin/reader";

// A scratch library: bin/reader (a fresh copy, no record), packets/ with a
// packet, work/ (the start directory) and list/ to be listed.
class Library {
 public:
  Library() {
    static int counter = 0;
    dir_ = "/tmp/kelp-rd-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    std::system(("rm -rf " + dir_ + " && mkdir -p " + dir_ + "/bin " + dir_ + "/packets " + dir_ + "/work " +
                 dir_ + "/home " + dir_ + "/list/SUB")
                    .c_str());
    program_ = dir_ + "/bin/reader";
    CopyFile(kReader, program_);
    int64_t image = ImageSize(program_);
    if (image > 0 && ::truncate(program_.c_str(), image) != 0) image = 0;
    ::chmod(program_.c_str(), 0755);
    for (const char* f : {"packets/PASCAL.KLP", "list/NOTES.TXT", "list/TOOL.EXE", "list/BUDGET.WKS", "list/.hidden"})
      std::ofstream(dir_ + "/" + f) << "x";
  }
  ~Library() { std::system(("rm -rf " + dir_).c_str()); }
  const std::string& dir() const { return dir_; }
  const std::string& program() const { return program_; }
  // The environment the reader runs in.
  std::string Env(const std::string& lang) const {
    return "HOME=" + dir_ + "/home XDG_CONFIG_HOME=" + dir_ + "/home/.config KELP=" + dir_ +
           "/packets COMSPEC=/bin/sh TERM=xterm-256color " + lang;
  }

 private:
  std::string dir_, program_;
};

class Terminal {
 public:
  Terminal(const Library& lib, const std::string& lang, int cols, int rows, const std::string& args)
      : lib_(lib) {
    static int counter = 0;
    socket_ = "kelp-reader-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    std::string inner = "cd " + lib.dir() + "/work && echo $$ > " + lib.dir() + "/pid && exec env " + lib.Env(lang) +
                        " " + lib.program() + (args.empty() ? std::string() : " " + Quote(args)) + " 2>" + lib.dir() + "/stderr";
    std::string outer = "sh -c " + Quote(inner) + "; echo $? > " + lib.dir() + "/exit; sleep 60";
    Tmux("new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " " +
         Quote("sh -c " + Quote(outer)));
  }
  ~Terminal() { Tmux("kill-server"); }

  std::string Tmux(const std::string& args) const {
    return Shell("tmux -L " + socket_ + " -f /dev/null " + args + " 2>&1");
  }
  void Keys(const std::string& names) const { Tmux("send-keys -t 0 " + names); }
  void Literal(const std::string& text) const { Tmux("send-keys -t 0 -l " + Quote(text)); }
  std::string Screen() const { return Tmux("capture-pane -p -t 0"); }

  template <typename F>
  bool WaitFor(F pred) const {
    for (int i = 0; i < 500; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  bool WaitScreen(const std::string& text) const {
    return WaitFor([&] { return Screen().find(text) != std::string::npos; });
  }
  bool WaitGone(const std::string& text) const {
    return WaitFor([&] { return Screen().find(text) == std::string::npos; });
  }
  int ExitCode() const {
    std::string f = lib_.dir() + "/exit";
    if (!WaitFor([&] { return !ReadFile(f).empty(); })) return -1;
    return std::atoi(ReadFile(f).c_str());
  }

 private:
  const Library& lib_;
  std::string socket_;
};

#define REQUIRE_TMUX() \
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed"

struct Setting {
  const char* name;
  int cols, rows;
  const char* lang;
};

class ReaderE2E : public ::testing::TestWithParam<Setting> {};

// What a user does on a first run: the list, help, the options, the shell
// and back, then Esc and Quit.
TEST_P(ReaderE2E, ListHelpOptionsShellAndQuit) {
  REQUIRE_TMUX();
  const Setting& s = GetParam();
  Library lib;
  Terminal t(lib, s.lang, s.cols, s.rows, lib.dir() + "/list/*.*");
  ASSERT_TRUE(t.WaitScreen("F1-Help")) << t.Screen();
  std::string shown = t.Screen();
  EXPECT_NE(shown.find(" " + lib.dir() + "/list/*.* "), std::string::npos) << shown;
  EXPECT_NE(shown.find("NOTES.TXT"), std::string::npos);
  EXPECT_NE(shown.find("SUB"), std::string::npos);
  EXPECT_EQ(shown.find("TOOL.EXE"), std::string::npos);
  EXPECT_EQ(shown.find(".hidden"), std::string::npos);
  EXPECT_NE(shown.find("Packets: " + lib.dir() + "/packets/"), std::string::npos);

  t.Keys("F1");
  ASSERT_TRUE(t.WaitScreen("KELPADD : HELP")) << t.Screen();
  EXPECT_NE(t.Screen().find("Alt M       Snipet Mask"), std::string::npos);
  t.Keys("x");
  ASSERT_TRUE(t.WaitGone("KELPADD : HELP"));

  t.Keys("F3");
  ASSERT_TRUE(t.WaitScreen("Screen Lines -")) << t.Screen();
  EXPECT_NE(t.Screen().find("Screen Lines - 25"), std::string::npos) << t.Screen();
  EXPECT_NE(t.Screen().find("Spacebar Tag - ON"), std::string::npos);
  t.Keys("d");  // Dos Shell
  ASSERT_TRUE(t.WaitScreen("Type \"EXIT\" to Return To Reader")) << t.Screen();
  t.Literal("pwd > " + lib.dir() + "/shell-dir; exit");
  t.Keys("Enter");
  ASSERT_TRUE(t.WaitScreen("F1-Help")) << t.Screen();
  EXPECT_EQ(ReadFile(lib.dir() + "/shell-dir"), lib.dir() + "/work\n");
  EXPECT_NE(t.Screen().find("NOTES.TXT"), std::string::npos);

  // Enter on a file shows it (until the edit window takes it).
  t.Keys("End");
  t.Keys("Enter");
  ASSERT_TRUE(t.WaitScreen("NOTES.TXT ")) << t.Screen();
  ASSERT_TRUE(t.WaitGone("F1-Help")) << t.Screen();
  t.Keys("Escape");
  ASSERT_TRUE(t.WaitScreen("F1-Help")) << t.Screen();

  t.Keys("Escape");
  ASSERT_TRUE(t.WaitScreen("End Program")) << t.Screen();
  t.Keys("q");
  EXPECT_EQ(t.ExitCode(), 0) << ReadFile(lib.dir() + "/stderr");
  EXPECT_TRUE(t.WaitGone("F1-Help")) << t.Screen();  // the terminal as it was
  EXPECT_EQ(ReadFile(lib.dir() + "/stderr").find("reader:"), std::string::npos);  // (the shell prompts there)
  // The record behind the program and READER.INI beside it.
  EXPECT_EQ(ReadFile(lib.dir() + "/bin/READER.INI").substr(0, 16), "COLOR=LIGHTGRAY\n");
  int64_t size = 0, image = ImageSize(lib.program());
  FileSize(lib.program(), size);
  EXPECT_EQ(size, image + 195);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReaderE2E,
                         ::testing::Values(Setting{"Utf8_80x25", 80, 25, "LANG=C.UTF-8"},
                                           Setting{"Utf8_80x24", 80, 24, "LANG=C.UTF-8"},
                                           Setting{"Utf8_80x50", 80, 50, "LANG=C.UTF-8"},
                                           Setting{"Plain_80x25", 80, 25, "LANG=C LC_ALL=C"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ReaderE2ETall, ScreenLinesSwitchesTo50RowsAndIsRemembered) {
  REQUIRE_TMUX();
  Library lib;
  {
    Terminal t(lib, "LANG=C.UTF-8", 80, 50, lib.dir() + "/list/");
    ASSERT_TRUE(t.WaitScreen("F1-Help")) << t.Screen();
    t.Keys("F3");
    ASSERT_TRUE(t.WaitScreen("Screen Lines -"));
    t.Keys("l");
    ASSERT_TRUE(t.WaitGone("Screen Lines -"));
    t.Keys("F3");
    ASSERT_TRUE(t.WaitScreen("Screen Lines - 50")) << t.Screen();
    t.Keys("Escape");
    ASSERT_TRUE(t.WaitGone("Screen Lines -"));
    t.Keys("Escape");
    ASSERT_TRUE(t.WaitScreen("End Program"));
    t.Keys("q");
    EXPECT_EQ(t.ExitCode(), 0);
  }
  EXPECT_NE(ReadFile(lib.dir() + "/bin/READER.INI").find("43/50=YES\n"), std::string::npos);
  std::remove((lib.dir() + "/exit").c_str());
  // The next run starts in 50 rows, on the saved directory.
  Terminal t(lib, "LANG=C.UTF-8", 80, 50, "");
  ASSERT_TRUE(t.WaitScreen("F1-Help")) << t.Screen();
  EXPECT_NE(t.Screen().find(" " + lib.dir() + "/list/*.* "), std::string::npos) << t.Screen();
  t.Keys("F3");
  ASSERT_TRUE(t.WaitScreen("Screen Lines - 50")) << t.Screen();
  t.Keys("Escape");
  ASSERT_TRUE(t.WaitGone("Screen Lines -"));
  t.Keys("Escape");
  ASSERT_TRUE(t.WaitScreen("End Program"));
  t.Keys("q");
  EXPECT_EQ(t.ExitCode(), 0);
}

TEST(ReaderE2EResize, AResizeRedrawsAndATooSmallTerminalSaysSo) {
  REQUIRE_TMUX();
  Library lib;
  Terminal t(lib, "LANG=C.UTF-8", 80, 25, lib.dir() + "/list/*.*");
  ASSERT_TRUE(t.WaitScreen("F1-Help")) << t.Screen();
  t.Keys("F3");
  ASSERT_TRUE(t.WaitScreen("Screen Lines -"));
  t.Tmux("resize-window -t 0 -x 60 -y 20");
  ASSERT_TRUE(t.WaitGone("F1-Help")) << t.Screen();
  t.Tmux("resize-window -t 0 -x 90 -y 30");
  ASSERT_TRUE(t.WaitScreen("F1-Help")) << t.Screen();
  EXPECT_NE(t.Screen().find("Screen Lines -"), std::string::npos);  // the menu is still open
  t.Keys("Escape");
  ASSERT_TRUE(t.WaitGone("Screen Lines -"));
  EXPECT_NE(t.Screen().find("NOTES.TXT"), std::string::npos);
  t.Keys("Escape");
  ASSERT_TRUE(t.WaitScreen("End Program"));
  t.Keys("q");
  EXPECT_EQ(t.ExitCode(), 0);
}

TEST(ReaderE2ESignal, SigtermEndsThroughTheExitProcedure) {
  REQUIRE_TMUX();
  Library lib;
  Terminal t(lib, "LANG=C.UTF-8", 80, 25, lib.dir() + "/list/*.*");
  ASSERT_TRUE(t.WaitScreen("F1-Help")) << t.Screen();
  std::string pid = ReadFile(lib.dir() + "/pid");
  ASSERT_FALSE(pid.empty());
  std::system(("kill -TERM " + pid).c_str());
  EXPECT_EQ(t.ExitCode(), 128 + 15);
  EXPECT_TRUE(t.WaitGone("F1-Help")) << t.Screen();
  EXPECT_EQ(ReadFile(lib.dir() + "/bin/READER.INI").substr(0, 16), "COLOR=LIGHTGRAY\n");
}

TEST(ReaderCommandLine, HelpVersionUnknownOptionsAndNoTerminal) {
  int status = -1;
  std::string out = Shell(Quote(kReader) + " --help 2>&1", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out.rfind("Usage: reader", 0), 0u) << out;
  out = Shell(Quote(kReader) + " --version 2>&1", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("reader"), std::string::npos);
  out = Shell(Quote(kReader) + " --frobnicate 2>&1 >/dev/null", &status);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(out.rfind("reader: unknown option --frobnicate\nUsage: reader", 0), 0u) << out;
  out = Shell(Quote(kReader) + " a b 2>&1 >/dev/null", &status);
  EXPECT_EQ(status, 2);
  out = Shell(Quote(kReader) + " --open X.KLP 2>&1 >/dev/null", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("X.KLP"), std::string::npos);
  out = Shell(Quote(kReader) + " </dev/null 2>&1 >/dev/null", &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "reader: standard input and output must be a terminal\n");
}

}  // namespace
}  // namespace kelp
