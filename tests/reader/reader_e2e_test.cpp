// The reader end to end in a real terminal: tmux, a server of its own per
// test, the program copied into a scratch directory so that its record and
// READER.INI land there.  Skipped where tmux is missing.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/dos.h"
#include "common/program_image.h"
#include "tests/support/tmux_session.h"

namespace kelp {
namespace {

using test::ReadWholeFile;
using test::RunCommand;
using test::ShellQuote;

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
    int64_t image = static_cast<int64_t>(ReadImageSize(program_).image_size);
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

// The reader of `lib` started in its work/ directory; its pid and standard
// error go to the library's "pid" and "stderr".
class Terminal : public test::TmuxSession {
 public:
  Terminal(const Library& lib, const std::string& lang, int cols, int rows, const std::string& args)
      : TmuxSession("cd " + lib.dir() + "/work && echo $$ > " + lib.dir() + "/pid && exec env " + lib.Env(lang) + " " +
                        lib.program() + (args.empty() ? std::string() : " " + ShellQuote(args)) + " 2>" + lib.dir() +
                        "/stderr",
                    cols, rows) {}
  // Opens and closes the options menu.
  bool OpenOptions() const {
    Keys("F3");
    return WaitScreen("Screen Lines -");
  }
  bool CloseOptions() const {
    Keys("Escape");
    return WaitGone("Screen Lines -");
  }
  // Esc from the list and Quit: the exit status, -2 when no quit prompt came.
  int Quit() const {
    Keys("Escape");
    if (!WaitScreen("End Program")) return -2;
    Keys("q");
    return ExitCode();
  }
};

#define REQUIRE_TMUX() KELP_REQUIRE_TMUX()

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
  EXPECT_EQ(ReadWholeFile(lib.dir() + "/shell-dir"), lib.dir() + "/work\n");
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
  EXPECT_EQ(t.ExitCode(), 0) << ReadWholeFile(lib.dir() + "/stderr");
  EXPECT_TRUE(t.WaitGone("F1-Help")) << t.Screen();  // the terminal as it was
  EXPECT_EQ(ReadWholeFile(lib.dir() + "/stderr").find("reader:"), std::string::npos);  // (the shell prompts there)
  // The record behind the program and READER.INI beside it.
  EXPECT_EQ(ReadWholeFile(lib.dir() + "/bin/READER.INI").substr(0, 16), "COLOR=LIGHTGRAY\n");
  int64_t size = 0, image = static_cast<int64_t>(ReadImageSize(lib.program()).image_size);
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
    ASSERT_TRUE(t.OpenOptions()) << t.Screen();
    t.Keys("l");
    ASSERT_TRUE(t.WaitGone("Screen Lines -"));
    t.Keys("F3");
    ASSERT_TRUE(t.WaitScreen("Screen Lines - 50")) << t.Screen();
    ASSERT_TRUE(t.CloseOptions()) << t.Screen();
    EXPECT_EQ(t.Quit(), 0) << t.Screen();
  }
  EXPECT_NE(ReadWholeFile(lib.dir() + "/bin/READER.INI").find("43/50=YES\n"), std::string::npos);
  // The next run starts in 50 rows, on the saved directory.
  Terminal t(lib, "LANG=C.UTF-8", 80, 50, "");
  ASSERT_TRUE(t.WaitScreen("F1-Help")) << t.Screen();
  EXPECT_NE(t.Screen().find(" " + lib.dir() + "/list/*.* "), std::string::npos) << t.Screen();
  t.Keys("F3");
  ASSERT_TRUE(t.WaitScreen("Screen Lines - 50")) << t.Screen();
  ASSERT_TRUE(t.CloseOptions()) << t.Screen();
  EXPECT_EQ(t.Quit(), 0) << t.Screen();
}

TEST(ReaderE2EResize, AResizeRedrawsAndATooSmallTerminalSaysSo) {
  REQUIRE_TMUX();
  Library lib;
  Terminal t(lib, "LANG=C.UTF-8", 80, 25, lib.dir() + "/list/*.*");
  ASSERT_TRUE(t.WaitScreen("F1-Help")) << t.Screen();
  ASSERT_TRUE(t.OpenOptions()) << t.Screen();
  t.Resize(60, 20);
  ASSERT_TRUE(t.WaitGone("F1-Help")) << t.Screen();
  t.Resize(90, 30);
  ASSERT_TRUE(t.WaitScreen("F1-Help")) << t.Screen();
  EXPECT_NE(t.Screen().find("Screen Lines -"), std::string::npos);  // the menu is still open
  ASSERT_TRUE(t.CloseOptions()) << t.Screen();
  EXPECT_NE(t.Screen().find("NOTES.TXT"), std::string::npos);
  EXPECT_EQ(t.Quit(), 0) << t.Screen();
}

// A terminal that cannot place its cursor would show nothing at all: the
// reader says so and ends instead of running unseen.
TEST(ReaderE2ESignal, TerminalWithoutCursorAddressingIsRefused) {
  REQUIRE_TMUX();
  Library lib;
  Terminal t(lib, "LANG=C.UTF-8 TERM=dumb", 80, 25, lib.dir() + "/list/*.*");
  EXPECT_EQ(t.ExitCode(), 1);
  EXPECT_EQ(ReadWholeFile(lib.dir() + "/stderr"),
            "reader: the terminal cannot place its cursor (TERM); a full-screen terminal is needed\n");
}

// Closing the terminal: a hangup and then a terminal that answers every
// read at once.  The reader ends at once through its exit procedure, saving
// READER.INI where it belongs, and leaves no other file behind.
TEST(ReaderE2ESignal, ClosedTerminalEndsThroughTheExitProcedure) {
  REQUIRE_TMUX();
  Library lib;
  Terminal t(lib, "LANG=C.UTF-8", 80, 25, lib.dir() + "/list/*.*");
  ASSERT_TRUE(t.WaitScreen("F1-Help")) << t.Screen();
  int pid = std::atoi(ReadWholeFile(lib.dir() + "/pid").c_str());
  ASSERT_GT(pid, 0);
  t.Tmux("kill-server");
  EXPECT_TRUE(t.WaitFor([&] { return ::kill(pid, 0) != 0; })) << "the reader still runs";
  if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
  EXPECT_EQ(ReadWholeFile(lib.dir() + "/bin/READER.INI").substr(0, 16), "COLOR=LIGHTGRAY\n");
  DIR* d = ::opendir((lib.dir() + "/work").c_str());
  ASSERT_NE(d, nullptr);
  std::vector<std::string> left;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") left.push_back(name);
  }
  ::closedir(d);
  EXPECT_TRUE(left.empty()) << left.front();
}

TEST(ReaderE2ESignal, SigtermEndsThroughTheExitProcedure) {
  REQUIRE_TMUX();
  Library lib;
  Terminal t(lib, "LANG=C.UTF-8", 80, 25, lib.dir() + "/list/*.*");
  ASSERT_TRUE(t.WaitScreen("F1-Help")) << t.Screen();
  std::string pid = ReadWholeFile(lib.dir() + "/pid");
  ASSERT_FALSE(pid.empty());
  std::system(("kill -TERM " + pid).c_str());
  EXPECT_EQ(t.ExitCode(), 128 + 15);
  EXPECT_TRUE(t.WaitGone("F1-Help")) << t.Screen();
  EXPECT_EQ(ReadWholeFile(lib.dir() + "/bin/READER.INI").substr(0, 16), "COLOR=LIGHTGRAY\n");
}

TEST(ReaderCommandLine, HelpVersionUnknownOptionsAndNoTerminal) {
  int status = -1;
  std::string out = RunCommand(ShellQuote(kReader) + " --help 2>&1", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out.rfind("Usage: reader", 0), 0u) << out;
  for (const char* arg : {" --help", " --version"}) {  // output that cannot be written is no success
    out = RunCommand(ShellQuote(kReader) + arg + " 2>&1 >/dev/full", &status);
    EXPECT_EQ(status, 1) << arg;
    EXPECT_NE(out.find("No space left on device"), std::string::npos) << out;
  }
  out = RunCommand(ShellQuote(kReader) + " --version 2>&1", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("reader"), std::string::npos);
  out = RunCommand(ShellQuote(kReader) + " --frobnicate 2>&1 >/dev/null", &status);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(out.rfind("reader: unknown option --frobnicate\nUsage: reader", 0), 0u) << out;
  out = RunCommand(ShellQuote(kReader) + " a b 2>&1 >/dev/null", &status);
  EXPECT_EQ(status, 2);
  out = RunCommand(ShellQuote(kReader) + " --open X.KLP 2>&1 >/dev/null", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("X.KLP"), std::string::npos);
  // A file that is no packet: named, with the packet error, before the screen.
  const std::string text = TempRoot() + "/reader-not-a-packet-" + std::to_string(getpid()) + ".txt";
  std::ofstream(text) << "plain text, no packet\n";
  out = RunCommand(ShellQuote(kReader) + " --open " + ShellQuote(text) + " 2>&1 >/dev/null", &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out.rfind("reader: " + text + ": ERROR : ", 0), 0u) << out;
  std::remove(text.c_str());
  out = RunCommand(ShellQuote(kReader) + " --open " + ShellQuote(TempRoot()) + " 2>&1 >/dev/null", &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "reader: " + TempRoot() + ": is a directory, not a packet\n");
  // A PATH whose directory is missing or a file is refused before the screen.
  const std::string missing = TempRoot() + "/reader-no-such-dir-" + std::to_string(getpid()) + "/";
  out = RunCommand(ShellQuote(kReader) + " " + ShellQuote(missing) + " 2>&1 >/dev/null", &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "reader: " + missing + ": no such directory\n");
  out = RunCommand(ShellQuote(kReader) + " " + ShellQuote(missing + "*.PAS") + " 2>&1 >/dev/null", &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "reader: " + missing + ": no such directory\n");
  out = RunCommand(ShellQuote(kReader) + " " + ShellQuote(kReader + "/") + " 2>&1 >/dev/null", &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "reader: " + kReader + "/: not a directory\n");
  out = RunCommand(ShellQuote(kReader) + " </dev/null 2>&1 >/dev/null", &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "reader: standard input and output must be a terminal\n");
}

}  // namespace
}  // namespace kelp
