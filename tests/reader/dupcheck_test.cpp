/*
 * Tests the duplicate check from the bottom up: the name one line declares, one source against one
 * message, then a walk over packets. ReadDupSource turns a source into declared names and lines.
 * CompareMessage counts the names a message holds and compares lines only if more than half are
 * found, leaving verdict and counts in a DupState. RunDuplicateCheck does this packet by packet
 * until a dupe, or until its stop callback ends the walk.
 */
#include "reader/core/dupcheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/entries.h"
#include "engine/packet.h"
#include "engine/policy.h"
#include "engine/rewrite.h"
#include "reader_fixture.h"

namespace kelp {
namespace {

using test::ReaderTest;

// The keyword must come first on the line, blanks aside, so neither a comment holding "procedure"
// nor the identifier ProcedureCount declares anything. The name ends before ";", "(", ":" or a
// blank and comes back in upper case.
TEST(DupDeclarations, TheNameOfEachKindOfLine) {
  struct Case {
    const char* line;
    bool declares;
    const char* name;
  } cases[] = {
      {"procedure Show;", true, "SHOW"},
      {"  function Max(A, B: Integer): Integer;", true, "MAX"},
      {"unit StrUtil;", true, "STRUTIL"},
      {"program Demo (input, output);", true, "DEMO"},
      {"function Count: Word;", true, "COUNT"},
      {"  { this procedure is fine }", false, ""},
      {"var ProcedureCount: Integer;", false, ""},
      {"begin", false, ""},
  };
  for (const Case& c : cases) {
    std::string name;
    EXPECT_EQ(DeclaredName(c.line, name), c.declares) << c.line;
    if (c.declares) EXPECT_EQ(name, c.name) << c.line;
  }
}

class DupCheck : public ReaderTest {
 protected:
  // Message numbers follow the order of `texts`, from 1: texts[1] is message 2. A failed ASSERT
  // leaves only this helper, so the calling test runs on.
  void Packet(const std::string& name, const std::vector<std::string>& texts) {
    InitEngine();
    FileMaskList files;
    InitMaskList(files);
    for (size_t i = 0; i < texts.size(); ++i) {
      std::string f = "m" + std::to_string(i) + ".pas";
      test::WriteText(f, texts[i]);
      AddName(f, files);
    }
    std::string n = name;
    bool created = false;
    ASSERT_EQ(OpenPacketForChange(n, true, created), 0);
    ASSERT_EQ(AddFiles(files), 0);
    InitEngine();
    for (size_t i = 0; i < texts.size(); ++i) DeleteFile("m" + std::to_string(i) + ".pas");
  }
  DupSource Source(const std::string& text) {
    test::WriteText("SRC.PAS", text);
    DupSource s;
    EXPECT_EQ(ReadDupSource("SRC.PAS", s), 0);
    return s;
  }
};

// Four names on seven lines. Only Delta's line ends in a lone LF; were that no line end, the count
// would be six.
const char* kFour =
    "unit Alpha;\r\ninterface\r\nprocedure Bravo;\r\nfunction Charlie(X: Integer): Integer;\r\n"
    "procedure Delta;\nimplementation\r\nend.\r\n";

TEST_F(DupCheck, HitsMakeCheckAndLinesMakeDupe) {
  DupSource src = Source(kFour);
  EXPECT_EQ(src.names, (std::vector<std::string>{"ALPHA", "BRAVO", "CHARLIE", "DELTA"}));
  EXPECT_EQ(src.lines.size(), 7u);  // a lone LF ends a line too
  // One state serves all three calls, and its message, packet and totals describe the latest
  // comparison.
  DupState st;
  EXPECT_FALSE(CompareMessage(src, "uses alpha, bravo;", "A.KLP", 3, st));
  EXPECT_EQ(st.verdict, Verdict::Check);  // 2 of 4 names: more than 4 div 4
  EXPECT_EQ(st.total, 0);                 // but not more than 4 div 2: no line comparison
  EXPECT_EQ(st.message, 3u);
  EXPECT_FALSE(CompareMessage(src, "alpha bravo charlie", "A.KLP", 4, st));
  EXPECT_EQ(st.total, 7);  // 3 hits start the line comparison
  EXPECT_EQ(st.verdict, Verdict::Check);
  std::vector<uint8_t> attrs;
  std::vector<std::string> texts;
  EXPECT_TRUE(CompareMessage(src, kFour, "B.KLP", 9, st, [&](uint8_t a, const std::string& t) {
    attrs.push_back(a);
    texts.push_back(t);
  }));
  // The four name traces come first, so index 5 is the second source line, in upper case.
  EXPECT_NE(texts[5].find("% INTERFACE "), std::string::npos) << texts[5];  // the line as compared
  EXPECT_EQ(st.verdict, Verdict::Dupe);
  EXPECT_EQ(st.packet, "B.KLP");
  EXPECT_EQ(attrs.back(), kTraceDupe);
  EXPECT_EQ(std::count(attrs.begin(), attrs.end(), kTraceName), 4);
  EXPECT_EQ(DupTraceLine(src, st, "", 76).substr(0, 50), "SRC.PAS      in B.KLP        0009 04/04 07/07 100%");
}

TEST_F(DupCheck, WalkStopsAtTheDupeAndPassesOverFaqPackets) {
  DupSource src = Source(kFour);
  // This packet holds the very source, so a dupe reported in MISC.KLP shows that its messages were
  // not compared, though on_packet still names it.
  Packet("FAQ.KLP", {kFour});
  Packet("MISC.KLP", {"program other;", kFour, "unit alpha;"});
  test::WriteText("BAD.KLP", "no packet");
  std::vector<std::string> seen, damaged;
  DupCallbacks cb;
  cb.on_packet = [&](const std::string& p, int, int, uint32_t) { seen.push_back(NamePart(p)); };
  cb.on_damaged = [&](const std::string& p, uint16_t) { damaged.push_back(NamePart(p)); };
  DupOutcome out = RunDuplicateCheck(src, {"BAD.KLP", "FAQ.KLP", "MISC.KLP"}, cb);
  EXPECT_EQ(out.state.verdict, Verdict::Dupe);
  EXPECT_EQ(out.state.packet, "MISC.KLP");
  EXPECT_EQ(out.state.message, 2u);
  EXPECT_EQ(seen, (std::vector<std::string>{"FAQ.KLP", "MISC.KLP"}));
  EXPECT_EQ(damaged, std::vector<std::string>{"BAD.KLP"});
  EXPECT_TRUE(DupSkippedPacket("/x/grepkelp.klp"));
  // In the message list's order: by date, equal dates in reverse packet
  // order, the third message is met first.
  Packet("TWICE.KLP", {kFour, "program other;", kFour});
  EXPECT_EQ(RunDuplicateCheck(src, {"TWICE.KLP"}, {}, kOrderPacket).state.message, 1u);
  EXPECT_EQ(RunDuplicateCheck(src, {"TWICE.KLP"}, {}, kOrderDate).state.message, 3u);
  // MISC.KLP holds a dupe at message 2, so the verdict Nothing shows that the walk ended before
  // reaching it.
  cb.stop = [] { return true; };
  out = RunDuplicateCheck(src, {"MISC.KLP"}, cb);
  EXPECT_TRUE(out.stopped);
  EXPECT_EQ(out.state.verdict, Verdict::Nothing);
}

// A keyword alone on its line declares an empty name, which is found in
// no message.
TEST_F(DupCheck, AnEmptyNameIsFoundNowhere) {
  DupSource src = Source("procedure\r\n  Show;\r\nunit Alpha;\r\n");
  EXPECT_EQ(src.names, (std::vector<std::string>{"", "ALPHA"}));
  DupState st;
  EXPECT_FALSE(CompareMessage(src, "nothing of the kind", "A.KLP", 1, st));
  // A plain substring search finds an empty string everywhere. That would make 1 hit of 2 names,
  // more than 2 div 4 = 0, and turn every message into a Check.
  EXPECT_EQ(st.hits, 0);
  EXPECT_EQ(st.verdict, Verdict::Nothing);
}

TEST_F(DupCheck, SourceWithoutDeclarationsHasNoNames) {
  // Source expects status 0, so a file without declarations is no read error, unlike the missing
  // file below.
  EXPECT_TRUE(Source("begin\r\n  writeln('hello');\r\nend.\r\n").names.empty());
  DupSource s;
  EXPECT_NE(ReadDupSource("NEVER-WRITTEN.PAS", s), 0);
}

}  // namespace
}  // namespace kelp
