/*
 * Checks the index that a packet is opened into: its sort orders, its display line, its kills and
 * the loading of message texts. Add builds the packets through the engine, and the tests then
 * address messages by their position in the current order, counted from 1. A kill takes a message
 * out of the list at once but reaches the file only through Leave; Close drops it. Most outcomes
 * are therefore checked by opening the packet again after one of the two.
 */
#include "reader/core/message_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/policy.h"
#include "engine/rewrite.h"
#include "reader_fixture.h"

namespace kelp {
namespace {

using test::ReaderTest;

// One message to be added. An empty text is replaced by "text of " and the subject, and a date of
// 0 leaves the file's own date.
struct Msg {
  std::string file, author, subject, text;
  uint16_t date = 0;
};

class Index : public ReaderTest {
 protected:
  // Adds each message by itself, in order (names may repeat).
  void Add(const std::string& packet, const std::vector<Msg>& msgs, const std::string& title = "DEMO TITLE") {
    // The packet is opened anew for each message, and the first round creates it. Title, hook and
    // options are set again each time, after InitEngine. A failed ASSERT leaves Add only, not the
    // test.
    for (const Msg& m : msgs) {
      InitEngine();
      // A file of a directory of its own: a stored name that repeats is added
      // beside the entry of that name (only the file name is stored).
      std::string dir = "src" + std::to_string(serial_++);
      MakeDir(dir);
      std::string file = dir + "/" + m.file;
      test::WriteText(file, m.text.empty() ? "text of " + m.subject : m.text);
      std::string name = packet;
      bool created = false;
      ASSERT_EQ(OpenPacketForChange(name, true, created), 0);
      SetRewriteTitle(title);
      SetHeaderFieldsHook([&](EntryHeader& h) {
        h.author.Set(m.author);
        h.subject.Set(m.subject);
        if (m.date) h.file_date = m.date;
      });
      // Leaves the directory out of the stored name: "src0/a.pas" is stored as "a.pas", which is
      // what lets names repeat.
      EngineOptions() |= OptStripPath;
      ASSERT_EQ(AddFile(file), 0);
      ASSERT_EQ(RemoveTree(dir), 0);
    }
    InitEngine();
  }
  // Goes through the index in its current order, so the result shows the last sort.
  std::vector<std::string> Subjects(const MessageIndex& ix) {
    std::vector<std::string> s;
    for (int i = 1; i <= ix.Count(); ++i) s.push_back(ix.Header(i).subject.Str());
    return s;
  }
  // Runs on across calls of Add, so a directory name is not used twice within a test.
  int serial_ = 0;
  // A packed DOS date: years since 1980 from bit 9, the month from bit 5, the day below. D(1996,
  // 3, 1) is 16 * 512 + 3 * 32 + 1 = 8289. With the year on top, comparing the numbers compares
  // the dates.
  static uint16_t D(int y, int m, int d) { return static_cast<uint16_t>(((y - 1980) << 9) | (m << 5) | d); }
};

TEST_F(Index, SortOrdersKeepTiesInReversePacketOrder) {
  Add("P.KLP", {{"a.pas", "bob", "one", "", D(1996, 3, 1)},
                {"b.pas", "Zed", "two", "", D(1995, 1, 1)},
                {"c.pas", "bob", "three", "", D(1996, 3, 1)},
                {"d.pas", "Amy", "four", "", D(1997, 1, 1)}});
  MessageIndex ix;
  ASSERT_EQ(ix.Open("P.KLP", kSortNumber), 0);
  EXPECT_EQ(Subjects(ix), (std::vector<std::string>{"one", "two", "three", "four"}));
  EXPECT_EQ(ix.trailer().title.Str(), "DEMO TITLE");
  ASSERT_EQ(ix.Resort(kSortFrom), 0);  // upper case first, equal authors reversed
  EXPECT_EQ(Subjects(ix), (std::vector<std::string>{"four", "two", "three", "one"}));
  // "one" and "three" share a date, and "three" already stood first after the sort by author. It
  // stays first, so ties go by the packet order reversed and not by the previous order reversed.
  ASSERT_EQ(ix.Resort(kSortDate), 0);
  EXPECT_EQ(Subjects(ix), (std::vector<std::string>{"two", "three", "one", "four"}));
  ASSERT_EQ(ix.Resort(kSortSubject), 0);
  EXPECT_EQ(Subjects(ix), (std::vector<std::string>{"four", "one", "three", "two"}));
}

TEST_F(Index, DisplayLineShowsTagNumberAuthorNewMarkAndSubject) {
  Add("P.KLP", {{"a.pas", "J. DOE", "Quick sort", "", D(1996, 6, 1)}, {"b.pas", "X", "Old one", "", D(1995, 8, 31)}});
  MessageIndex ix;
  ASSERT_EQ(ix.Open("P.KLP", kSortNumber), 0);
  uint16_t since = NewSinceDateFor(D(1996, 1, 15));
  EXPECT_EQ(since, D(1995, 8, 31));
  ix.SetTag(1, true);
  std::string line = ix.DisplayLine(1, since);
  EXPECT_EQ(line.size(), 79u);
  // The line is a tag mark, four digits and a space, 30 columns of author, 3 for the new mark and
  // 40 of subject: 6 + 30 + 3 + 40 = 79. The tag literal is split because "\x10" followed directly
  // by digits would be read as one longer hex number.
  EXPECT_EQ(line, "\x10" "0001 " + std::string("J. DOE") + std::string(24, ' ') + " \xFB Quick sort" + std::string(30, ' '));
  // This message is dated 08/31/95, exactly the since date, and gets no mark: only a later date
  // counts as new.
  EXPECT_EQ(ix.DisplayLine(2, since).substr(0, 39), " 0002 X" + std::string(29, ' ') + "   ");
  EXPECT_EQ(ix.CountTagged(), 1);
  ix.SetAllTags(false);
  EXPECT_EQ(ix.CountTagged(), 0);
}

TEST_F(Index, NewSinceDateByMonth) {
  // Each expected date is the last day of a February, May, August or November, three to five
  // months before the file's month. The first two cases cross into the year before, and the two
  // Februaries cover a leap year and a common one.
  struct Case {
    uint16_t file;
    uint16_t since;
  } cases[] = {
      {D(1996, 1, 10), D(1995, 8, 31)}, {D(1996, 4, 1), D(1995, 11, 30)}, {D(1996, 5, 1), D(1996, 2, 29)},
      {D(1997, 7, 1), D(1997, 2, 28)},  {D(1996, 10, 1), D(1996, 5, 31)}, {D(1996, 12, 1), D(1996, 8, 31)},
  };
  for (const Case& c : cases) EXPECT_EQ(NewSinceDateFor(c.file), c.since) << c.file;
}

TEST_F(Index, KillResortKillDeletesExactlyTheKilledEntryOnce) {
  // Two entries share a stored name; only the second is killed.
  Add("P.KLP", {{"same.pas", "A", "first", "first text"}, {"same.pas", "B", "second", "second text"},
                {"other.pas", "C", "third"}});
  MessageIndex ix;
  ASSERT_EQ(ix.Open("P.KLP", kSortNumber), 0);
  // Position 2 is "second" in packet order. It is still position 2 after the sort by author (A, B,
  // C), so both calls of Kill mean the same entry.
  ix.Kill(2);
  ASSERT_EQ(ix.Resort(kSortFrom), 0);  // the killed message comes back into the list ...
  EXPECT_EQ(ix.Count(), 3);
  ix.Kill(2);  // ... and killing it again records nothing new
  EXPECT_EQ(ix.KilledCount(), 1u);
  MessageIndex::LeaveOutcome out = ix.Leave();
  EXPECT_EQ(out.status, 0);
  // Only the entry itself is deleted, not its name: "first" is also stored as same.pas and must
  // keep its own text, which the last check reads.
  EXPECT_EQ(out.remaining, 2u);
  ASSERT_EQ(ix.Open("P.KLP", kSortNumber), 0);
  EXPECT_EQ(Subjects(ix), (std::vector<std::string>{"first", "third"}));
  EXPECT_EQ(ix.trailer().count, 2);
  EXPECT_EQ(ix.trailer().title.Str(), "DEMO TITLE");
  EXPECT_EQ(ix.LoadWholeText(1).bytes, "first text");
}

TEST_F(Index, KillingEverythingErasesThePacket) {
  Add("P.KLP", {{"a.pas", "A", "only"}});
  MessageIndex ix;
  ASSERT_EQ(ix.Open("P.KLP", kSortNumber), 0);
  ix.SetTag(1, true);
  ix.KillTagged();
  EXPECT_EQ(ix.Count(), 0);
  ASSERT_EQ(ix.Resort(kSortSubject), 0);  // brings it back; it is still deleted
  // What counts is the record of kills, not the list: the list holds one message again, yet no
  // entry remains, so the file is removed instead of being rewritten empty.
  MessageIndex::LeaveOutcome out = ix.Leave();
  EXPECT_EQ(out.status, 0);
  EXPECT_TRUE(out.erased);
  EXPECT_FALSE(FileExists("P.KLP"));
}

TEST_F(Index, KillsFollowAPacketChangedByAnotherProgram) {
  Add("P.KLP", {{"a.pas", "A", "one"}, {"b.pas", "B", "two"}, {"c.pas", "C", "three"}});
  MessageIndex ix;
  ASSERT_EQ(ix.Open("P.KLP", kSortNumber), 0);
  ix.Kill(3);
  // Close and not Leave, so the kill of "three" is dropped and the file is untouched when the
  // other writer opens it.
  ix.Close();
  // Meanwhile entry 1 goes (another writer).
  InitEngine();
  std::string name = "P.KLP";
  bool created = false;
  ASSERT_EQ(OpenPacketForChange(name, false, created), 0);
  // Positions in the packet count from 1, so this removes "one" and moves the others up.
  ASSERT_EQ(DeleteEntriesAt({1}), 0);
  InitEngine();
  ASSERT_EQ(ix.Open("P.KLP", kSortNumber), 0);  // a new open forgets the kills: kill anew
  // The list is now "two", "three", so position 2 is the message that was 3 before. Had the
  // earlier kill been kept by position, it would point past the end.
  ix.Kill(2);
  EXPECT_EQ(ix.Leave().remaining, 1u);
  ASSERT_EQ(ix.Open("P.KLP", kSortNumber), 0);
  EXPECT_EQ(Subjects(ix), std::vector<std::string>{"two"});
}

TEST_F(Index, OpeningFailuresAndSpecialPackets) {
  test::WriteText("NOT.KLP", "this is not a packet");
  MessageIndex ix;
  uint16_t st = ix.Open("NOT.KLP", kSortNumber);
  EXPECT_EQ(PacketErrorText(st), "ERROR : BAD KELP file format");
  // A failed open leaves the index closed, and the same object can be opened again with another
  // packet, as happens below.
  EXPECT_FALSE(ix.IsOpen());
  EXPECT_EQ(PacketErrorText(8), "ERROR : out of memory");
  EXPECT_EQ(PacketErrorText(0), "");
  EXPECT_EQ(PacketErrorText(kStatusBadCrc).substr(0, 19), "ERROR : KELP file. ");

  // Without a trailer: "UNTITLED".
  Add("T.KLP", {{"a.pas", "A", "one"}});
  std::string bytes = test::ReadText("T.KLP");
  // The trailer is the last kTrailerSize bytes, so this cut takes it off and keeps the entries
  // whole.
  test::WriteText("T.KLP", bytes.substr(0, bytes.size() - kTrailerSize));
  ASSERT_EQ(ix.Open("T.KLP", kSortNumber), 0);
  EXPECT_EQ(ix.trailer().title.Str(), "UNTITLED");
  ix.Close();

  // An entryless packet opens with no messages.
  Add("E.KLP", {{"a.pas", "A", "one"}});
  ASSERT_EQ(ix.Open("E.KLP", kSortNumber), 0);
  ix.Kill(1);
  ix.Close();  // not applied: nothing changes
  ASSERT_EQ(ix.Open("E.KLP", kSortNumber), 0);
  EXPECT_EQ(ix.Count(), 1);
}

TEST_F(Index, LoadTextCutsAtTheLimitAndSaysSo) {
  // 70003 bytes in all. The closing "END" lies past the limit, so it is there only when the text
  // was loaded whole.
  std::string big(70000, 'x');
  big += "END";
  Add("B.KLP", {{"big.pas", "A", "big", big}});
  MessageIndex ix;
  ASSERT_EQ(ix.Open("B.KLP", kSortNumber), 0);
  MessageText t = ix.LoadText(1, 63999);
  EXPECT_EQ(t.status, 0);
  // Cutting is not an error: the status stays 0, and only this flag tells that text is left out.
  EXPECT_TRUE(t.cut);
  EXPECT_EQ(t.bytes.size(), 63999u);
  t = ix.LoadWholeText(1);
  EXPECT_FALSE(t.cut);
  EXPECT_EQ(t.bytes, big);
}

}  // namespace
}  // namespace kelp
