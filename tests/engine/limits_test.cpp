// The limits of the format: more entries than the trailer's 16-bit count,
// and the packet lock seen from the engine.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include "engine/entries.h"
#include "engine/policy.h"
#include "engine/rewrite.h"
#include "engine_test_util.h"

namespace kelp {
namespace {

using test::Bytes;

// A packet of n stored entries named by number, one byte of text each.
Bytes ManyEntries(uint32_t n) {
  std::vector<test::HandEntry> entries(n);
  for (uint32_t i = 0; i < n; ++i) {
    entries[i].name = std::to_string(i);
    entries[i].text = "x";
  }
  test::PacketSpec spec;
  spec.title = "MANY";
  const std::string p = test::BuildPacket(entries, spec);
  return Bytes(p.begin(), p.end());
}

class LimitsTest : public test::EngineDirTest {};

// Entry lists and walks count past 65,535; every writer of the trailer's
// 16-bit count refuses a packet that would pass it, and nothing changes.
TEST_F(LimitsTest, MoreEntriesThanTheTrailerCountsAreListedAndNeverWritten) {
  struct Case {
    uint32_t entries;
  } cases[] = {{65536}, {70000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    const Bytes packet = ManyEntries(c.entries);
    test::WriteBytes("MANY.KLP", packet);
    ASSERT_EQ(OpenPacket("MANY.KLP"), 0);
    EntryList list;
    InitEntryList(list);
    EXPECT_EQ(BuildEntryList(list, FileMaskList{}), 0);
    EXPECT_EQ(list.count, c.entries);
    DisposeEntryList(list);
    FindEndOfEntries();
    EXPECT_EQ(WalkCount(), c.entries);

    // A rewrite that keeps them all: refused at the commit.
    EXPECT_EQ(DeleteEntriesAt({c.entries + 1}), kStatusTooManyEntries);
    EXPECT_EQ(test::ReadBytes("MANY.KLP"), packet);
    EXPECT_FALSE(test::Exists("MANY.)1(") || test::Exists("MANY.)2("));

    // The trailer written in place: refused too.
    EXPECT_EQ(OpenPacket("MANY.KLP"), 0);
    PacketTrailer t;
    t.title.Set("OTHER");
    EXPECT_EQ(WriteTrailer(t, c.entries), kStatusTooManyEntries);
    ClosePacket();
    EXPECT_EQ(test::ReadBytes("MANY.KLP"), packet);
  }

  // 65,535 entries: one more is refused, one fewer is fine.
  const Bytes full = ManyEntries(kMaxEntries);
  test::WriteBytes("FULL.KLP", full);
  test::WriteText("NEW.TXT", "one too many");
  EXPECT_EQ(OpenPacket("FULL.KLP"), 0);
  EXPECT_EQ(AddFile("NEW.TXT"), kStatusTooManyEntries);
  EXPECT_EQ(test::ReadBytes("FULL.KLP"), full);
  EXPECT_EQ(OpenPacket("FULL.KLP"), 0);
  EXPECT_EQ(DeleteEntriesAt({1}), 0);
  EXPECT_EQ(RewriteEntryCount(), kMaxEntries - 1);
  auto parsed = test::ParsePacket(test::ReadBytes("FULL.KLP"));
  EXPECT_EQ(parsed.count, kMaxEntries - 1);
  EXPECT_EQ(parsed.title, "MANY");
}

// The commit writes the trailer: the title given for the rewrite, the old
// one otherwise, and always the number of entries the new packet holds.
TEST_F(LimitsTest, TheCommitWritesTitleAndCountBeforeTheRename) {
  test::WriteBytes("P.KLP", test::HandPacket({"A.PAS", "B.PAS"}, "OLD TITLE"));
  test::WriteText("C.PAS", "program c;");
  EXPECT_EQ(OpenPacket("P.KLP"), 0);
  ASSERT_EQ(AddFile("C.PAS"), 0);
  auto p = test::ParsePacket(test::ReadBytes("P.KLP"));
  EXPECT_EQ(p.title, "OLD TITLE");
  EXPECT_EQ(p.count, 3u);
  EXPECT_EQ(OpenPacket("P.KLP"), 0);
  SetRewriteTitle("NEW TITLE");
  ASSERT_EQ(DeleteEntriesAt({1}), 0);
  p = test::ParsePacket(test::ReadBytes("P.KLP"));
  EXPECT_EQ(p.title, "NEW TITLE");
  EXPECT_EQ(p.count, 2u);
  // The title served one rewrite only.
  EXPECT_EQ(OpenPacket("P.KLP"), 0);
  EXPECT_EQ(DeleteEntriesAt({1}), 0);
  p = test::ParsePacket(test::ReadBytes("P.KLP"));
  EXPECT_EQ(p.title, "NEW TITLE");
  EXPECT_EQ(p.count, 1u);
}

// A rewrite waits for the lock another program holds, a bounded time, and
// then fails with 9973, nothing changed; the wait is announced once.
TEST_F(LimitsTest, ARewriteOfALockedPacketWaitsThenFails) {
  const Bytes packet = test::HandPacket({"A.PAS"});
  test::WriteBytes("P.KLP", packet);
  test::WriteText("B.PAS", "b");
  int fd = ::open("P.KLP", O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  pid_t holder = ::fork();  // the lock must be another process's
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::pause();
    _exit(0);
  }
  ::close(fd);  // the child keeps the lock
  int told = 0;
  SetWaitForPacketHook([&](const std::string&) { ++told; });
  SetLockWaitLimit(200);
  EXPECT_EQ(OpenPacket("P.KLP"), 0);
  EXPECT_EQ(AddFile("B.PAS"), kStatusPacketInUse);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(test::ReadBytes("P.KLP"), packet);
  bool created = false;
  std::string name = "P.KLP";
  EXPECT_EQ(OpenPacketForChange(name, false, created), kStatusPacketInUse);
  EXPECT_FALSE(PacketLocked());
  ::kill(holder, SIGTERM);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(OpenPacketForChange(name, false, created), 0);
  EXPECT_TRUE(PacketLocked());
  EXPECT_EQ(AddFile("B.PAS"), 0);
  EXPECT_TRUE(PacketLocked());  // the lock stays with its holder after the commit
  // ... and holds the new file: another process finds it taken.
  pid_t probe = ::fork();
  ASSERT_GE(probe, 0);
  if (probe == 0) {
    int f = ::open("P.KLP", O_RDONLY);
    _exit(f >= 0 && ::flock(f, LOCK_EX | LOCK_NB) != 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(probe, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  UnlockPacket();
  EXPECT_FALSE(PacketLocked());
}

// Whatever is put at NAME.)2( while the rewrite writes it (here by a hook
// at the flush, as another user of the directory could) never takes the
// packet's name: the rewrite fails and the packet stays.
TEST_F(LimitsTest, ASwappedRewriteFileNeverTakesThePacketsName) {
  const Bytes packet = test::HandPacket({"A.PAS"});
  test::WriteBytes("P.KLP", packet);
  test::WriteText("B.PAS", "b");
  test::WriteText("VICTIM", "precious");
  SetFaultHook([](DosOp op, const std::string& path) -> uint16_t {
    if (op == DosOp::Flush && NamePart(path) == "P.)2(") {
      ::unlink("P.)2(");
      if (::symlink("VICTIM", "P.)2(") != 0) return kDosGeneralFailure;
    }
    return 0;
  });
  EXPECT_EQ(OpenPacket("P.KLP"), 0);
  EXPECT_NE(AddFile("B.PAS"), 0);
  SetFaultHook(nullptr);
  EXPECT_EQ(test::ReadBytes("P.KLP"), packet);
  EXPECT_EQ(test::ReadBytes("VICTIM"), Bytes({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
  struct stat st;
  ASSERT_EQ(::lstat("P.KLP", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

// A program started while the lock is held (a shell, say) does not inherit
// it: once this one lets go, another can take the packet at once.
TEST_F(LimitsTest, TheLockIsNotInheritedByProgramsStartedMeanwhile) {
  test::WriteText("B.PAS", "b");
  std::string name = "NEW.KLP";
  bool created = false;
  ASSERT_EQ(OpenPacketForChange(name, true, created), 0);
  ASSERT_TRUE(created);
  EXPECT_EQ(AddFile("B.PAS"), 0);  // the commit hands the lock to the new file
  ASSERT_EQ(EngineStatus(), 0);
  pid_t sleeper = ::fork();
  ASSERT_GE(sleeper, 0);
  if (sleeper == 0) {
    ::execl("/bin/sleep", "sleep", "5", static_cast<char*>(nullptr));
    _exit(127);
  }
  ::usleep(100000);  // the exec has happened
  UnlockPacket();
  pid_t probe = ::fork();
  ASSERT_GE(probe, 0);
  if (probe == 0) {
    int f = ::open(name.c_str(), O_RDONLY);
    _exit(f >= 0 && ::flock(f, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(probe, &status, 0);
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, nullptr, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the started program kept the lock";
}

}  // namespace
}  // namespace kelp
