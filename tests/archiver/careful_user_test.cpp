// kelp as a careful and a hostile user meet it from a shell: closed standard
// streams, inputs that never end, a packet in a directory it may not write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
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
              const std::string& tmp, std::string* out = nullptr, bool as_nobody = false) {
  const std::string out_file = JoinPath(tmp, "kelp.out");
  const std::string kelp = test::KelpPath();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) _exit(127);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    ::close(null);
    if (out) {
      const int o = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(o, 1);
      ::close(o);
    }
    for (int fd : closed) ::close(fd);
    if (as_nobody && ::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(127);
    const struct rlimit size_limit = {64 << 20, 64 << 20};  // a run that writes without end stops here
    ::setrlimit(RLIMIT_FSIZE, &size_limit);
    std::vector<char*> argv{const_cast<char*>(kelp.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(kelp.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  int rc = -1;
  for (int i = 0; i < 2000 && rc < 0; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    else ::usleep(10000);
  }
  if (rc < 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  if (out) *out = test::ReadAll(out_file);
  return rc;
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

// A named pipe among the files, or a device named, is no file to add: the
// add never waits for a writer to the pipe (it waited for ever) nor copies a
// device without end (/dev/zero filled the temporary directory's disk).
TEST_F(KelpCarefulUser, PipesAndDevicesAreNoFilesToAdd) {
  ASSERT_EQ(::mkfifo(P("pipe.pas").c_str(), 0644), 0);
  test::WriteAll(P("answers"), "T\n");
  const std::string before = test::ReadAll(packet_);
  std::string out;
  // The pipe is passed over by a mask and not found by its name.
  EXPECT_EQ(RunClosed(dir_.Path(), {"/A", "P", "*.pas"}, {}, tmp_, &out), 1);  // the title step ends (no input)
  EXPECT_EQ(out.find("pipe.pas"), std::string::npos) << out;
  for (const std::string& name : {std::string("pipe.pas"), std::string("/dev/zero")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(RunClosed(dir_.Path(), {"/A", "P", name}, {}, tmp_, &out), 1);
    EXPECT_NE(out.find("Failed because a file in the list wasn't found"), std::string::npos) << out;
    EXPECT_TRUE(test::ReadAll(packet_) == before) << "the packet changed";
  }
  EXPECT_EQ(test::ReadPacket(packet_).entries.size(), 1u);
}

// A packet in a directory its user may not write cannot be rewritten: kelp
// says so before anything is asked (it said "a file in the list couldn't be
// read"), exit 1, nothing changed.  /U writes the trailer in place.
TEST_F(KelpCarefulUser, APacketInAReadOnlyDirectorySaysSo) {
  const std::string lib = P("lib");
  ASSERT_EQ(MakeDir(lib), 0);
  const std::string packet = JoinPath(lib, "P.KLP");
  ASSERT_EQ(RenameFile(packet_, packet), 0);
  ASSERT_EQ(::chmod(packet.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(P("n.pas").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(tmp_.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(lib.c_str(), 0555), 0);
  test::WriteAll(P("A.PAS"), "program a;\n");
  const std::string before = test::ReadAll(packet);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"/A", "lib/P", "n.pas"},
                                               std::vector<std::string>{"/D", "lib/P", "1"}}) {
    SCOPED_TRACE(args[0]);
    std::string out;
    EXPECT_EQ(RunClosed(dir_.Path(), args, {}, tmp_, &out, true), 1);
    EXPECT_NE(out.find("lib/P.KLP is in a read-only directory\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("TITLE"), std::string::npos) << out;  // before the title step
    EXPECT_TRUE(test::ReadAll(packet) == before) << "the packet changed";
  }
  ::chmod(lib.c_str(), 0755);
}

// A piped title in another code than UTF-8 (or cut short) loses only the
// bytes that are no UTF-8, never the text behind them: "x\xFFy z" kept "X"
// alone, "A\xFFE\xE9F caf\xC3\xA9" lost "E" and "F".
TEST_F(KelpCarefulUser, PipedTextKeepsWhatFollowsABadByte) {
  struct Case {
    const char* typed;
    const char* title;
  } cases[] = {
      {"caf\xC3\xA9 x\xFFy z\n", "CAF\x82 XY Z"},
      {"A\xFF" "E\xE9" "F end\n", "AEF END"},
      {"cut \xC3\n", "CUT "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    test::ProgramResult r = test::RunPiped(dir_.Path(), {"/U", "P"}, c.typed, tmp_);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(test::ReadPacket(packet_).title, c.title);
  }
}

}  // namespace
}  // namespace kelp
