// Faults measured, not assumed: every file-system call of a rewrite made to
// fail in turn, and a rewrite killed at random moments.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "engine/entries.h"
#include "engine/masks.h"
#include "engine/packet.h"
#include "engine/rewrite.h"
#include "engine_test_util.h"

namespace kelp {
namespace {

using test::Bytes;

class RewriteFaultTest : public test::EngineDirTest {
 protected:
  // A packet of `entries` entries with a trailer, and the files a rewrite
  // works on; written without the engine so that no fault can touch it.
  void Arrange(int entries, size_t size) {
    for (const auto& n : Listing()) DeleteFile(n);
    if (packet_.empty()) {
      for (int i = 0; i < entries; ++i) {
        const std::string name = "E" + std::to_string(100 + i) + ".PAS";
        test::WriteText(name, test::SampleText(size, static_cast<unsigned>(i)));
      }
      FileMaskList all;
      AddMask("E*.PAS", all);
      EXPECT_EQ(CreatePacket("P.KLP"), 0);
      ASSERT_EQ(AddFiles(all), 0);
      EXPECT_EQ(OpenPacket("P.KLP"), 0);
      PacketTrailer t;
      t.title.Set("FAULTS");
      EXPECT_EQ(WriteTrailer(t, static_cast<uint32_t>(entries)), 0);
      ClosePacket();
      for (const auto& n : Listing()) {
        if (n != "P.KLP") DeleteFile(n);
      }
      packet_ = test::ReadBytes("P.KLP");
      ASSERT_EQ(test::ParsePacket(packet_).error, "");
    }
    test::WriteBytes("P.KLP", packet_);
    // Two new files, one that replaces an entry (with new text), one
    // that goes into a freshen.
    test::WriteText("A.PAS", test::SampleText(3 * size, 91));
    test::WriteText("E101.PAS", test::SampleText(size, 92));
    test::WriteText("Z.PAS", test::SampleText(size / 2, 93));
    for (int i = 0; i < 10; ++i) {
      test::WriteText("N" + std::to_string(i) + ".PAS", test::SampleText(size, 200 + static_cast<unsigned>(i)));
    }
    // Fixed time stamps: every run makes the same bytes.
    for (const auto& n : Listing()) {
      if (n != "P.KLP") SetFileDosTime(n, MakeDosDateTime(0x211E, 0x4C86));
    }
    InitEngine();
    SetHeaderFieldsHook([](EntryHeader& h) {
      h.author.Set("TESTER");
      h.attribute = 0;
    });
  }
  Bytes packet_;
};

struct Scenario {
  const char* name;
  std::function<uint16_t()> run;  // answers the rewrite's status
};

const Scenario kScenarios[] = {
    {"add", [] {
       (void)OpenPacket("P.KLP");  // the rewrite reads the packet again by its name
       FileMaskList m;
       AddMask("A.PAS", m);
       AddMask("E101.PAS", m);
       AddMask("Z.PAS", m);
       return AddFiles(m);
     }},
    {"delete by mask", [] {
       (void)OpenPacket("P.KLP");  // the rewrite reads the packet again by its name
       FileMaskList m;
       AddMask("E10?.PAS", m);
       return DeleteEntries(m);
     }},
    {"delete by position", [] {
       (void)OpenPacket("P.KLP");  // the rewrite reads the packet again by its name
       return DeleteEntriesAt({2, 5});
     }},
    {"freshen", [] {
       (void)OpenPacket("P.KLP");  // the rewrite reads the packet again by its name
       return FreshenEntries();
     }},
};

TEST_F(RewriteFaultTest, EveryCallFailingInTurnLeavesThePacketAsItWas) {
  const std::set<DosOp> faultable = {DosOp::Open,  DosOp::Create, DosOp::Read,   DosOp::Write,
                                     DosOp::Seek,  DosOp::Truncate, DosOp::Flush, DosOp::Close,
                                     DosOp::Rename, DosOp::Delete, DosOp::Link};
  for (const Scenario& sc : kScenarios) {
    SCOPED_TRACE(sc.name);
    Arrange(6, 3000);
    const Bytes before = test::ReadBytes("P.KLP");
    const auto listing_before = Listing();
    // A clean run: how many calls, and what the packet becomes.
    int calls = 0;
    SetFaultHook([&](DosOp op, const std::string&) -> uint16_t {
      if (faultable.count(op)) ++calls;
      return 0;
    });
    ASSERT_EQ(sc.run(), 0);
    SetFaultHook(nullptr);
    const Bytes after = test::ReadBytes("P.KLP");
    const auto listing_after = Listing();
    ASSERT_NE(after, before);
    ASSERT_EQ(test::ParsePacket(after).error, "");

    std::map<DosOp, int> failed_ops;
    for (int k = 1; k <= calls; ++k) {
      Arrange(6, 3000);
      int n = 0;
      DosOp failed = DosOp::Find;
      SetFaultHook([&](DosOp op, const std::string&) -> uint16_t {
        if (!faultable.count(op) || ++n != k) return 0;
        failed = op;
        return op == DosOp::Write ? kDosDiskFull : op == DosOp::Read ? kDosGeneralFailure : kDosAccessDenied;
      });
      const uint16_t st = sc.run();
      SetFaultHook(nullptr);
      const Bytes now = test::ReadBytes("P.KLP");
      if (st != 0) {
        ++failed_ops[failed];
        EXPECT_EQ(now, before) << "call " << k << " (" << DosOpName(failed) << ") status " << st;
        EXPECT_EQ(Listing(), listing_before) << "call " << k << " (" << DosOpName(failed) << ")";
      } else {
        // A fault the rewrite could get round (a hard link refused, a close
        // of the old file): the packet is the new one, whole.
        EXPECT_EQ(now, after) << "call " << k << " (" << DosOpName(failed) << ")";
        EXPECT_EQ(Listing(), listing_after) << "call " << k << " (" << DosOpName(failed) << ")";
      }
    }
    for (DosOp op : {DosOp::Write, DosOp::Rename, DosOp::Flush, DosOp::Delete, DosOp::Create, DosOp::Read}) {
      EXPECT_GT(failed_ops[op], 0) << "no failure of " << DosOpName(op);
    }
  }
}

TEST_F(RewriteFaultTest, KilledAtRandomMomentsThePacketIsOldOrNew) {
  Arrange(40, 40000);
  auto run = [] {
    EXPECT_EQ(OpenPacket("P.KLP"), 0);
    FileMaskList m;
    AddMask("N?.PAS", m);
    AddMask("A.PAS", m);
    AddMask("E101.PAS", m);
    EXPECT_EQ(AddFiles(m), 0);
  };
  const Bytes before = test::ReadBytes("P.KLP");
  const auto t0 = std::chrono::steady_clock::now();
  run();
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  ASSERT_EQ(EngineStatus(), 0);
  const Bytes after = test::ReadBytes("P.KLP");
  ASSERT_EQ(test::ParsePacket(after).error, "");
  ASSERT_NE(after, before);

  std::mt19937 rng(12345);
  std::uniform_int_distribution<long> delay(0, took.count() * 5 / 2 + 200);
  int old_seen = 0, new_seen = 0, leftovers = 0;
  for (int i = 0; i < 120; ++i) {
    Arrange(40, 40000);
    ASSERT_EQ(test::ReadBytes("P.KLP"), before);
    const long wait_us = delay(rng);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      run();
      ::_exit(EngineStatus() == 0 ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(wait_us));
    ::kill(pid, SIGKILL);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    if (test::Exists("P.)1(") || test::Exists("P.)2(")) ++leftovers;
    // The next open recovers whatever the kill left behind.
    EXPECT_EQ(OpenPacket("P.KLP"), 0);
    ClosePacket();
    const Bytes now = test::ReadBytes("P.KLP");
    if (now == before) {
      ++old_seen;
    } else {
      EXPECT_EQ(now, after) << "killed after " << wait_us << " us";
      ++new_seen;
    }
  }
  // Kills fell before, during and after the rewrite.
  EXPECT_GT(old_seen, 0);
  EXPECT_GT(new_seen, 0);
  EXPECT_GT(leftovers, 0);
  RecordProperty("old", old_seen);
  RecordProperty("new", new_seen);
  std::printf("killed rewrites: %d old, %d new, %d with rewrite files left (rewrite takes %ld us)\n", old_seen,
              new_seen, leftovers, static_cast<long>(took.count()));
}

}  // namespace
}  // namespace kelp
