#include "reader/edit/edit_window.h"

#include <gtest/gtest.h>

#include <string>

#include "common/dates.h"
#include "common/dos.h"
#include "engine/packet.h"
#include "reader/core/message_index.h"
#include "reader/core/snippet_file.h"
#include "reader_fixture.h"
#include "screen/lineedit.h"
#include "screen/script_backend.h"

namespace kelp {
namespace {

class EditWindowTest : public test::ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    ResetReader();
    Listing() = ListingState();
    ClearNamedHistories();
    SetClock([] { return DateTimeRec{1996, 8, 5, 10, 30, 0}; });
    MakeDir("src");
    MakeDir("lib");
    Reader().packet_dir = dir_ + "/lib/";
    Reader().text_buffer.assign(64000, 0);
  }
  void TearDown() override {
    SetClock({});
    ResetReader();
    Listing() = ListingState();
    ReaderTest::TearDown();
  }
};

// Every row of the screen, one after another.
std::string AllRows(const Screen& screen) {
  std::string all;
  for (int r = 1; r <= 25; ++r) all += screen.RowText(r);
  return all;
}

// The last row that holds `text`, or "".
std::string RowWith(const Screen& screen, const std::string& text) {
  std::string row;
  for (int r = 1; r <= 25; ++r)
    if (screen.RowText(r).find(text) != std::string::npos) row = screen.RowText(r);
  return row;
}

TEST_F(EditWindowTest, SavingFilesTheTextAndWritesTheHeaderLinesIntoTheSource) {
  test::WriteText("src/A.PAS", "{ first line }\r\n{KELP=MISC.KLP,j. doe,,}\r\nprogram a;\r\nend.\r\n");
  test::WriteText("src/B.PAS", "unit b;\r\n");
  ScriptBackend term;
  Screen screen(term);
  SelectWindow select(screen, Reader(), Listing());
  select.List(dir_ + "/src/");
  select.SetCurrentIndex(2);  // ".", "..", A.PAS
  term.Then([&] {
    EXPECT_EQ(screen.TextAt(3, 2, 14), "From : J. DOE ");
    EXPECT_EQ(screen.TextAt(4, 2, 13), "Subj : A.PAS ");
    EXPECT_EQ(screen.TextAt(8, 2, 14), "{ first line }");
    EXPECT_EQ(screen.TextAt(9, 2, 10), "program a;");  // the header line is out of the text
  });
  term.Keys({kKeyAltS, kKeyEnter, kKeyEnter, kKeyEnter});  // the form as it stands
  term.Then([&] {
    const std::string all = AllRows(screen);
    EXPECT_NE(all.find("Write KELP Packets"), std::string::npos);
  });
  term.Keys({kKeyCtrlY});
  term.Type("lib/MISC.KLP");
  term.Keys({kKeyEnter});
  term.Type("MISCELLANY");
  term.Keys({kKeyEnter});
  term.Then([&] { EXPECT_EQ(screen.TextAt(8, 2, 7), "unit b;"); });  // on to the next file
  // B.PAS has no header line: its save offers the packet entered last.
  term.Keys({kKeyAltS, kKeyEnter, kKeyEnter, kKeyEnter});
  term.Then([&] {
    const std::string prompt = RowWith(screen, "Filename :");
    EXPECT_NE(prompt.find(" lib/MISC.KLP "), std::string::npos) << prompt;
  });
  // The browse prompt takes the target from the file (none): the save
  // then offers the packet directory.
  term.Keys({kKeyEsc, kKeyAltF, kKeyEsc, kKeyAltS, kKeyEnter, kKeyEnter, kKeyEnter});
  term.Then([&] {
    const std::string prompt = RowWith(screen, "Filename :");
    EXPECT_NE(prompt.find("/lib/*.KLP "), std::string::npos) << prompt;
  });
  term.Keys({kKeyEsc, kKeyEsc});
  RunEditWindow(select, Reader(), dir_ + "/src/A.PAS");
  EXPECT_EQ(test::ReadText("src/A.PAS"),
            "{KELP=MISC.KLP,J. DOE,A.PAS,PAS}\r\n\r\n{ Updated MISC.KLP on August 5, 1996 }\r\n\r\n"
            "{ first line }\r\nprogram a;\r\nend.\r\n\x1A");
  MessageIndex ix;
  ASSERT_EQ(ix.Open("lib/MISC.KLP", kSortNumber), 0);
  ASSERT_EQ(ix.Count(), 1);
  EXPECT_EQ(ix.Header(1).StoredName(), "0001.PAS");
  EXPECT_EQ(ix.trailer().title.Str(), "MISCELLANY");
  EXPECT_EQ(ix.LoadWholeText(1).bytes, "{ first line }\r\nprogram a;\r\nend.\r\n\x1A");
  ix.Close();
  EXPECT_EQ(select.Current()->name, "B.PAS");
  EXPECT_EQ(term.starved(), 0);
}

// A bare packet name is a ".KLP" packet in the packet directory, where the
// header line written into the source points.
TEST_F(EditWindowTest, ABarePacketNameIsFiledInThePacketDirectory) {
  test::WriteText("src/A.PAS", "program a;\r\n");
  ScriptBackend term;
  Screen screen(term);
  SelectWindow select(screen, Reader(), Listing());
  select.List(dir_ + "/src/");
  select.SetCurrentIndex(2);
  test::WriteText("lib/NOTES.TXT", "notes, no packet\r\n");
  term.Keys({kKeyAltS, kKeyEnter, kKeyEnter, kKeyEnter, kKeyCtrlY});
  term.Type("notes.txt");  // a file there that is no packet: said, and asked again
  term.Keys({kKeyEnter});
  term.Then([&] {
    const std::string all = AllRows(screen);
    EXPECT_NE(all.find("NOTES.TXT: ERROR : "), std::string::npos) << all;
  });
  term.Keys({kKeyEnter, kKeyCtrlY});
  term.Type("dates");
  term.Keys({kKeyEnter});
  term.Type("DATE ROUTINES");
  term.Keys({kKeyEnter, kKeyEsc});
  RunEditWindow(select, Reader(), dir_ + "/src/A.PAS");
  EXPECT_TRUE(FileExists(dir_ + "/lib/dates.KLP"));
  EXPECT_EQ(test::ReadText("lib/NOTES.TXT"), "notes, no packet\r\n");
  EXPECT_FALSE(FileExists("dates.LZH"));
  EXPECT_EQ(test::ReadText("src/A.PAS").rfind("{KELP=dates.KLP,", 0), 0u) << test::ReadText("src/A.PAS");
  MessageIndex ix;
  ASSERT_EQ(ix.Open(dir_ + "/lib/dates.KLP", kSortNumber), 0);
  EXPECT_EQ(ix.Count(), 1);
  ix.Close();
  EXPECT_EQ(term.starved(), 0);
}

TEST_F(EditWindowTest, F2KeepsTheHeaderLineWhereItStoodAndUnsavedEditsAreAskedFor) {
  test::WriteText("src/A.PAS", "line 1\r\n{KELP=X.KLP,A~Z,B,C}\r\nbody\r\n");
  ScriptBackend term;
  Screen screen(term);
  SelectWindow select(screen, Reader(), Listing());
  select.List(dir_ + "/src/");
  select.SetCurrentIndex(2);
  term.Then([&] { EXPECT_EQ(screen.TextAt(3, 2, 10), "From : A~Z"); });  // a "~" shown as it is
  term.Type("z");  // an edit
  term.Keys({kKeyEsc});
  term.Then([&] {
    const std::string all = AllRows(screen);
    EXPECT_NE(all.find("The text has changed"), std::string::npos);
  });
  term.Type("c");  // Cancel: back in the editor
  term.Keys({kKeyF2, kKeyEsc});  // written: no question
  RunEditWindow(select, Reader(), dir_ + "/src/A.PAS");
  EXPECT_EQ(test::ReadText("src/A.PAS"), "zline 1\r\n{KELP=X.KLP,A~Z,B,C}\r\nbody\r\n\x1A");
  EXPECT_EQ(term.starved(), 0);
}

// The buttons take clicks on their own six columns; the blank after each
// is no button.
TEST_F(EditWindowTest, ClicksOnPrevAndNextMoveBetweenTheFiles) {
  test::WriteText("src/A.PAS", "program a;\r\n");
  test::WriteText("src/B.PAS", "program b;\r\n");
  ScriptBackend term;
  Screen screen(term);
  SelectWindow select(screen, Reader(), Listing());
  select.List(dir_ + "/src/");
  select.SetCurrentIndex(2);
  for (int col : {63, 74, 56}) {
    term.Click(2, col);
    term.Then([&] { EXPECT_EQ(screen.TextAt(8, 2, 10), "program a;"); });
  }
  term.Click(2, 73);
  term.Then([&] { EXPECT_EQ(screen.TextAt(8, 2, 10), "program b;"); });
  term.Click(2, 57);
  term.Then([&] { EXPECT_EQ(screen.TextAt(8, 2, 10), "program a;"); });
  term.Keys({kKeyEsc});
  RunEditWindow(select, Reader(), dir_ + "/src/A.PAS");
  EXPECT_EQ(term.starved(), 0);
}

TEST_F(EditWindowTest, ACancelledPacketPromptMarksNothingAndStays) {
  test::WriteText("src/A.PAS", "program a;\r\n");
  ScriptBackend term;
  Screen screen(term);
  SelectWindow select(screen, Reader(), Listing());
  select.List(dir_ + "/src/");
  select.SetCurrentIndex(2);
  std::string before = select.Current()->text;
  term.Keys({kKeyAltS, kKeyEnter, kKeyEnter, kKeyEnter, kKeyEsc});
  term.Then([&] { EXPECT_EQ(screen.TextAt(8, 2, 10), "program a;"); });
  term.Keys({kKeyEsc});
  RunEditWindow(select, Reader(), dir_ + "/src/A.PAS");
  EXPECT_EQ(select.Current()->text, before);
  EXPECT_EQ(test::ReadText("src/A.PAS"), "program a;\r\n");
  EXPECT_EQ(term.starved(), 0);
}

// A file not on disk yet: the duplicate check says so and goes back to the
// editor with the text as typed; nothing is written unasked.
TEST_F(EditWindowTest, TheDuplicateCheckOfAFileNotOnDiskSaysSo) {
  ScriptBackend term;
  Screen screen(term);
  SelectWindow select(screen, Reader(), Listing());
  select.List(dir_ + "/src/");
  term.Type("unit fresh;");
  term.Keys({kKeyAltC});
  term.Then([&] {
    const std::string all = AllRows(screen);
    EXPECT_NE(all.find("NEW.PAS is not on disk yet"), std::string::npos) << all;
  });
  term.Keys({kKeyEnter});
  term.Then([&] { EXPECT_EQ(screen.TextAt(8, 2, 11), "unit fresh;"); });
  term.Keys({kKeyEsc});
  term.Type("d");
  RunEditWindow(select, Reader(), dir_ + "/src/NEW.PAS");
  EXPECT_FALSE(FileExists(dir_ + "/src/NEW.PAS"));
  EXPECT_EQ(term.starved(), 0);
}

// The text being edited survives every run of the message list: the
// duplicate check's View, browsing a packet and the grep's result.
TEST_F(EditWindowTest, TheEditedTextSurvivesTheMessageListRuns) {
  const std::string source = "program alpha;\r\nprocedure show;\r\nbegin\r\nend;\r\nbegin\r\nend.\r\n";
  test::WriteText("src/A.PAS", source);
  FiledSnippet other =
      FileSnippet(SnippetToFile{dir_ + "/lib/MISC.KLP", "MISC", "unit other;\r\nend.\r\n\x1A", "A. NOBODY", "other", ""});
  ASSERT_EQ(other.status, 0);
  FiledSnippet filed = FileSnippet(SnippetToFile{dir_ + "/lib/MISC.KLP", "MISC", source + "\x1A", "J. DOE", "alpha", ""});
  ASSERT_EQ(filed.status, 0);
  Reader().settings.sort_field = kSortNumber;
  ScriptBackend term;
  Screen screen(term);
  SelectWindow select(screen, Reader(), Listing());
  select.List(dir_ + "/src/");
  select.SetCurrentIndex(2);
  auto text_kept = [&] { EXPECT_EQ(screen.TextAt(8, 2, 18), "XYZ program alpha;"); };
  auto shown = [&](const char* what) {
    const std::string all = AllRows(screen);
    EXPECT_NE(all.find(what), std::string::npos) << what << "\n" << all;
  };
  term.Type("XYZ ");
  term.Keys({kKeyAltC, kKeyEnter});  // every packet of the directory
  term.Then([&] { shown(" DUPE "); });
  term.Type("v");
  term.Then([&] {
    shown("J. DOE");  // the message list of the match, the bar on it (the second entry)
    EXPECT_EQ(screen.AttrAt(4, 10), screen.palette().bar);
    EXPECT_NE(screen.AttrAt(3, 10), screen.palette().bar);
  });
  term.Keys({kKeyEsc});
  term.Then([&] { shown(" DUPE "); });
  term.Type("s");
  term.Then(text_kept);
  term.Keys({kKeyAltF, kKeyCtrlY});
  term.Type("lib/MISC.KLP");
  term.Keys({kKeyEnter});
  term.Then([&] { shown("J. DOE"); });
  term.Keys({kKeyEsc});
  term.Then(text_kept);
  term.Keys({kKeyAltF, kKeyCtrlY});
  term.Type("misc");  // a bare name: the packet directory's MISC.KLP
  term.Keys({kKeyEnter});
  term.Then([&] { shown("J. DOE"); });
  term.Keys({kKeyEsc});
  term.Then(text_kept);
  term.Keys({kKeyAltF, kKeyCtrlY});
  term.Type("src/A.PAS");  // a file that is no packet: said, and the editor goes on
  term.Keys({kKeyEnter});
  term.Then([&] { shown(" A.PAS: ERROR : "); });
  term.Keys({kKeyEsc});
  term.Then(text_kept);
  term.Keys({kKeyAltG, kKeyCtrlY});
  term.Type("nothing of the kind");
  term.Keys({kKeyEnter, kKeyEnter});
  term.Then([&] { shown(" No KELP entry found for nothing of the kind "); });  // said, no list
  term.Keys({kKeyEsc});
  term.Then(text_kept);
  term.Keys({kKeyAltG, kKeyCtrlY});
  term.Type("alpha");
  term.Keys({kKeyEnter, kKeyEnter});  // the search text, then the directory
  term.Then([&] { shown("J. DOE"); });  // the result packet's list
  term.Keys({kKeyEsc});
  term.Then(text_kept);
  term.Keys({kKeyEsc});
  term.Type("d");
  RunEditWindow(select, Reader(), dir_ + "/src/A.PAS");
  EXPECT_EQ(test::ReadText("src/A.PAS"), source);
  EXPECT_TRUE(FileExists(dir_ + "/lib/GREPKELP.KLP"));
  EXPECT_EQ(term.starved(), 0);
}

// A failed write of the header lines leaves the source byte for byte as it
// was, says so, and the snippet stays filed.
TEST_F(EditWindowTest, AFailedWriteOfTheHeaderLinesLeavesTheSourceAsItWas) {
  const std::string source = "{KELP=MISC.KLP,j. doe,,}\r\nprogram a;\r\nend.\r\n";
  test::WriteText("src/A.PAS", source);
  test::WriteText("src/B.PAS", "unit b;\r\n");
  SetFaultHook([](DosOp op, const std::string& path) -> uint16_t {
    return op == DosOp::Write && path.find("A.PAS") != std::string::npos ? 29 : 0;  // write fault
  });
  ScriptBackend term;
  Screen screen(term);
  SelectWindow select(screen, Reader(), Listing());
  select.List(dir_ + "/src/");
  select.SetCurrentIndex(2);
  term.Keys({kKeyAltS, kKeyEnter, kKeyEnter, kKeyEnter, kKeyCtrlY});
  term.Type("lib/NEW.KLP");
  term.Keys({kKeyEnter});
  term.Type("NEW");
  term.Keys({kKeyEnter});
  term.Then([&] {
    const std::string all = AllRows(screen);
    EXPECT_NE(all.find("Error writing"), std::string::npos) << all;
  });
  term.Keys({kKeyEnter});
  term.Then([&] {
    const std::string all = AllRows(screen);
    EXPECT_NE(all.find("The text has changed"), std::string::npos) << all;
  });
  term.Type("d");
  term.Then([&] { EXPECT_EQ(screen.TextAt(8, 2, 7), "unit b;"); });
  term.Keys({kKeyEsc});
  RunEditWindow(select, Reader(), dir_ + "/src/A.PAS");
  SetFaultHook({});
  EXPECT_EQ(test::ReadText("src/A.PAS"), source);
  EXPECT_EQ(term.starved(), 0);
  InitEngine();
  EXPECT_EQ(OpenPacket(dir_ + "/lib/NEW.KLP"), 0);
  PacketTrailer t;
  EXPECT_EQ(ReadTrailer(t), 0);
  ClosePacket();
  EXPECT_EQ(t.count, 1);
}

}  // namespace
}  // namespace kelp
