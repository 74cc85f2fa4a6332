// `kelpupd --bundle PACKET -o FILE` as a careless or hostile user meets it:
// FILE naming the packet itself, and files or links standing beside FILE
// under the names a writer might pick for its new file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/dos.h"
#include "engine/packet.h"
#include "tests/support/packet_bytes.h"
#include "update/payload.h"
#include "tests/support/files.h"

namespace kelp {
namespace {

constexpr auto& Read = test::ReadBytes;
constexpr auto& Write = test::WriteBytes;

class BundleOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(root_.Make(TempRoot(), "kelpupd-bundle-"), 0);
    test::HandEntry e;
    e.name = "0001.PAS";
    e.text = "program p; begin end.\r\n";
    packet_ = P("NEW.KLP");
    Write(packet_, test::BuildPacket({e}));
    InitEngine();
  }
  std::string P(const std::string& name) const { return JoinPath(root_.Path(), name); }
  // The names in the test's directory.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& d : std::filesystem::directory_iterator(root_.Path())) names.push_back(d.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  TempDir root_;
  std::string packet_;
};

// The packet as its own output, under any spelling, would be replaced by the
// program and a copy of itself: refused, the packet left as it was.
TEST_F(BundleOutput, ThePacketItselfIsNoOutput) {
  const std::string before = Read(packet_);
  ASSERT_EQ(::symlink("NEW.KLP", P("LINK.KLP").c_str()), 0);
  ASSERT_EQ(::link(packet_.c_str(), P("HARD.KLP").c_str()), 0);
  for (const std::string& out : {packet_, root_.Path() + "/./NEW.KLP", P("LINK.KLP"), P("HARD.KLP")}) {
    SCOPED_TRACE(out);
    EXPECT_NE(BundleUpdate(OwnProgramPath(), packet_, out), 0);
    EXPECT_TRUE(Read(packet_) == before) << "the packet changed";
    EXPECT_TRUE(IsSymbolicLink(P("LINK.KLP")));
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"HARD.KLP", "LINK.KLP", "NEW.KLP"}));
}

// A user's file beside FILE, named FILE + ".new", stays; a link there is
// never written through; nothing but FILE is left behind.
TEST_F(BundleOutput, FilesBesideTheOutputAreLeftAlone) {
  Write(P("update.new"), "the user's own notes\n");
  Write(P("victim"), "precious\n");
  ASSERT_EQ(::symlink("victim", P("other.new").c_str()), 0);
  ASSERT_EQ(BundleUpdate(OwnProgramPath(), packet_, P("update")), 0);
  ASSERT_EQ(BundleUpdate(OwnProgramPath(), packet_, P("other")), 0);
  EXPECT_TRUE(Read(P("update.new")) == "the user's own notes\n") << "the user's file was replaced";
  EXPECT_TRUE(Read(P("victim")) == "precious\n") << "written through the link";
  EXPECT_TRUE(IsSymbolicLink(P("other.new")));
  EXPECT_TRUE(Read(P("update")) == Read(OwnProgramPath()) + Read(packet_));
  EXPECT_TRUE(Read(P("other")) == Read(P("update")));
  EXPECT_EQ(Names(), (std::vector<std::string>{"NEW.KLP", "other", "other.new", "update", "update.new", "victim"}));
}

// The program says why, exit 1.
TEST_F(BundleOutput, TheProgramSaysThePacketIsItsOwnOutput) {
  const std::string program = std::string(KELP_BINARY_DIR) + "/bin/kelpupd";
  if (!FileExists(program)) GTEST_SKIP() << "kelpupd is not built at " << program;
  const std::string before = Read(packet_);
  const std::string cmd = "'" + program + "' --bundle '" + packet_ + "' -o '" + packet_ + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = ::pclose(p);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(out, "kelpupd: " + packet_ + " is " + packet_ + " itself; -o names the new update program\n");
  EXPECT_TRUE(Read(packet_) == before) << "the packet changed";
}

}  // namespace
}  // namespace kelp
