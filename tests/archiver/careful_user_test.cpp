// kelp as a careful and a hostile user meet it from a shell: closed standard
// streams, inputs that never end, a packet in a directory it may not write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/dos.h"
#include "tests/archiver/kelp_program.h"
#include "tests/support/packet_bytes.h"

namespace kelp {
namespace {

// Runs kelp in `dir` with the descriptors in `closed` closed (the others on
// /dev/null), TMPDIR set to `tmp`; the exit status, or -1 after 20 seconds.
int RunClosed(const std::string& dir, const std::vector<std::string>& args, const std::vector<int>& closed,
              const std::string& tmp) {
  const std::string kelp = test::KelpPath();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) _exit(127);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    ::close(null);
    for (int fd : closed) ::close(fd);
    std::vector<char*> argv{const_cast<char*>(kelp.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(kelp.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  for (int i = 0; i < 2000; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

class KelpCarefulUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FileExists(test::KelpPath())) GTEST_SKIP() << "kelp is not built at " << test::KelpPath();
    ASSERT_EQ(dir_.Make(TempRoot(), "kelp-careful-"), 0);
    tmp_ = P("tmp");
    ASSERT_EQ(MakeDir(tmp_), 0);
    test::HandEntry a;
    a.name = "A.PAS", a.text = "program a;\r\n";
    packet_ = P("P.KLP");
    test::WriteAll(packet_, test::BuildPacket({a}, {.title = "MY TITLE"}));
    test::WriteAll(P("n.pas"), "{KELP=ME,New one,NEW}\nprogram n;\n");
  }
  std::string P(const std::string& name) const { return JoinPath(dir_.Path(), name); }
  TempDir dir_;
  std::string tmp_, packet_;
};

// With standard input closed, kelp reads no answers from a file it opened
// (it took the names of its own files' events as the title): it is as if the
// input were empty, so the title step is cancelled and nothing changes.
// With output and error closed it runs as if they went nowhere.
TEST_F(KelpCarefulUser, ClosedStandardStreamsAreNoInputAndNoOutput) {
  const std::string before = test::ReadAll(packet_);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"/A", "P", "n.pas"},
                                               std::vector<std::string>{"/U", "P"}}) {
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(RunClosed(dir_.Path(), args, {0}, tmp_), 1);
    EXPECT_TRUE(test::ReadAll(packet_) == before) << "the packet changed";
    EXPECT_EQ(test::ReadPacket(packet_).title, "MY TITLE");
  }
  EXPECT_EQ(RunClosed(dir_.Path(), {"/D", "P", "9"}, {1, 2}, tmp_), 1);  // no entry 9, no file
  EXPECT_TRUE(test::ReadAll(packet_) == before) << "the packet changed";
}

}  // namespace
}  // namespace kelp
