// The kelpupd program itself: its command line, --bundle, --dir runs and
// their second runs, a payload cut short, the grep's result packet as the
// source, and kills in the middle of an install.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/dos.h"
#include "tests/support/packet_bytes.h"
#include "tests/support/files.h"

namespace kelp {
namespace {

const std::string kProgram = std::string(KELP_BINARY_DIR) + "/bin/kelpupd";
const std::string kTool = std::string(KELP_BINARY_DIR) + "/bin/kelptool";

constexpr auto& Read = test::ReadBytes;
constexpr auto& Write = test::WriteBytes;

struct Result {
  int code = -1;    // exit code, or -signal
  std::string out, err;
};

class KelpupdProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(root.Make(TempRoot(), "kelpupd-prog-"), 0);
    lib = P("lib");
    tmp = P("tmp");
    ASSERT_EQ(MakeDir(lib), 0);
    ASSERT_EQ(MakeDir(tmp), 0);
  }
  std::string P(const std::string& name) { return JoinPath(root.Path(), name); }

  // Starts a program with TMPDIR pointing into the test's directory; its
  // output goes to files.  Answers the process id.
  pid_t Start(const std::vector<std::string>& args, const std::string& path_env = "") {
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("TMPDIR", tmp.c_str(), 1);
      if (!path_env.empty()) ::setenv("PATH", path_env.c_str(), 1);
      ::unsetenv("KELP");
      if (!freopen(P("out").c_str(), "w", stdout) || !freopen(P("err").c_str(), "w", stderr) ||
          !freopen("/dev/null", "r", stdin))
        _exit(127);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }
  Result Finish(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    Result r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    r.out = Read(P("out"));
    r.err = Read(P("err"));
    return r;
  }
  Result Run(const std::vector<std::string>& args, const std::string& path_env = "") {
    return Finish(Start(args, path_env));
  }
  // Writes an update program carrying a packet of these entries.
  std::string Bundle(const std::vector<test::HandEntry>& entries, const std::string& name = "update") {
    Write(P("PAYLOAD.KLP"), test::BuildPacket(entries, {.title = "KELP FILES AFTER : 05/31/96"}));
    Result r = Run({kProgram, "--bundle", P("PAYLOAD.KLP"), "-o", P(name)});
    EXPECT_EQ(r.code, 0) << r.err;
    return P(name);
  }
  std::vector<std::string> TmpLeft() {
    std::vector<std::string> names;
    ListDirectory(tmp, names);
    return names;
  }

  TempDir root;
  std::string lib, tmp;
};

test::HandEntry Snip(const std::string& packet, const std::string& text, const std::string& subject) {
  test::HandEntry e;
  e.name = "0077.PAS";
  e.text = text;
  e.packet = packet;
  e.subject = subject;
  e.method = '1';
  return e;
}

TEST_F(KelpupdProgram, CommandLine) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {"help", {"--help"}, 0},
      {"unknown option", {"--nothing"}, 2},
      {"a stray word", {"lib"}, 2},
      {"--dir without a directory", {"--dir"}, 2},
      {"--dir twice", {"--dir", "a", "--dir", "b"}, 2},
      {"--bundle without -o", {"--bundle", "X.KLP"}, 2},
      {"-o without --bundle", {"-o", "x"}, 2},
      {"no terminal for the screen", {}, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{kProgram};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = Run(args);
    EXPECT_EQ(r.code, c.code) << c.what << ": " << r.err;
  }
  Write(P("BAD.KLP"), "no packet at all");
  Result r = Run({kProgram, "--bundle", P("BAD.KLP"), "-o", P("bad")});
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(FileExists(P("bad")));
}

TEST_F(KelpupdProgram, DirRunAndItsSecondRun) {
  Write(JoinPath(lib, "CRC.KLP"), test::BuildPacket({Snip("CRC.KLP", "crc one", "Old CRC")}, {.title = "CRCS"}));
  const std::string update = Bundle({Snip("CRC.KLP", "crc two", "CRC-16 table"),
                                     Snip("MISC.KLP", "misc one", "Something else"),
                                     Snip("CRC.KLP", "crc one", "Old CRC")});
  // The payload is behind the program, byte for byte.
  EXPECT_EQ(Read(update), Read(kProgram) + Read(P("PAYLOAD.KLP")));
  Result first = Run({update, "--dir", lib});
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out,
            "installed CRC.KLP 0002.PAS: CRC-16 table\n"
            "skipped   CRC.KLP: Old CRC (already there)\n"
            "installed MISC.KLP 0001.PAS: Something else\n"
            "kelpupd: 2 installed, 0 removed, 1 skipped of 3 snippets in " + lib + "\n");
  Result second = Run({update, "--dir", lib});
  EXPECT_EQ(second.code, 0);
  EXPECT_EQ(second.out,
            "skipped   CRC.KLP: CRC-16 table (already there)\n"
            "skipped   CRC.KLP: Old CRC (already there)\n"
            "skipped   MISC.KLP: Something else (already there)\n"
            "kelpupd: 0 installed, 0 removed, 3 skipped of 3 snippets in " + lib + "\n");
  EXPECT_TRUE(TmpLeft().empty());
  // Not a directory of packets: a line and exit 1, nothing changed.
  Write(P("afile"), "x");
  const std::pair<std::string, std::string> wrong[] = {{P("nowhere"), P("nowhere") + " does not exist"},
                                                       {P("afile"), P("afile") + " is not a directory"},
                                                       {tmp, "no KELP files in " + tmp}};
  for (const auto& [dir, why] : wrong) {
    Result r = Run({update, "--dir", dir});
    EXPECT_EQ(r.code, 1) << dir;
    EXPECT_EQ(r.err, "kelpupd: ERROR : " + why + "\n");
  }
}

TEST_F(KelpupdProgram, APayloadCutShortIsAnEngineStatus) {
  std::vector<test::HandEntry> entries;
  for (int i = 0; i < 20; ++i) entries.push_back(Snip("MISC.KLP", std::string(3000, 'a' + i % 26), "S"));
  const std::string update = Bundle(entries);
  const std::string whole = Read(update);
  Write(P("cut"), whole.substr(0, Read(kProgram).size() + Read(P("PAYLOAD.KLP")).size() / 2));
  ::chmod(P("cut").c_str(), 0755);
  Write(JoinPath(lib, "MISC.KLP"), test::BuildPacket({Snip("MISC.KLP", "x", "S")}));
  const std::string before = Read(JoinPath(lib, "MISC.KLP"));
  Result r = Run({P("cut"), "--dir", lib});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("kelpupd: ERROR : "), std::string::npos) << r.err;
  EXPECT_EQ(Read(JoinPath(lib, "MISC.KLP")), before);
  EXPECT_TRUE(TmpLeft().empty());
}

TEST_F(KelpupdProgram, WithoutPayloadTheGrepResultIsInstalled) {
  if (FileExists("/KELP/FILES/GREPKELP.KLP")) GTEST_SKIP() << "this machine has a /KELP/FILES/GREPKELP.KLP";
  const std::string bin = P("bin");
  ASSERT_EQ(MakeDir(bin), 0);
  Write(JoinPath(bin, "GREPKELP.KLP"), test::BuildPacket({Snip("STRINGS.KLP", "trim", "Trim")}));
  const std::string grep = Read(JoinPath(bin, "GREPKELP.KLP"));
  Write(JoinPath(lib, "DOS.KLP"), test::BuildPacket({Snip("DOS.KLP", "x", "S")}));
  Result r = Run({kProgram, "--dir", lib}, bin + ":/usr/bin:/bin");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("installed STRINGS.KLP 0001.PAS: Trim"), std::string::npos) << r.out;
  EXPECT_EQ(Read(JoinPath(bin, "GREPKELP.KLP")), grep);  // used in place, kept
  EXPECT_TRUE(TmpLeft().empty());
  r = Run({kProgram, "--dir", lib}, "/usr/bin:/bin");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("ERROR : /KELP/FILES/GREPKELP.KLP file not found !!"), std::string::npos) << r.err;
}

TEST_F(KelpupdProgram, KilledInTheMiddleThenRunAgain) {
  // Enough work that the kills land inside rewrites.
  std::vector<test::HandEntry> entries;
  const char* packets[] = {"ANSI.KLP", "CRC.KLP", "DOS.KLP", "MATH.KLP", "NEWONE.KLP"};
  std::string text;
  for (int i = 0; i < 400; ++i) {
    text.clear();
    for (int j = 0; j < 600; ++j) text += std::to_string((i * 7919 + j * 104729) % 100003) + (j % 9 ? " " : "\r\n");
    entries.push_back(Snip(packets[i % 5], text, "snippet " + std::to_string(i)));
  }
  for (int p = 0; p < 4; ++p)
    Write(JoinPath(lib, packets[p]), test::BuildPacket({Snip(packets[p], "old " + std::to_string(p), "old")}));
  const std::string update = Bundle(entries);
  // The time of a whole run, measured on a copy of the library.
  const std::string spare = P("spare");
  ASSERT_EQ(MakeDir(spare), 0);
  for (int p = 0; p < 4; ++p) ASSERT_EQ(CopyFile(JoinPath(lib, packets[p]), JoinPath(spare, packets[p])), 0);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(Run({update, "--dir", spare}).code, 0);
  const int whole_ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  std::printf("a whole run: %d ms\n", whole_ms);
  // Five kills, each after a twelfth of a whole run: what is left for the
  // last run differs from run to run of the test.
  for (int step = 1; step <= 5; ++step) {
    const int delay_ms = std::max(5, whole_ms / 12);
    pid_t pid = Start({update, "--dir", lib});
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(pid, SIGKILL);
    Result killed = Finish(pid);
    std::printf("killed after %d ms (%d): %zu lines\n", delay_ms, killed.code,
                static_cast<size_t>(std::count(killed.out.begin(), killed.out.end(), '\n')));
    // Every packet is whole after each kill.
    std::vector<std::string> names;
    ListDirectory(lib, names);
    for (const std::string& n : names) {
      if (n.size() < 4 || n.substr(n.size() - 4) != ".KLP") continue;
      EXPECT_EQ(test::ParsePacket(Read(JoinPath(lib, n))).error, "") << n << " after " << delay_ms << " ms";
    }
  }
  Result r = Run({update, "--dir", lib});
  ASSERT_EQ(r.code, 0) << r.err;
  std::printf("the run after the kills: %s", r.out.substr(r.out.rfind("kelpupd:")).c_str());
  std::map<uint32_t, int> seen;
  size_t total = 0;
  for (const char* p : packets) {
    const std::string path = JoinPath(lib, p);
    Result v = Run({kTool, "verify", path});
    EXPECT_EQ(v.code, 0) << v.out << v.err;
    test::ParsedPacket parsed = test::ParsePacket(Read(path));
    EXPECT_EQ(parsed.count, parsed.entries.size()) << p;
    for (const test::ParsedEntry& e : parsed.entries) {
      ++seen[e.crc32];
      ++total;
    }
  }
  EXPECT_EQ(total, 404u);
  for (const auto& [crc, n] : seen) EXPECT_EQ(n, 1) << std::hex << crc;
}

}  // namespace
}  // namespace kelp
