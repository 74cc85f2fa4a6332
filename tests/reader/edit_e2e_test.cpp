// Filing a snippet end to end in a real terminal (tmux, a server of its
// own): pick a demo source in the selection window, file it into a new
// packet with a header, browse that packet, grep for it, check it for
// duplicates (Duplicate), and verify the packet with kelptool.  Skipped
// where tmux is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/program_image.h"
#include "tests/support/tmux_session.h"

namespace kelp {
namespace {

// The shared helpers of the end-to-end tests under their short names here.
constexpr auto& Quote = test::ShellQuote;
std::string Shell(const std::string& cmd, int* status = nullptr) { return test::RunCommand(cmd, status); }
constexpr auto& ReadFile = test::ReadWholeFile;

struct Size {
  const char* name;
  int cols, rows;
  const char* lang;
};

class EditE2E : public ::testing::TestWithParam<Size> {
 protected:
  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    static int counter = 0;
    dir_ = "/tmp/kelp-edit-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    socket_ = "kelp-edit-" + std::to_string(getpid()) + "-" + std::to_string(counter);
    Shell("rm -rf " + dir_ + " && mkdir -p " + dir_ + "/bin " + dir_ + "/lib " + dir_ + "/src " + dir_ + "/home");
    Shell("cp " + std::string(KELP_BINARY_DIR) + "/bin/reader " + dir_ + "/bin/reader");
    // Without the record that runs of the built reader left behind it (the
    // directory listed last, colours), so that it starts where this test is.
    std::string program = dir_ + "/bin/reader";
    int64_t image = static_cast<int64_t>(ReadImageSize(program).image_size);
    if (image > 0) (void)::truncate(program.c_str(), image);
    Shell("cp " + std::string(KELP_SOURCE_DIR) + "/demo/pascal/STRUTIL.PAS " + dir_ + "/src/");
  }
  void TearDown() override {
    if (dir_.empty()) return;
    Tmux("kill-server");
    Shell("rm -rf " + dir_);
  }
  std::string Tmux(const std::string& args) const {
    return Shell("tmux -L " + socket_ + " -f /dev/null " + args + " 2>&1");
  }
  void Start(const Size& s) {
    std::string env = "HOME=" + dir_ + "/home XDG_CONFIG_HOME=" + dir_ + "/home/.config KELP=" + dir_ +
                      "/lib TERM=xterm-256color LANG=" + s.lang + " LC_ALL=" + s.lang;
    std::string inner = "cd " + dir_ + "/src && exec env " + env + " " + dir_ + "/bin/reader 2>" + dir_ + "/stderr";
    Tmux("new-session -d -x " + std::to_string(s.cols) + " -y " + std::to_string(s.rows) + " " +
         Quote("sh -c " + Quote(inner + "; sleep 60")));
  }
  void Keys(const std::string& names) const { Tmux("send-keys -t 0 " + names); }
  void Literal(const std::string& text) const { Tmux("send-keys -t 0 -l " + Quote(text)); }
  std::string Screen() const { return Tmux("capture-pane -p -t 0"); }
  bool WaitScreen(const std::string& text) const {
    for (int i = 0; i < 400; ++i) {
      if (Screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  std::string dir_, socket_;
};

TEST_P(EditE2E, FileBrowseGrepAndDuplicate) {
  const Size& s = GetParam();
  Start(s);
  ASSERT_TRUE(WaitScreen("STRUTIL.PAS")) << Screen();
  Keys("Down Down Enter");  // ".", "..", STRUTIL.PAS
  ASSERT_TRUE(WaitScreen("Saveit")) << Screen();
  ASSERT_TRUE(WaitScreen("unit StrUtil;")) << Screen();
  // The demo source's header line, the reader's own form, read as written.
  EXPECT_NE(Screen().find("Kelp : PASCAL.KLP/STRUTIL.PAS"), std::string::npos) << Screen();
  EXPECT_NE(Screen().find("From : KELP DEMO "), std::string::npos) << Screen();
  EXPECT_NE(Screen().find("Subj : String helpers unit "), std::string::npos) << Screen();

  // Filed into a new packet with a header.
  Keys("M-s");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Keys("C-y");
  Literal("ann smith");
  Keys("Enter C-y");
  Literal("String helpers unit");
  Keys("Enter C-y");
  Literal("strings trim");
  Keys("Enter");
  ASSERT_TRUE(WaitScreen("Write KELP Packets")) << Screen();
  Keys("C-y");
  Literal(dir_ + "/lib/STRINGS.KLP");
  Keys("Enter");
  ASSERT_TRUE(WaitScreen("KELP TITLE")) << Screen();
  Literal("String routines");
  Keys("Enter");
  ASSERT_TRUE(WaitScreen("Kelp : STRINGS.KLP/STRUTIL.PAS")) << Screen();  // on the only file again
  std::string source = ReadFile(dir_ + "/src/STRUTIL.PAS");
  EXPECT_EQ(source.rfind("{KELP=STRINGS.KLP,ANN SMITH,String helpers unit,STRINGS,TRIM}\r\n\r\n{ Updated STRINGS.KLP on ", 0),
            0u)
      << source.substr(0, 200);

  // Browsed: the packet's message list, and back.
  Keys("M-f");
  ASSERT_TRUE(WaitScreen("Check KELP Packets")) << Screen();
  Keys("Enter");
  ASSERT_TRUE(WaitScreen("String routines")) << Screen();
  ASSERT_TRUE(WaitScreen("ANN SMITH")) << Screen();
  Keys("Escape");
  ASSERT_TRUE(WaitScreen("Saveit")) << Screen();

  // Grepped: the result packet's list.
  Keys("M-g");
  ASSERT_TRUE(WaitScreen("GREP KELP Files")) << Screen();
  Keys("C-y");
  Literal("smith;nothing");
  Keys("Enter");
  ASSERT_TRUE(WaitScreen("Grep KELP Packets")) << Screen();
  Keys("Enter");
  ASSERT_TRUE(WaitScreen("KELP FILES MATCHING : SMITH|NOTHING")) << Screen();
  Keys("Escape");
  ASSERT_TRUE(WaitScreen("Saveit")) << Screen();

  // Checked: a DUPE, recorded with Duplicate.
  Keys("M-c");
  ASSERT_TRUE(WaitScreen("Check KELP Packets")) << Screen();
  Keys("C-y");
  Literal(dir_ + "/lib/STRINGS.KLP");
  Keys("Enter");
  ASSERT_TRUE(WaitScreen(" DUPE ")) << Screen();
  Keys("d");
  for (int i = 0; i < 200 && ReadFile(dir_ + "/src/STRUTIL.PAS").find("Duped in 1 of") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  source = ReadFile(dir_ + "/src/STRUTIL.PAS");
  EXPECT_EQ(source.rfind("{KELP=STRINGS.KLP,ANN SMITH,String helpers unit,STRINGS,TRIM}\r\n\r\n{ Duped in 1 of STRINGS.KLP on ", 0),
            0u)
      << source.substr(0, 200);
  Keys("Escape");

  int status = -1;
  std::string verify = Shell(std::string(KELP_BINARY_DIR) + "/bin/kelptool verify " + dir_ + "/lib/STRINGS.KLP", &status);
  EXPECT_EQ(status, 0) << verify;
  EXPECT_NE(verify.find("OK (1 entry)"), std::string::npos) << verify;
}

INSTANTIATE_TEST_SUITE_P(Sizes, EditE2E,
                         ::testing::Values(Size{"Rows25", 80, 25, "C.UTF-8"}, Size{"Rows24", 80, 24, "C.UTF-8"},
                                           Size{"Rows50", 80, 50, "C.UTF-8"}, Size{"LangC", 80, 25, "C"}),
                         [](const ::testing::TestParamInfo<Size>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace kelp
