// kelptool as a careful and a hostile user meet it from a shell: closed
// standard streams, files that are not regular files, a packet that is a
// symbolic link, the grep's result packet among the packets searched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/dos.h"
#include "tests/support/packet_bytes.h"
#include "common/cleanup.h"
#include "tools/grep_command.h"
#include "tools/kelptool.h"

namespace kelp {
namespace {

const std::string kTool = KELP_BINARY_DIR "/bin/kelptool";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void WriteAll(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Runs kelptool with the descriptors in `closed` closed (the others going to
// /dev/null); answers its exit status, or -1 when it did not end within
// `seconds`.
int RunClosed(const std::vector<std::string>& args, const std::vector<int>& closed, int seconds = 20) {
  pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    ::close(null);
    for (int fd : closed) ::close(fd);
    std::vector<char*> argv{const_cast<char*>(kTool.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(kTool.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  for (int i = 0; i < seconds * 100; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

class CarefulUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FileExists(kTool)) GTEST_SKIP() << "kelptool is not built at " << kTool;
    ASSERT_EQ(dir_.Make(TempRoot(), "kelptool-careful-"), 0);
    test::HandEntry a, b;
    a.name = "A.PAS", a.text = "program a;\r\n";
    b.name = "B.PAS", b.text = "program b;\r\n";
    packet_ = P("P.KLP");
    WriteAll(packet_, test::BuildPacket({a, b}));
  }
  std::string P(const std::string& name) const { return JoinPath(dir_.Path(), name); }
  TempDir dir_;
  std::string packet_;
};

// A script run with standard error (or output) closed: the packet opened
// gets no message written into it, whatever fails.
TEST_F(CarefulUser, ClosedStandardStreamsNeverReachThePacket) {
  const std::string before = ReadAll(packet_);
  struct Case {
    std::vector<std::string> args;
    std::vector<int> closed;
    int rc;
  } cases[] = {
      {{"cat", packet_, "5"}, {2}, 1},
      {{"cat", packet_, "1", "5"}, {1, 2}, 1},
      {{"extract", packet_, "9", "-d", P("out")}, {1, 2}, 1},
      {{"delete", packet_, "7"}, {2}, 1},
      {{"list", packet_}, {1}, 0},
      {{"verify", packet_}, {0, 1, 2}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    EXPECT_EQ(RunClosed(c.args, c.closed), c.rc);
    EXPECT_TRUE(ReadAll(packet_) == before) << "the packet changed";
  }
}

// A named pipe (or a process substitution), a device: refused at once with
// a message, nothing changed.  The pipe was waited on for ever, /dev/zero
// read without end, <(command) ended in "General failure".
TEST_F(CarefulUser, AddTakesOnlyRegularFiles) {
  ASSERT_EQ(::mkfifo(P("pipe.pas").c_str(), 0644), 0);
  const std::string before = ReadAll(packet_);
  for (const std::string& file : {P("pipe.pas"), std::string("/dev/zero"), std::string("/dev/null")}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(RunClosed({"add", packet_, file}, {}, 5), 1);
    EXPECT_TRUE(ReadAll(packet_) == before) << "the packet changed";
  }
  std::ostringstream out, err;
  WriteAll(P("a.pas"), "program a2;\n");
  EXPECT_EQ(RunKelpTool({"add", packet_, P("a.pas"), "/dev/null"}, out, err), 1);
  EXPECT_EQ(err.str(), "kelptool: /dev/null: is not a regular file (a pipe, a device or a socket)\n");
  EXPECT_TRUE(ReadAll(packet_) == before) << "the packet changed";
}

// The result packet of `grep --into` among the packets searched is left out
// of the search (it was erased first and then reported as "File not found
// (passed over)"); its temporary file is never written through a link.
TEST_F(CarefulUser, GrepIntoAPacketOfTheSearch) {
  const std::string lib = P("lib");
  ASSERT_EQ(MakeDir(lib), 0);
  test::HandEntry c;
  c.name = "C.PAS", c.text = "program c;\r\n";
  WriteAll(JoinPath(lib, "A.KLP"), ReadAll(packet_));
  WriteAll(JoinPath(lib, "B.KLP"), test::BuildPacket({c}));
  const std::string into = JoinPath(lib, "B.KLP");
  WriteAll(P("victim"), "precious\n");
  ASSERT_EQ(::symlink(P("victim").c_str(), (into + "." + std::to_string(::getpid()) + ".tmp").c_str()), 0);
  std::ostringstream out, err;
  EXPECT_EQ(RunGrepCommand({"", lib, "--into", into}, out, err), 0);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(out.str().find("B.KLP\t"), std::string::npos) << out.str();
  const test::ParsedPacket result = test::ParsePacket(ReadAll(into));
  EXPECT_EQ(test::EntryNames(result), (std::vector<std::string>{"A.PAS", "B.PAS"}));
  EXPECT_EQ(ReadAll(P("victim")), "precious\n");
}

// A packet reached through a symbolic link (a library kept elsewhere) is
// changed where it lies and the link stays: the rewrite renamed its new file
// over the link, leaving a copy in the link's place and the packet unchanged.
TEST_F(CarefulUser, ALinkedPacketIsChangedWhereItLies) {
  const std::string lib = P("lib"), real = P("lib/P.KLP"), link = P("L.KLP");
  ASSERT_EQ(MakeDir(lib), 0);
  ASSERT_EQ(RenameFile(packet_, real), 0);
  ASSERT_EQ(::symlink("lib/P.KLP", link.c_str()), 0);
  WriteAll(P("c.pas"), "program c;\n");
  std::ostringstream out, err;
  EXPECT_EQ(RunKelpTool({"add", link, P("c.pas")}, out, err), 0) << err.str();
  EXPECT_EQ(RunKelpTool({"delete", link, "1"}, out, err), 0) << err.str();
  EXPECT_TRUE(IsSymbolicLink(link));
  EXPECT_EQ(test::EntryNames(test::ParsePacket(ReadAll(real))), (std::vector<std::string>{"B.PAS", "c.pas"}));
  EXPECT_TRUE(ReadAll(link) == ReadAll(real));
  EXPECT_EQ(RunKelpTool({"verify", real}, out, err), 0) << out.str();
  std::vector<std::string> names;
  for (const auto& d : std::filesystem::directory_iterator(lib)) names.push_back(d.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"P.KLP"});  // no rewrite file left beside it
}

// A termination signal in the middle of a rewrite removes the rewrite's
// NAME.)2( and NAME.)1( (the old packet's second name stayed behind).
TEST_F(CarefulUser, ASignalMidRewriteLeavesNothingBesideThePacket) {
  const std::string second = P("P.)1("), scratch = P("P.)2(");
  pid_t pid = ::fork();
  if (pid == 0) {
    RemovePrivateDirsOnSignals();
    if (::link(packet_.c_str(), second.c_str()) != 0) _exit(2);
    WriteAll(scratch, "half a packet");
    RegisterScratchFile(scratch);
    ::raise(SIGTERM);
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_FALSE(FileExists(second));
  EXPECT_FALSE(FileExists(scratch));
  EXPECT_TRUE(FileExists(packet_));
}

}  // namespace
}  // namespace kelp
