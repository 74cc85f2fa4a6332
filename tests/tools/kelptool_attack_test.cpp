// kelptool against several writers at once and against a hostile user:
// planted links at the rewrite names, the packet as its own input, inputs
// beyond the 32-bit size fields.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/dos.h"
#include "tests/support/cases.h"
#include "tests/support/packet_bytes.h"
#include "tools/kelptool.h"

namespace kelp {
namespace {

struct Outcome {
  int rc = -1;
  std::string out, err;
};

Outcome Kt(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  Outcome r;
  r.rc = RunKelpTool(args, out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

bool PathPresentNoFollow(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The stored names of a packet, by `kelptool list`.
std::set<std::string> Names(const std::string& packet) {
  std::set<std::string> names;
  std::istringstream lines(Kt({"list", packet}).out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream cols(line);
    for (std::string c; std::getline(cols, c, '\t');) f.push_back(c);
    if (f.size() > 6) names.insert(f[6]);
  }
  return names;
}

class KelpToolAttackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dir_.Make(TempRoot(), "kelptool-attack-"), 0);
    root_ = dir_.Path();
  }
  std::string P(const std::string& name) const { return JoinPath(root_, name); }
  TempDir dir_;
  std::string root_;
};

// Eight writers add to one packet at once, round after round: every add that
// exits 0 is in the packet, the entry that was there stays, the packet
// verifies, and a call that failed changed nothing.
TEST_F(KelpToolAttackTest, EightConcurrentWritersLoseNothing) {
  constexpr int kWriters = 8, kRounds = 12;
  const std::string packet = P("P.KLP");
  WriteAll(P("base.txt"), "the entry that was there first\n");
  for (int w = 0; w < kWriters; ++w) WriteAll(P("w" + std::to_string(w) + ".txt"), "writer " + std::to_string(w) + "\n");
  int losses = 0, failed = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    DeleteFile(packet);
    ASSERT_EQ(Kt({"add", packet, P("base.txt")}).rc, 0);
    std::vector<pid_t> pids;
    for (int w = 0; w < kWriters; ++w) {
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) _exit(Kt({"add", packet, P("w" + std::to_string(w) + ".txt")}).rc);
      pids.push_back(pid);
    }
    std::vector<int> rc(kWriters, -1);
    for (int w = 0; w < kWriters; ++w) {
      int status = 0;
      ASSERT_EQ(::waitpid(pids[w], &status, 0), pids[w]);
      ASSERT_TRUE(WIFEXITED(status));
      rc[w] = WEXITSTATUS(status);
    }
    EXPECT_EQ(Kt({"verify", packet}).rc, 0);
    const std::set<std::string> names = Names(packet);
    EXPECT_EQ(names.count("base.txt"), 1u);
    for (int w = 0; w < kWriters; ++w) {
      const bool there = names.count("w" + std::to_string(w) + ".txt") != 0;
      if (rc[w] == 0 && !there) ++losses;
      if (rc[w] != 0) ++failed;
      if (rc[w] != 0) {
        EXPECT_FALSE(there) << "writer " << w << " failed and its change was made";
      }
    }
    EXPECT_FALSE(FileExists(P("P.)1(")) || FileExists(P("P.)2(")));
  }
  EXPECT_EQ(losses, 0);
  EXPECT_EQ(failed, 0);  // the bounded wait is long enough for eight small adds
}

// A writer that finds the packet locked waits a bounded time, then fails
// with a clear message, nothing changed.
TEST_F(KelpToolAttackTest, ALockedPacketIsInUseAndStaysAsItWas) {
  const std::string packet = P("P.KLP");
  WriteAll(P("a.txt"), "a\n");
  ASSERT_EQ(Kt({"add", packet, P("a.txt")}).rc, 0);
  const std::string before = ReadAll(packet);
  int fd = ::open(packet.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  ::setenv("KELP_LOCK_WAIT", "300", 1);
  Outcome r = Kt({"add", packet, P("a.txt")});
  ::unsetenv("KELP_LOCK_WAIT");
  ::close(fd);
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find("waiting"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("is in use by another program"), std::string::npos) << r.err;
  EXPECT_EQ(ReadAll(packet), before);
}

// Whatever stands at the rewrite names (a link to a victim, a dangling link,
// a file) is removed as a name and never written through; a directory there
// is an error that changes nothing.
TEST_F(KelpToolAttackTest, PlantedRewriteNamesAreNeverWrittenThrough) {
  const std::string packet = P("P.KLP");
  WriteAll(P("a.txt"), "a\n");
  WriteAll(P("b.txt"), "b\n");
  struct Plant {
    const char* what;
    const char* name;  // ".)1(" or ".)2("
    int kind;          // 0 link to the victim, 1 dangling link, 2 plain file, 3 directory
  } plants[] = {
      {"link at .)2(", ".)2(", 0}, {"link at .)1(", ".)1(", 0},       {"dangling at .)2(", ".)2(", 1},
      {"dangling at .)1(", ".)1(", 1}, {"file at .)2(", ".)2(", 2}, {"directory at .)2(", ".)2(", 3},
      {"directory at .)1(", ".)1(", 3},
  };
  test::ForEachCase(plants, [&](const auto& p) {
    DeleteFile(packet);
    ASSERT_EQ(Kt({"add", packet, P("a.txt")}).rc, 0);
    const std::string victim = P("victim"), target = P("nowhere");
    WriteAll(victim, "precious\n");
    ::chmod(victim.c_str(), 0600);
    DeleteFile(target);
    const std::string planted = P(std::string("P") + p.name);
    int made = 0;
    if (p.kind == 0) made = ::symlink(victim.c_str(), planted.c_str());
    if (p.kind == 1) made = ::symlink(target.c_str(), planted.c_str());
    if (p.kind == 2) WriteAll(planted, "stale");
    if (p.kind == 3) made = ::mkdir(planted.c_str(), 0755);
    ASSERT_EQ(made, 0);
    const std::string before = ReadAll(packet);
    Outcome r = Kt({"add", packet, P("b.txt")});
    EXPECT_EQ(ReadAll(victim), "precious\n");
    struct stat vs;
    ASSERT_EQ(::stat(victim.c_str(), &vs), 0);
    EXPECT_EQ(vs.st_mode & 0777, 0600u);
    EXPECT_FALSE(FileExists(target));
    struct stat ps;
    ASSERT_EQ(::lstat(packet.c_str(), &ps), 0);
    EXPECT_TRUE(S_ISREG(ps.st_mode));
    if (p.kind == 3) {
      EXPECT_EQ(r.rc, 1);
      EXPECT_EQ(ReadAll(packet), before);
      ::rmdir(planted.c_str());
    } else {
      EXPECT_EQ(r.rc, 0) << r.err;
      EXPECT_EQ(Names(packet), (std::set<std::string>{"a.txt", "b.txt"}));
      EXPECT_FALSE(PathPresentNoFollow(planted));
    }
    DeleteFile(victim);
  });
}

// The packet is never its own input, however it is spelt.
TEST_F(KelpToolAttackTest, ThePacketUnderAnySpellingIsRefusedAsInput) {
  const std::string packet = P("P.KLP");
  WriteAll(P("a.txt"), "a\n");
  ASSERT_EQ(Kt({"add", packet, P("a.txt")}).rc, 0);
  ASSERT_EQ(::link(packet.c_str(), P("hard.KLP").c_str()), 0);
  ASSERT_EQ(::symlink(packet.c_str(), P("soft.txt").c_str()), 0);
  const std::string saved = CurrentDir();
  ASSERT_EQ(ChangeDir(root_), 0);
  const std::string before = ReadAll(packet);
  for (const std::string& spelling : {std::string("P.KLP"), std::string("./P.KLP"), packet, std::string("p.klp"),
                                      std::string("hard.KLP"), std::string("soft.txt"), root_ + "/../" + NamePart(root_) + "/P.KLP"}) {
    SCOPED_TRACE(spelling);
    Outcome r = Kt({"add", "P.KLP", spelling});
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("is the packet itself"), std::string::npos) << r.err;
    EXPECT_EQ(ReadAll(packet), before);
  }
  ChangeDir(saved);
}

// Sparse files of exactly 4 GiB and one byte more cannot be entries: both
// are refused at once, unread, naming the file and the limit.
TEST_F(KelpToolAttackTest, InputsBeyondThe32BitSizesAreRefusedUnread) {
  const std::string packet = P("P.KLP");
  WriteAll(P("a.txt"), "a\n");
  ASSERT_EQ(Kt({"add", packet, P("a.txt")}).rc, 0);
  const std::string before = ReadAll(packet);
  for (off_t size : {off_t{1} << 32, (off_t{1} << 32) + 1}) {
    const std::string big = P("big.txt");
    int fd = ::open(big.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    if (::ftruncate(fd, size) != 0) GTEST_SKIP() << "no sparse files here";
    ::close(fd);
    Outcome r = Kt({"add", packet, big});
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find(big), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("4294967295"), std::string::npos) << r.err;
    EXPECT_EQ(ReadAll(packet), before);
  }
}

// An entry whose 11-byte stream claims 4 GiB (and eight that claim 1 GiB
// each) is found damaged at once: no program expands zeros past the stream,
// cat writes next to nothing and stops, extract leaves no file.
TEST_F(KelpToolAttackTest, SizesThatLieAreFoundAtOnce) {
  const std::string packet = P("P.KLP");
  auto lying = [](uint32_t claim) {
    test::HandEntry e;
    e.name = "a.pas";
    e.text = std::string(200, 'a');
    e.method = '1';
    e.unpacked = claim;
    return e;
  };
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"one entry claims 4 GiB", test::BuildPacket({lying(0xFFFFFFFFu)})},
      {"eight entries claim 1 GiB", test::BuildPacket(std::vector<test::HandEntry>(8, lying(1u << 30)))},
  };
  ASSERT_LT(test::PackedData(lying(0)).size(), 20u);
  test::ForEachCase(cases, [&](const auto& c) {
    WriteAll(packet, c.bytes);
    Outcome r = Kt({"verify", packet});
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.out.find("entry 1 (a.pas): Damaged entry"), std::string::npos) << r.out;
    r = Kt({"cat", packet, "1", "1"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_LT(r.out.size(), 65536u);
    EXPECT_EQ(r.err.find("entry 1"), r.err.rfind("entry 1")) << "cat went on: " << r.err;
    const std::string dir = P("out");
    r = Kt({"extract", packet, "-d", dir});
    EXPECT_EQ(r.rc, 1);
    for (const auto& left : std::filesystem::directory_iterator(dir)) ADD_FAILURE() << "left " << left.path();
  });
}

// A packet rewritten by root keeps its owner, group and permissions; a
// stored name with control bytes is extracted under a name with "_".
TEST_F(KelpToolAttackTest, SmallOnesOwnerKeptAndControlBytesReplaced) {
  const std::string packet = P("P.KLP");
  WriteAll(P("a.txt"), "a\n");
  WriteAll(P("b.txt"), "b\n");
  ASSERT_EQ(Kt({"add", packet, P("a.txt")}).rc, 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(packet.c_str(), 4321, 4322), 0);
    ASSERT_EQ(::chmod(packet.c_str(), 0640), 0);
    ASSERT_EQ(Kt({"add", packet, P("b.txt")}).rc, 0);
    struct stat st;
    ASSERT_EQ(::stat(packet.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
  test::HandEntry named;
  named.name = "a\x1b]0;x\x07\n.txt";
  named.text = "a\n";
  WriteAll(packet, test::BuildPacket({named}));
  const std::string dir = P("out");
  Outcome r = Kt({"extract", packet, "1", "-d", dir});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(ReadAll(JoinPath(dir, "a_]0;x__.txt")), "a\n");
}

// The names in a directory that start with `prefix`.
std::vector<std::string> Starting(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.compare(0, prefix.size(), prefix) == 0) names.push_back(n);
  }
  return names;
}

// SIGTERM, SIGINT and SIGHUP end kelptool at once with its private copies
// gone; what a SIGKILL left is removed by the next run.  The program waits
// for the packet's lock, held here, with its private directory made.
TEST_F(KelpToolAttackTest, SignalsAndKillsLeaveNothingInTheTemporaryDirectory) {
  const std::string program = KELP_BINARY_DIR "/bin/kelptool";
  if (!FileExists(program)) GTEST_SKIP() << "kelptool is not built at " << program;
  const std::string packet = P("P.KLP"), waiting = P("b.txt"), tmp = P("tmp");
  WriteAll(P("a.txt"), "a\n");
  WriteAll(waiting, "b\n");
  ASSERT_EQ(Kt({"add", packet, P("a.txt")}).rc, 0);
  ASSERT_EQ(::mkdir(tmp.c_str(), 0755), 0);
  const std::string before = ReadAll(packet);
  const int held = ::open(packet.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(sig);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::setenv("TMPDIR", tmp.c_str(), 1);
      ::setenv("KELP_LOCK_WAIT", "60000", 1);
      ::close(held);
      ::execl(program.c_str(), program.c_str(), "add", packet.c_str(), waiting.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 500 && Starting(tmp, "kelptool-").empty(); ++i) ::usleep(10000);
    ASSERT_EQ(Starting(tmp, "kelptool-").size(), 1u);
    ::kill(pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
    if (sig == SIGKILL) {
      EXPECT_EQ(Starting(tmp, "kelptool-").size(), 1u);  // a kill cannot clean up ...
      ::setenv("TMPDIR", tmp.c_str(), 1);
      EXPECT_EQ(Kt({"list", packet}).rc, 0);  // ... the next run does
      ::unsetenv("TMPDIR");
    }
    EXPECT_TRUE(Starting(tmp, "kelptool-").empty());
    EXPECT_EQ(ReadAll(packet), before);
  }
  ::close(held);
}

}  // namespace
}  // namespace kelp
