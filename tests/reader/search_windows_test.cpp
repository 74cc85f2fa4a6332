/*
 * Runs the grep window and the duplicate check on a scripted terminal against small packets that
 * the engine itself builds in the scratch directory. Keys and screen checks are queued before a
 * window is called, so an Esc typed ahead stops a run at a known entry. The tests then open the
 * packet a grep answers with, or read the verdict and the place that the duplicate check returns.
 */
#include "reader/edit/search_windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/dos.h"
#include "engine/policy.h"
#include "engine/rewrite.h"
#include "reader/core/message_index.h"
#include "reader_fixture.h"
#include "screen/script_backend.h"

namespace kelp {
namespace {

class SearchWindows : public test::ReaderTest {
 protected:
  void SetUp() override {
    test::ReaderTest::SetUp();
    ResetReader();
  }
  void TearDown() override {
    ResetReader();
    test::ReaderTest::TearDown();
  }
  // Adds one entry per pair, in order, so the first pair becomes message 1. A failed ASSERT leaves
  // just this helper; the test that called it goes on.
  void Packet(const std::string& name, const std::vector<std::pair<std::string, std::string>>& subject_text) {
    int i = 0;
    for (const auto& [subject, text] : subject_text) {
      InitEngine();
      std::string f = "m" + std::to_string(i++) + ".pas";
      test::WriteText(f, text);
      // OpenPacketForChange takes a string it may change, hence the copy of the const name.
      std::string n = name;
      bool created = false;
      ASSERT_EQ(OpenPacketForChange(n, true, created), 0);
      // The hook refers to the subject of the current round, so it is set anew before each
      // AddFile.
      SetHeaderFieldsHook([&](EntryHeader& h) { h.subject.Set(subject); });
      ASSERT_EQ(AddFile(f), 0);
      DeleteFile(f);
    }
    InitEngine();
  }
};

TEST_F(SearchWindows, GrepShowsItsProgressAndAnswersTheResultPacket) {
  MakeDir("lib");
  Packet("lib/A.KLP", {{"Quick sort", "program q;"}, {"Mouse", "unit m;"}});
  Packet("lib/B.KLP", {{"Heap sort", "unit h;"}});
  // A file with the packet extension but other contents must not end the search: the two hits in
  // its neighbours are still expected.
  test::WriteText("lib/BAD.KLP", "not a packet");
  ScriptBackend term;
  Screen screen(term);
  std::string result = RunGrepWindow(screen, Reader(), "lib", "sort");
  EXPECT_EQ(NamePart(result), "GREPKELP.KLP");
  MessageIndex ix;
  ASSERT_EQ(ix.Open(result, kSortNumber), 0);
  // "Quick sort" from one packet and "Heap sort" from the other; "Mouse" is left out.
  EXPECT_EQ(ix.Count(), 2);
  EXPECT_EQ(ix.trailer().title.Str(), "KELP FILES MATCHING : SORT");
  ix.Close();
  // Nothing found, or a failure: said once each, and no result.
  auto said = [&](const std::string& text) {
    term.Then([&screen, text] {
      std::string all;
      for (int r = 1; r <= 25; ++r) all += screen.RowText(r);
      EXPECT_NE(all.find(text), std::string::npos) << text << "\n" << all;
      // The other message must be absent, so a failure cannot pass for an empty result or the
      // reverse.
      EXPECT_EQ(all.find(text == "ERROR" ? "No KELP entry" : "ERROR"), std::string::npos) << all;
    });
    term.Key(kKeyEnter);
  };
  said(" No KELP entry found for nothing of the kind ");
  EXPECT_EQ(RunGrepWindow(screen, Reader(), "lib", "nothing of the kind"), "");
  EXPECT_FALSE(FileExists("lib/GREPKELP.KLP"));
  // Refuses just the creation of the result packet; the packets being searched still open
  // normally.
  SetFaultHook([](DosOp op, const std::string& path) -> uint16_t {
    return op == DosOp::Create && path.find("GREPKELP") != std::string::npos ? kDosAccessDenied : 0;
  });
  said("ERROR");
  EXPECT_EQ(RunGrepWindow(screen, Reader(), "lib", "sort"), "");
  SetFaultHook(nullptr);
  EXPECT_EQ(term.starved(), 0);
}

TEST_F(SearchWindows, EscStopsTheGrepAndKeepsTheHits) {
  MakeDir("lib");
  Packet("lib/A.KLP", {{"sort one", "a"}, {"sort two", "b"}, {"sort three", "c"}});
  ScriptBackend term;
  Screen screen(term);
  term.Key(kKeyEsc);  // typed ahead: the run stops after the first entry
  std::string result = RunGrepWindow(screen, Reader(), "lib", "sort");
  MessageIndex ix;
  ASSERT_EQ(ix.Open(result, kSortNumber), 0);
  EXPECT_EQ(ix.Count(), 1);
  ix.Close();
  // Only the next key counts: another key there is taken, and the Esc
  // behind it stops the run one entry later.
  term.Type("x");
  term.Key(kKeyEsc);
  result = RunGrepWindow(screen, Reader(), "lib", "sort");
  ASSERT_EQ(ix.Open(result, kSortNumber), 0);
  // The result is built anew: adding to the earlier packet would have given 1 + 2 = 3 entries.
  EXPECT_EQ(ix.Count(), 2);
}

TEST_F(SearchWindows, DuplicateWindowFindsTheDupeAndPutsTheTraceRowBack) {
  const char* src = "unit Alpha;\r\nprocedure Bravo;\r\nfunction Charlie: Integer;\r\nbegin end.\r\n";
  Packet("MISC.KLP", {{"other", "program z;"}, {"copy", src}});
  Packet("FAQ.KLP", {{"faq", src}});
  test::WriteText("SRC.PAS", src);
  DupSource source;
  ASSERT_EQ(ReadDupSource("SRC.PAS", source), 0);
  ScriptBackend term;
  Screen screen(term);
  screen.Put(24, 1, "bottom row", 0x07);
  term.Type("x");  // a key typed ahead is taken: it ends no walk
  DupRun run = RunDuplicateWindow(screen, Reader(), source, "*.KLP");
  EXPECT_TRUE(run.ran);
  EXPECT_FALSE(run.stopped);
  // The same text is in both packets; the answer names the second entry of MISC.KLP, not the copy
  // in FAQ.KLP.
  EXPECT_EQ(run.state.verdict, Verdict::Dupe);
  EXPECT_EQ(run.state.packet, "MISC.KLP");
  EXPECT_EQ(run.state.message, 2u);
  EXPECT_EQ(screen.TextAt(24, 1, 10), "bottom row");
  EXPECT_EQ(MatchingPackets("NOPE.KLP").size(), 0u);
  // The mask is matched without regard to case.
  EXPECT_EQ(MatchingPackets("*.klp").size(), 2u);
  term.Key(kKeyEsc);  // Esc stops the check, and it says so
  run = RunDuplicateWindow(screen, Reader(), source, "*.KLP");
  EXPECT_TRUE(run.stopped);
  // The check ends before it reaches a verdict, although the duplicate is still there.
  EXPECT_EQ(run.state.verdict, Verdict::Nothing);
}

}  // namespace
}  // namespace kelp
