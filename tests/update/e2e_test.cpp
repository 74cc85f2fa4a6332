// kelpupd end to end in a real terminal (a tmux server of its own): an
// update of three demo snippets bundled, run in a directory of demo packets,
// the path accepted, the end reached, the packets compared with kelptool
// list; at 80 x 25, 80 x 24, 50 rows and in a locale without UTF-8.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/dos.h"
#include "tests/support/packet_bytes.h"
#include "tests/support/files.h"
#include "tests/support/tmux_session.h"

namespace kelp {
namespace {

const std::string kBin = std::string(KELP_BINARY_DIR) + "/bin/";
const std::string kDemo = std::string(KELP_SOURCE_DIR) + "/demo/";

constexpr auto& Quote = test::ShellQuote;
std::string Shell(const std::string& cmd) { return test::RunCommand(cmd); }
constexpr auto& Read = test::ReadBytes;
constexpr auto& Write = test::WriteBytes;

struct Size {
  const char* what;
  int rows;
  const char* lang;
};

class UpdateEndToEnd : public ::testing::TestWithParam<Size> {
 protected:
  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    ASSERT_EQ(root.Make(TempRoot(), "kelpupd-e2e-"), 0);
    socket = "kelpupd-e2e-" + std::to_string(getpid()) + "-" + NamePart(root.Path());
    lib = JoinPath(root.Path(), "lib");
    ASSERT_EQ(MakeDir(lib), 0);
  }
  void TearDown() override {
    if (!socket.empty()) Tmux("kill-server");
  }
  std::string Tmux(const std::string& args) {
    return Shell("tmux -L " + socket + " -f /dev/null " + args + " 2>&1");
  }
  std::string Pane() { return Tmux("capture-pane -p -t 0"); }
  bool WaitFor(const std::function<bool()>& ok, int ms = 10000) {
    for (int waited = 0; waited < ms; waited += 50) {
      if (ok()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ok();
  }
  std::string List(const std::string& packet) { return Shell(Quote(kBin + "kelptool") + " list " + Quote(packet)); }

  TempDir root;
  std::string socket, lib;
};

TEST_P(UpdateEndToEnd, BundleRunAcceptThePathAndEnd) {
  const Size& size = GetParam();
  // The demo library, made by scripts/demo.sh.
  ASSERT_EQ(std::system(("KELPTOOL=" + Quote(kBin + "kelptool") + " bash " + Quote(std::string(KELP_SOURCE_DIR) +
                                                                                 "/scripts/demo.sh") +
                         " " + Quote(lib) + " >/dev/null")
                            .c_str()),
            0);
  const std::string pascal_before = List(JoinPath(lib, "PASCAL.KLP"));
  // Three demo snippets for PASCAL.KLP, TEXTFILE.KLP and a new MISC.KLP.
  auto snip = [](const std::string& packet, const std::string& file, const std::string& subject) {
    test::HandEntry e;
    e.name = "0077.PAS";
    e.text = Read(kDemo + file);
    e.packet = packet;
    e.subject = subject;
    e.author = "KELP DEMO";
    e.method = '1';
    return e;
  };
  Write(JoinPath(root.Path(), "NEW.KLP"),
        test::BuildPacket({snip("PASCAL.KLP", "csource/LIST.C", "Singly linked list of strings"),
                           snip("TEXTFILE.KLP", "pascal/QSORT.PAS", "Quick sort of an integer array"),
                           snip("MISC.KLP", "textfile/TAIL.PAS", "The last lines of a text file")}));
  const std::string update = JoinPath(root.Path(), "kelpupd-9608");
  ASSERT_EQ(std::system((Quote(kBin + "kelpupd") + " --bundle " + Quote(JoinPath(root.Path(), "NEW.KLP")) + " -o " +
                         Quote(update) + " >/dev/null")
                            .c_str()),
            0);
  const std::string rc = JoinPath(root.Path(), "rc");
  const std::string inner = "cd " + Quote(lib) + " && env -u KELP LANG=" + size.lang + " LC_ALL=" + size.lang +
                            " TERM=xterm-256color TMPDIR=" + Quote(root.Path()) + " " + Quote(update) +
                            "; echo $? > " + Quote(rc) + "; sleep 60";
  Tmux("new-session -d -x 80 -y " + std::to_string(size.rows) + " " + Quote("sh -c " + Quote(inner)));
  // The whole first screen: the path field is drawn after its prompt.
  ASSERT_TRUE(WaitFor([&] {
    const std::string p = Pane();
    return p.find("KELP Files Path :") != std::string::npos && p.find(lib) != std::string::npos;
  })) << Pane();
  const std::string first = Pane();
  EXPECT_NE(first.find("verison 3.x  files"), std::string::npos) << first;
  EXPECT_NE(first.find(lib), std::string::npos) << first;  // the packets were found
  if (size.rows != 24) EXPECT_NE(first.find("KELP Disk Update Program"), std::string::npos) << first;
  Tmux("send-keys -t 0 Enter");
  // The shell creates the file before echo writes the status into it.
  ASSERT_TRUE(WaitFor([&] { return FileExists(rc) && Read(rc).find('\n') != std::string::npos; })) << Pane();
  EXPECT_EQ(Read(rc), "0\n");
  // Said on the terminal once the screen is gone.
  EXPECT_TRUE(WaitFor([&] {
    return Pane().find("kelpupd: 3 installed, 0 removed, 0 skipped of 3 snippets in /") != std::string::npos;
  })) << Pane();
  // What the packets hold now.
  const std::string pascal = List(JoinPath(lib, "PASCAL.KLP"));
  EXPECT_EQ(pascal.substr(0, pascal_before.size()), pascal_before);
  EXPECT_NE(pascal.find("\t0004.PAS\tPASCAL.KLP\tSingly linked list of strings\t"), std::string::npos) << pascal;
  EXPECT_NE(List(JoinPath(lib, "TEXTFILE.KLP")).find("\t0003.PAS\tTEXTFILE.KLP\tQuick sort"), std::string::npos);
  EXPECT_NE(List(JoinPath(lib, "MISC.KLP")).find("1\t-kp1-\t"), std::string::npos);
  EXPECT_NE(Shell(Quote(kBin + "kelptool") + " info " + Quote(JoinPath(lib, "MISC.KLP"))).find(
                "title: ANYTHING NOT OTHERWISE CLASSIFIED"),
            std::string::npos);
  // No work file left behind.
  std::vector<std::string> names;
  ListDirectory(root.Path(), names);
  for (const std::string& n : names) EXPECT_EQ(n.find("kelpupd-"), n == "kelpupd-9608" ? 0u : std::string::npos) << n;
}

INSTANTIATE_TEST_SUITE_P(Sizes, UpdateEndToEnd,
                         ::testing::Values(Size{"rows25", 25, "C.UTF-8"}, Size{"rows24", 24, "C.UTF-8"},
                                           Size{"rows50", 50, "C.UTF-8"}, Size{"locale_c", 25, "C"}),
                         [](const ::testing::TestParamInfo<Size>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace kelp
