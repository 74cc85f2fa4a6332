/*
 * Checks text search over packets at three levels: typed text prepared into a pattern, a pattern
 * matched against the header text of one entry, and whole runs that copy the hits into a result
 * packet. MakePacket builds the input packets through the engine, RunGrep searches them, and
 * Subjects or a reopened packet shows what arrived. The engine, its hooks and the clock are shared
 * by the whole process, so helpers call InitEngine before and after their work and tests that pin
 * the clock release it again.
 */
#include "reader/core/grep.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/dates.h"
#include "engine/entries.h"
#include "engine/packet.h"
#include "engine/rewrite.h"
#include "reader_fixture.h"

namespace kelp {
namespace {

using test::ReaderTest;

// One entry to be made: its file name, header fields and text. A date of 0 leaves the file date
// that the engine found.
struct Snippet {
  std::string file, subject, author, keywords, text;
  uint16_t date = 0;
};

// A packet made by the engine, one entry per snippet (files in name order).
void MakePacket(const std::string& name, const std::vector<Snippet>& snippets, const std::string& title = "T") {
  InitEngine();
  FileMaskList files;
  InitMaskList(files);
  for (const Snippet& s : snippets) {
    test::WriteText(s.file, s.text);
    AddName(s.file, files);
  }
  // The engine adds files in name order, so the hook finds the snippet by stored name and not by
  // position. The comparison ignores case, and with two snippets of one name the later one would
  // win. The hook refers to this function's arguments, so it must not be called after the return.
  SetHeaderFieldsHook([&](EntryHeader& h) {
    for (const Snippet& s : snippets) {
      if (!EqualsNoCase(h.StoredName(), s.file)) continue;
      h.subject.Set(s.subject);
      h.author.Set(s.author);
      h.keywords.Set(s.keywords);
      h.packet_name.Set(name);
      if (s.date) h.file_date = s.date;
    }
  });
  EXPECT_EQ(CreatePacket(name), 0);
  // A failed ASSERT returns from this helper only; the calling test goes on without a finished
  // packet.
  ASSERT_EQ(AddFiles(files), 0) << name;
  for (const Snippet& s : snippets) DeleteFile(s.file);
  EXPECT_EQ(OpenPacket(name), 0);
  // The trailer is written last, with the packet opened again after the entries are in. Its count
  // is taken from the snippets, so it is true only if each of them became an entry.
  PacketTrailer t;
  t.title.Set(title);
  EXPECT_EQ(WriteTrailer(t, static_cast<uint32_t>(snippets.size())), 0);
  ClosePacket();
  InitEngine();
}

// Reads the subjects back in the order of the entry list. An empty mask list selects every entry.
// The strings are copied out before DisposeEntryList releases the nodes they come from.
std::vector<std::string> Subjects(const std::string& packet) {
  InitEngine();
  EXPECT_EQ(OpenPacket(packet), 0);
  EntryList list;
  InitEntryList(list);
  FileMaskList all;
  InitMaskList(all);
  EXPECT_EQ(BuildEntryList(list, all), 0);
  std::vector<std::string> out;
  for (EntryNode* n = list.head; n; n = n->next) out.push_back(n->header.subject.Str());
  DisposeEntryList(list);
  ClosePacket();
  return out;
}

TEST(GrepPatternTest, PreparesWordsDatesAndTheDisplay) {
  // Two-digit years are resolved against the clock, so the results below hold only while it is
  // pinned to 1996.
  SetClock([] { return DateTimeRec{1996, 12, 22, 10, 0, 0}; });
  struct Case {
    const char* text;
    const char* pattern;
    const char* display;
    bool date_only, full_text;
  } cases[] = {
      {"crc;sort", "CRC|SORT", "CRC|SORT", false, false},
      {"05/31/96", "", "05/31/96", true, false},
      {"~mouse", "MOUSE", "MOUSE", false, true},
      {"  crc | 05/31/96 ", "CRC", "CRC > 05/31/96", false, false},
      {"crc|1/1/90|05/31/96", "CRC", "CRC > 05/31/96", false, false},  // a later date replaces an earlier
      {"word1 & (word2 | word3)", "WORD1 & (WORD2 | WORD3)", "WORD1 & (WORD2 | WORD3)", false, false},
  };
  // A ";" becomes "|", letters become upper case, a date leaves the pattern and goes to the
  // display only, and a leading "~" is dropped and sets full_text. "crc;sort" thus gives
  // "CRC|SORT" in both, while a lone date leaves an empty pattern and sets date_only.
  for (const Case& c : cases) {
    GrepPattern p = PrepareGrepPattern(c.text);
    EXPECT_EQ(p.pattern, c.pattern) << c.text;
    EXPECT_EQ(p.display, c.display) << c.text;
    EXPECT_EQ(p.date_only, c.date_only) << c.text;
    EXPECT_EQ(p.full_text, c.full_text) << c.text;
  }
  uint16_t d = 0;
  // Without its separators the text is "12595", five digits; a leading zero makes it "012595",
  // month 01, day 25, year 95.
  ASSERT_TRUE(GrepDate("12/5/95", &d));  // separators go first: 1/25/95
  EXPECT_EQ(d, PackDate("012595"));
  EXPECT_EQ(d >> 9, 1995 - 1980);  // the nearest year, not 2095
  // 2004 is a leap year and 2001 is not, so the day is checked against the month and year and not
  // just against 31.
  EXPECT_TRUE(GrepDate("02/29/04"));
  EXPECT_FALSE(GrepDate("02/29/01"));
  EXPECT_FALSE(GrepDate("13/01/96"));
  EXPECT_FALSE(GrepDate("hello"));
  SetClock({});
}

TEST(GrepMatchTest, SubstringsAndExpressions) {
  // Four header fields with a zero byte between them. The zero bytes are added as one-character
  // strings because a literal converted to std::string would end at the first of them.
  std::string header = "CRT.KLP" + std::string(1, '\0') + "Fast screen writes" + std::string(1, '\0') +
                       "J. Doe" + std::string(1, '\0') + "SCREEN,VIDEO";
  struct Case {
    const char* pattern;
    bool match;
  } cases[] = {
      {"screen w", true},
      {"SCREEN WRITES", true},
      {"mouse", false},
      {"screen&video", true},
      {"screen&mouse", false},
      {"mouse|video", true},
      {"fast & (mouse | doe)", true},   // each run with the spaces next to it
      {"fast & (mouse | joe)", false},
      {"(mouse)|(video)", true},         // begins with "(" and ends with ")", yet two groups
      {"(mouse)|(cat)", false},
      {"()", false},
      {")(", false},
      {"(&video)", false},
      {"video|", false},
      {"((video|cat", true},             // missing ")" are added
      {"video))&(fast", false},          // left unreduced: invalid
      {"doescreen", false},              // never across two fields
      {"doe screen", false},
  };
  // In "fast & (mouse | doe)" the run "fast " is found in "Fast screen" and " doe" in "J. Doe", so
  // both sides hold; with "joe" the right side fails and so does the whole.
  for (const Case& c : cases) EXPECT_EQ(MatchPattern(header, c.pattern), c.match) << c.pattern;
}

class GrepRun : public ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    SetClock([] { return DateTimeRec{1996, 12, 22, 10, 0, 0}; });
  }
  void TearDown() override {
    SetClock({});
    ReaderTest::TearDown();
  }
};

TEST_F(GrepRun, CollectsHitsUnchangedIntoATitledResultPacket) {
  // The two dates lie on either side of 12/31/95, which the date search further down relies on.
  uint16_t old_date = PackDate("010195"), new_date = PackDate("070196");
  MakePacket("CRT.KLP", {{"a.pas", "Fast screen writes", "J. DOE", "SCREEN", "program a; begin end.", old_date},
                         {"b.pas", "Cursor shape", "A. SMITH", "CURSOR", "unit b; { the mouse pointer }", new_date}});
  MakePacket("MISC.KLP", {{"c.pas", "Sorting records", "J. DOE", "SORT", "procedure c; begin end;", new_date}});
  PacketTrailer t;  // a packet without entries is passed over
  t.signature.Set(kTrailerSignature);
  // One zero byte for the end marker, then the trailer. The string is built with an explicit
  // length because the data holds zero bytes.
  uint8_t entryless[1 + kTrailerSize] = {0};
  EncodeTrailer(t, entryless + 1);
  test::WriteText("EMPTY.KLP", std::string(reinterpret_cast<char*>(entryless), sizeof entryless));
  test::WriteText("BAD.KLP", "not a packet at all, just text");

  GrepRequest rq;
  rq.packets = GrepPackets(".");
  // The listing goes by file and does not look inside: BAD.KLP is counted here and found damaged
  // only when it is searched.
  EXPECT_EQ(rq.packets.size(), 4u);
  rq.pattern = PrepareGrepPattern("doe");
  rq.into = "GREPKELP.KLP";
  std::vector<std::string> damaged;
  GrepCallbacks cb;
  cb.on_damaged = [&](const std::string& p, uint16_t) { damaged.push_back(NamePart(p)); };
  GrepOutcome out = RunGrep(rq, cb);
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.hits, 2u);
  // A damaged packet is reported and passed over without failing the run. The list is compared
  // after the first run only, since later runs with the same callbacks add to it again.
  EXPECT_EQ(damaged, std::vector<std::string>{"BAD.KLP"});
  EXPECT_EQ(Subjects("GREPKELP.KLP"), (std::vector<std::string>{"Fast screen writes", "Sorting records"}));
  InitEngine();
  EXPECT_EQ(OpenPacket("GREPKELP.KLP"), 0);
  EXPECT_EQ(ReadTrailer(t), 0);
  ClosePacket();
  EXPECT_EQ(t.title.Str(), "KELP FILES MATCHING : DOE");
  EXPECT_EQ(t.count, 2);
  EXPECT_EQ(GrepPackets(".").size(), 4u);  // the result packet is never searched

  // Full text finds the text of an entry whose header does not match.
  rq.pattern = PrepareGrepPattern("~mouse");
  // "mouse" stands only in the text of b.pas. The result packet has the same name as before, and
  // its two old hits are replaced, not added to.
  out = RunGrep(rq, cb);
  EXPECT_EQ(out.hits, 1u);
  EXPECT_EQ(Subjects("GREPKELP.KLP"), std::vector<std::string>{"Cursor shape"});

  // A date alone: every entry dated later.
  rq.pattern = PrepareGrepPattern("12/31/95");
  out = RunGrep(rq, cb);
  // b.pas and c.pas are dated 07/01/96; a.pas, from 01/01/95, is left out.
  EXPECT_EQ(out.hits, 2u);
  EXPECT_EQ(out.title, "KELP FILES AFTER : 12/31/95");

  // No hit: no result packet, and the old one is gone.
  rq.pattern = PrepareGrepPattern("nothing like this");
  out = RunGrep(rq, cb);
  EXPECT_EQ(out.hits, 0u);
  EXPECT_FALSE(FileExists("GREPKELP.KLP"));
}

TEST_F(GrepRun, StoppingKeepsTheHitsSoFar) {
  MakePacket("A.KLP", {{"1.pas", "one", "X", "", "1"}, {"2.pas", "two", "X", "", "2"}, {"3.pas", "three", "X", "", "3"}});
  GrepRequest rq;
  rq.packets = {"A.KLP"};
  rq.pattern = PrepareGrepPattern("x");
  rq.into = "GREPKELP.KLP";
  int asked = 0;
  GrepCallbacks cb;
  // The second question is answered with yes, and two hits are kept: the entry in hand is still
  // taken, the third is not.
  cb.stop = [&] { return ++asked == 2; };
  GrepOutcome out = RunGrep(rq, cb);
  EXPECT_TRUE(out.stopped);
  EXPECT_EQ(out.hits, 2u);
  EXPECT_EQ(Subjects("GREPKELP.KLP").size(), 2u);
  // The stop callback is emptied so that only the limit can end this run early.
  rq.limit = 1;
  cb.stop = {};
  out = RunGrep(rq, cb);
  EXPECT_EQ(out.hits, 1u);
}

// A text past 64000 bytes is searched whole, and a hit larger than the copy
// block (1 MiB) arrives unchanged.
TEST_F(GrepRun, LargeEntriesAreSearchedWholeAndCopiedInBlocks) {
  std::string big;
  // 3 << 19 is 1.5 MiB, more than one copy block. 7919 and 100003 have no common factor, so the
  // numbers do not repeat within the roughly 79,000 lines, and a lost or swapped block would show
  // in the comparison below.
  for (int i = 0; big.size() < (3u << 19); ++i) big += "line " + std::to_string(i * 7919 % 100003) + " of text\r\n";
  big += "the needle at the end\r\n";
  MakePacket("BIG.KLP", {{"small.pas", "small", "X", "", "nothing here"}, {"big.pas", "big", "X", "", big}});
  GrepRequest rq;
  rq.packets = {"BIG.KLP"};
  // The word stands in the last line only, so a search that ended at 64000 bytes would give no
  // hit.
  rq.pattern = PrepareGrepPattern("~NEEDLE");
  rq.into = "GREPKELP.KLP";
  GrepOutcome out = RunGrep(rq, {});
  ASSERT_EQ(out.status, 0);
  EXPECT_EQ(out.hits, 1u);
  InitEngine();
  EXPECT_EQ(OpenPacket("GREPKELP.KLP"), 0);
  EntryList list;
  InitEntryList(list);
  FileMaskList all;
  InitMaskList(all);
  EXPECT_EQ(BuildEntryList(list, all), 0);
  ASSERT_EQ(list.count, 1u);
  std::string text;
  // The sink receives the extracted text in place of a file. It appends, so the text may come in
  // several pieces.
  SetMemorySink([&](const uint8_t* b, size_t n) { text.append(reinterpret_cast<const char*>(b), n); });
  EXPECT_EQ(ExtractEntry(*list.head, ""), 0);
  EXPECT_EQ(text, big);
  DisposeEntryList(list);
  ClosePacket();
}

}  // namespace
}  // namespace kelp
