// kelptool as a careful and a hostile user meet it from a shell: closed
// standard streams, files that are not regular files, a packet that is a
// symbolic link, the grep's result packet among the packets searched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/dos.h"
#include "tests/support/packet_bytes.h"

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

}  // namespace
}  // namespace kelp
