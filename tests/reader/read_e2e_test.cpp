// The message list and the read screen end to end in a real terminal: tmux
// with a server of its own per test, `reader --open` on a demo packet made by
// scripts/demo.sh.  Skipped where tmux is missing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "common/dos.h"
#include "common/program_image.h"
#include "tests/support/tmux_session.h"

namespace kelp {
namespace {

using test::ReadWholeFile;
using test::ShellQuote;

std::string Shell(const std::string& cmd) { return test::RunCommand(cmd); }

const std::string kBin = std::string(KELP_BINARY_DIR) + "/bin/";

// One terminal to test in: its size and the locale variables for the program. The name becomes
// part of the test's name, where only letters, digits and underscores are allowed.
struct Setting {
  const char* name;
  int cols, rows;
  const char* lang;
};

// Gives each test a scratch directory with its own program, packet and home, and a terminal
// session that Start opens. The packet holds three demo messages followed by two that share the
// stored name SAME.PAS.
class ReadE2E : public ::testing::TestWithParam<Setting> {
 protected:
  void SetUp() override {
    // Comes first, so a skipped test creates nothing. TearDown still runs then and finds both
    // pointers unset.
    KELP_REQUIRE_TMUX();
    scratch_ = std::make_unique<test::ScratchDir>("kelp-read-e2e-");
    dir_ = scratch_->path();
    Shell("mkdir -p " + dir_ + "/bin " + dir_ + "/packets " + dir_ + "/work " + dir_ + "/home " + dir_ + "/a " +
          dir_ + "/b");
    // A fresh copy of the program, so that its record and READER.INI land here.
    program_ = dir_ + "/bin/reader";
    CopyFile(kBin + "reader", program_);
    int64_t image = static_cast<int64_t>(ReadImageSize(program_).image_size);
    // Anything that follows the program image in the copied file is cut off, so the copy starts
    // without a record from the build directory. A size of 0 leaves the copy at its full length.
    if (image > 0 && ::truncate(program_.c_str(), image) != 0) image = 0;
    ::chmod(program_.c_str(), 0755);
    packet_ = dir_ + "/packets/PASCAL.KLP";
    std::ofstream(dir_ + "/a/SAME.PAS") << "program One;\nbegin end.\n";
    std::ofstream(dir_ + "/b/SAME.PAS") << "program Two;\nbegin end.\n";
    const std::string tool = kBin + "kelptool";
    Shell("KELPTOOL=" + tool + " bash " + KELP_SOURCE_DIR + "/scripts/demo.sh " + dir_ + "/packets >/dev/null");
    // The twins are added after the demo messages and so become numbers 4 and 5. Their files come
    // from two directories and differ in text, but the same name is stored for both.
    Shell(tool + " add " + packet_ + " " + dir_ + "/a/SAME.PAS --from 'Twin One' --subject 'first twin' >/dev/null");
    Shell(tool + " add " + packet_ + " " + dir_ + "/b/SAME.PAS --from 'Twin Two' --subject 'second twin' >/dev/null");
  }
  void TearDown() override {
    // The session goes first, since the program in it works inside the scratch directory.
    term_.reset();
    scratch_.reset();
  }
  void Start(const Setting& s) {
    // Home, configuration, cache and packet directory all point into the scratch directory, so the
    // user's own files play no part. The locale is put in unquoted on purpose: "LANG=C LC_ALL=C"
    // must reach env as two assignments.
    std::string env = "HOME=" + dir_ + "/home XDG_CONFIG_HOME=" + dir_ + "/home/.config XDG_CACHE_HOME=" + dir_ +
                      "/home/.cache KELP=" + dir_ + "/packets COMSPEC=/bin/sh TERM=xterm-256color " + s.lang;
    // With exec the reader takes the place of the shell, so the session's exit code is the
    // reader's own. Its error output goes to a file, because on the terminal it would mix with the
    // screen; the exit check prints it on failure.
    std::string command = "cd " + dir_ + "/work && exec env " + env + " " + program_ + " --open " + packet_ + " 2>" +
                          dir_ + "/stderr";
    term_ = std::make_unique<test::TmuxSession>(command, s.cols, s.rows);
  }
  void Keys(const std::string& names) const { term_->Keys(names); }
  std::string Screen() const { return term_->Screen(); }
  template <typename F>
  bool WaitFor(F pred) const {
    return term_->WaitFor(pred);
  }
  bool WaitScreen(const std::string& text) const { return term_->WaitScreen(text); }
  // The screen line that holds `text` (or "").
  std::string LineWith(const std::string& text) const {
    // Searches one snapshot of the screen from the top and gives the first line that holds the
    // text.
    std::istringstream in(Screen());
    std::string line;
    while (std::getline(in, line))
      if (line.find(text) != std::string::npos) return line;
    return {};
  }

  std::unique_ptr<test::ScratchDir> scratch_;
  std::unique_ptr<test::TmuxSession> term_;
  std::string dir_, program_, packet_;
};

// Sort by author, read a message, extract it, kill one of two messages of
// one name, leave; the files tell what happened.
TEST_P(ReadE2E, SortReadExtractAndKillOneOfTwoAlike) {
  const Setting& s = GetParam();
  Start(s);
  // The reader runs in a process of its own, so each step waits for a text that proves the
  // previous key was handled before the next key is sent.
  ASSERT_TRUE(WaitScreen("F4-DoTags")) << Screen();
  EXPECT_NE(Screen().find(" PASCAL ROUTINES (DEMO) "), std::string::npos) << Screen();
  Keys("M-s");
  ASSERT_TRUE(WaitScreen("Select Sort Field")) << Screen();
  Keys("f");
  // By author, equal authors in the reverse of their packet order.
  ASSERT_TRUE(WaitFor([&] { return LineWith("0001").find("String helpers unit") != std::string::npos; })) << Screen();
  EXPECT_NE(LineWith("0004").find("Twin One"), std::string::npos) << Screen();

  Keys("Enter");
  ASSERT_TRUE(WaitScreen("Number : 1 of 5")) << Screen();
  EXPECT_NE(Screen().find("From : KELP DEMO"), std::string::npos);
  EXPECT_NE(Screen().find("unit StrUtil;"), std::string::npos) << Screen();
  EXPECT_NE(Screen().find("Extract"), std::string::npos);
  Keys("e");
  ASSERT_TRUE(WaitScreen("Filename :")) << Screen();
  EXPECT_NE(Screen().find("STRUTIL.PAS"), std::string::npos) << Screen();
  Keys("Enter");
  // The file can appear before the prompt has closed, so the next wait is needed as well: an
  // Escape sent too early would go to the prompt and not to the read screen.
  ASSERT_TRUE(WaitFor([&] { return FileExists(dir_ + "/work/STRUTIL.PAS"); })) << Screen();
  ASSERT_TRUE(WaitFor([&] { return Screen().find("Filename :") == std::string::npos; }));
  Keys("Escape");
  ASSERT_TRUE(WaitScreen("F4-DoTags")) << Screen();
  EXPECT_EQ(ReadWholeFile(dir_ + "/work/STRUTIL.PAS"), Shell(kBin + "kelptool cat " + packet_ + " 3"));

  // The first of the twins, by its line in the list.
  Keys("Down Down Down Enter");
  ASSERT_TRUE(WaitScreen("From : Twin One")) << Screen();
  Keys("k");
  ASSERT_TRUE(WaitScreen("Kill Record")) << Screen();
  Keys("y");
  ASSERT_TRUE(WaitScreen("F4-DoTags")) << Screen();
  // The message leaves the list at once, while the packet itself is checked only after the program
  // has ended.
  EXPECT_EQ(Screen().find("Twin One"), std::string::npos) << Screen();
  Keys("Escape");
  // The exit code is taken before the tool looks at the packet, since the kill is written when the
  // list is left.
  EXPECT_EQ(term_->ExitCode(), 0) << ReadWholeFile(dir_ + "/stderr") << Screen();
  std::string list = Shell(kBin + "kelptool list " + packet_);
  EXPECT_EQ(list.find("Twin One"), std::string::npos) << list;
  // The other twin and its stored name must still be there, which shows that the deletion went by
  // entry and not by name.
  EXPECT_NE(list.find("Twin Two"), std::string::npos) << list;
  EXPECT_NE(list.find("SAME.PAS"), std::string::npos) << list;
  EXPECT_NE(list.find("STRUTIL.PAS"), std::string::npos) << list;
  // The tool prints one line for each entry: five were there, one was killed.
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 4) << list;
  EXPECT_NE(Shell(kBin + "kelptool info " + packet_).find("4"), std::string::npos);
}

// The first three settings differ only in the number of rows. The last keeps the usual size but
// sets a locale without UTF-8, so the same steps and texts must also work there.
INSTANTIATE_TEST_SUITE_P(Sizes, ReadE2E,
                         ::testing::Values(Setting{"Utf8_80x25", 80, 25, "LANG=C.UTF-8"},
                                           Setting{"Utf8_80x24", 80, 24, "LANG=C.UTF-8"},
                                           Setting{"Utf8_80x50", 80, 50, "LANG=C.UTF-8"},
                                           Setting{"Plain_80x25", 80, 25, "LANG=C LC_ALL=C"}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kelp
