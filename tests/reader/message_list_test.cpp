/*
 * Drives the message list with a script instead of a terminal. Each test queues keys and checks in
 * order, and nothing of the queue runs until OpenMessageList, which draws the list, takes the keys
 * and returns after the last Esc. A check therefore sees the screen as the keys before it left it,
 * and whatever it refers to must live until that call returns. Changes to the packet are checked
 * afterwards, from the file.
 */
#include "reader/messages/message_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/policy.h"
#include "engine/rewrite.h"
#include "reader_fixture.h"
#include "screen/script_backend.h"
#include "tests/support/packet_bytes.h"

namespace kelp {
namespace {

// The state behind Reader(), such as the chosen sort field, outlasts a test, so it is reset both
// before and after each one.
class MessageListTest : public test::ReaderTest {
 protected:
  void SetUp() override {
    test::ReaderTest::SetUp();
    ResetReader();
  }
  void TearDown() override {
    ResetReader();
    test::ReaderTest::TearDown();
  }
  // Adds one entry per author and subject pair. All are stored as SAME.PAS, so tagging and
  // deleting cannot succeed by going by the file name.
  void Make(const std::string& packet, const std::vector<std::pair<std::string, std::string>>& author_subject) {
    int i = 0;
    for (const auto& [author, subject] : author_subject) {
      InitEngine();
      std::string dir = "d" + std::to_string(i++);
      MakeDir(dir);
      test::WriteText(dir + "/SAME.PAS", "text " + subject);
      std::string name = packet;
      bool created = false;
      ASSERT_EQ(OpenPacketForChange(name, true, created), 0);
      SetRewriteTitle("LIST TEST");
      SetHeaderFieldsHook([&](EntryHeader& h) {
        h.author.Set(author);
        h.subject.Set(subject);
      });
      EngineOptions() |= OptStripPath;
      ASSERT_EQ(AddFile(dir + "/SAME.PAS"), 0);
      RemoveTree(dir);
    }
    InitEngine();
  }
  // Reads the packet in its own order through a separate index. A packet that does not open gives
  // an empty result, the same as one without messages.
  std::vector<std::string> Subjects(const std::string& packet) {
    MessageIndex ix;
    std::vector<std::string> s;
    if (ix.Open(packet, kSortNumber) != 0) return s;
    for (int i = 1; i <= ix.Count(); ++i) s.push_back(ix.Header(i).subject.Str());
    return s;
  }
};

TEST_F(MessageListTest, ShowsTheTitleLinesAndBarAndZapsTaggedMessagesOnLeaving) {
  Make("P.KLP", {{"Zed", "one"}, {"amy", "two"}, {"Bob", "three"}});
  ScriptBackend term;
  Screen screen(term);
  term.Then([&] {
    EXPECT_EQ(screen.TextAt(2, 13, 11), " LIST TEST ");
    EXPECT_EQ(screen.TextAt(3, 4, 10), " 0001 Zed ");
    EXPECT_EQ(screen.TextAt(6, 3, 1), "\xC8");  // three lines, then the frame
    EXPECT_EQ(screen.CharAt(1, 1), 0xB1);
    EXPECT_NE(screen.RowText(23).find("F4-DoTags"), std::string::npos);
  });
  // Tags the first and the third message. Messages start on row 3, so the third one's tag mark is
  // looked for on row 5.
  term.Keys({kKeySpace, kKeyDown, kKeyDown, kKeySpace});
  term.Then([&] { EXPECT_EQ(screen.CharAt(5, 4), 0x10); });
  term.Keys({kKeyF4});
  term.Type("z");
  term.Type("c");
  // "amy" was number 2 and is now 0001: the numbers are positions in the list, not numbers stored
  // with the messages.
  term.Then([&] { EXPECT_EQ(screen.TextAt(3, 4, 10), " 0001 amy "); });
  term.Keys({kKeyEsc});
  OpenMessageList(screen, Reader(), "P.KLP");
  // The two tagged messages are gone from the file only now, after the list was left.
  EXPECT_EQ(Subjects("P.KLP"), std::vector<std::string>{"two"});
  EXPECT_EQ(term.starved(), 0);
}

TEST_F(MessageListTest, SortWindowFindAndIncrementalSearch) {
  Make("P.KLP", {{"Zed", "one"}, {"amy", "two"}, {"Bob", "three"}, {"Bob", "four"}});
  ScriptBackend term;
  Screen screen(term);
  term.Keys({kKeyAltS});
  term.Then([&] { EXPECT_NE(screen.RowText(9).find("Select Sort Field :"), std::string::npos); });
  term.Type("f");  // upper case first; equal authors in reverse packet order
  // The order is Bob (four), Bob (three), Zed, amy on rows 3 to 6; the checks below find the bar
  // by these rows.
  term.Then([&] {
    EXPECT_EQ(screen.TextAt(3, 10, 3), "Bob");
    EXPECT_EQ(screen.TextAt(3, 43, 4), "four");
    EXPECT_EQ(screen.TextAt(5, 10, 3), "Zed");
    EXPECT_EQ(screen.TextAt(6, 10, 3), "amy");
  });
  // The letters match "Zed" without regard to case and put the bar on row 5.
  term.Type("ze");  // incremental: the line holding "ze"
  term.Then([&] { EXPECT_EQ(screen.AttrAt(5, 10), screen.palette().bar); });
  term.Keys({kKeyAltF});
  term.Type("three");
  term.Keys({kKeyEnter});
  // The bar stood on row 5 and the match is on row 4, so the search also reaches lines above the
  // bar.
  term.Then([&] { EXPECT_EQ(screen.AttrAt(4, 10), screen.palette().bar); });
  term.Keys({kKeyAltF, kKeyCtrlY, kKeyEnter});  // an empty text finds nothing
  term.Then([&] { EXPECT_EQ(screen.AttrAt(4, 10), screen.palette().bar); });
  term.Keys({kKeyEsc});
  OpenMessageList(screen, Reader(), "P.KLP");
  // The choice made in the window is stored in the reader's settings and not just in the list that
  // was left.
  EXPECT_EQ(Reader().settings.sort_field, kSortFrom);
  EXPECT_EQ(term.starved(), 0);
}

TEST_F(MessageListTest, AnEntrylessPacketSaysSoAndGoesBack) {
  Make("P.KLP", {{"A", "only"}});
  MessageIndex ix;
  ASSERT_EQ(ix.Open("P.KLP", kSortNumber), 0);
  ix.Kill(1);
  // Killing the last message removes the file, so an entryless packet cannot be got this way and
  // is put together by hand below.
  ASSERT_EQ(ix.Leave().erased, true);
  // An entryless packet: the end marker and a trailer.
  PacketTrailer t;
  t.signature.Set(kTrailerSignature);
  uint8_t bytes[1 + kTrailerSize] = {0};
  EncodeTrailer(t, bytes + 1);
  test::WriteText("E.KLP", std::string(reinterpret_cast<char*>(bytes), sizeof bytes));
  ScriptBackend term;
  Screen screen(term);
  term.Then([&] { EXPECT_NE(screen.RowText(12).find("No files in KELP file"), std::string::npos); });
  term.Keys({kKeyEnter});
  OpenMessageList(screen, Reader(), "E.KLP");
  // Looking at an entryless packet must not remove it, unlike leaving one whose messages were all
  // killed.
  EXPECT_TRUE(FileExists("E.KLP"));
  EXPECT_EQ(term.starved(), 0);
}


// Numbers past 9999 are shown whole, in the list (the line cut at the frame)
// and in the read screen's header.
TEST_F(MessageListTest, NumbersPastNineThousandNineHundredNinetyNineShowWhole) {
  // One more than 10000, so that two numbers of five digits stand next to each other at the end.
  // The packet is built in memory, since Make would open it once for each entry.
  std::vector<test::HandEntry> entries(10001);
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].name = std::to_string(i) + ".PAS";
    entries[i].text = "x";
    entries[i].subject = "a subject long enough to reach the frame of the list";
  }
  test::WriteText("MANY.KLP", test::BuildPacket(entries));
  ScriptBackend term;
  Screen screen(term);
  term.Keys({kKeyEnd});
  term.Then([&] {
    // The frame is in column 3, the empty tag place in column 4, and the number starts in column
    // 5. Its fifth digit moves the rest of the line one column to the right, which is why the
    // frame at column 80 is checked too.
    EXPECT_EQ(screen.TextAt(20, 3, 7), "\xBA 10001") << screen.RowText(20);
    EXPECT_EQ(screen.CharAt(20, 80), 0xBA) << screen.RowText(20);  // the frame stays
    EXPECT_EQ(screen.TextAt(19, 5, 5), "10000");
  });
  term.Keys({kKeyEnter});
  term.Then([&] { EXPECT_EQ(screen.TextAt(2, 50, 24), "Number : 10001 of 10001 "); });
  // The first Esc leaves the read screen, the second the list.
  term.Keys({kKeyEsc, kKeyEsc});
  OpenMessageList(screen, Reader(), "MANY.KLP");
  EXPECT_EQ(term.starved(), 0);
}

}  // namespace
}  // namespace kelp
