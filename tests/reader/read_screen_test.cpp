/*
 * Drives the message list and the read screen with a scripted terminal over packets built in a
 * scratch directory, and checks the helpers for names, backups and file writing directly. A screen
 * test first queues keys, typed text, resizes and checks on the backend; nothing of that runs
 * until OpenMessageList is called, which works through the script in order. A check given to Then
 * therefore sees the screen as the input before it left it. What reached the disk is checked after
 * that call returns, as moves and deletions change the packet only when the list is left. The
 * reader's settings and histories are process-wide, so the fixture resets them around each test.
 */
#include "reader/messages/read_screen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/policy.h"
#include "engine/rewrite.h"
#include "reader/messages/message_files.h"
#include "reader/select/select_window.h"
#include "reader_fixture.h"
#include "screen/lineedit.h"
#include "screen/script_backend.h"

namespace kelp {
namespace {

// One message to be packed. `name` becomes the file on disk and so the stored name; `text` is
// written as given, so line ends and any end mark must be spelled out.
struct Snip {
  std::string name, author, subject, text;
};

// The reader's state outlives a single test: a backup noted, a packet name typed or a prompt
// history left behind would change what the next test is offered. SetUp clears these after the
// base has made the directory.
class ReadScreenTest : public test::ReaderTest {
 protected:
  void SetUp() override {
    test::ReaderTest::SetUp();
    ResetReader();
    RunBackups().Clear();
    MoveCopyPacketName().clear();
    ClearNamedHistories();
    MakeDir(Path("out"));
    // The directory is put directly before the suggested name, so it must end in a slash.
    Reader().extract_dir = Path("out") + "/";
    Reader().packet_dir = dir_ + "/";
  }
  void TearDown() override {
    ResetReader();
    test::ReaderTest::TearDown();
  }
  // Adds the snippets to a packet, one rewrite each, dated 1996-05-31 13:07.
  void Make(const std::string& packet, const std::vector<Snip>& snips) {
    // Each snippet gets a staging directory of its own, d0, d1 and so on, removed once it is
    // packed. Two snippets may thus share a file name, as the kill test needs.
    int i = 0;
    for (const Snip& s : snips) {
      InitEngine();
      std::string dir = "d" + std::to_string(i++);
      MakeDir(dir);
      test::WriteText(dir + "/" + s.name, s.text);
      // A DOS date holds the years since 1980 from bit 9, the month from bit 5 and the day below:
      // 16, 5 and 31 give 8192 + 160 + 31 = 8383. The time holds the hour from bit 11 and the
      // minute from bit 5: 13 and 7 give 26624 + 224 = 26848, with seconds 0. A fixed date keeps
      // the golden screen stable and lets a test tell a moved entry that is dated anew.
      SetFileDosTime(dir + "/" + s.name, MakeDosDateTime((16 << 9) | (5 << 5) | 31, (13 << 11) | (7 << 5)));
      std::string name = packet;
      bool created = false;
      // A failed ASSERT returns from Make only; the calling test goes on with the packet as far as
      // it was built.
      ASSERT_EQ(OpenPacketForChange(name, true, created), 0);
      SetRewriteTitle("READ TEST");
      // The hook refers to the snippet of this pass, so it must not be used after the caller's
      // list is gone. It is set again for each rewrite.
      SetHeaderFieldsHook([&](EntryHeader& h) {
        h.author.Set(s.author);
        h.subject.Set(s.subject);
        h.keywords.Set("KEY,WORDS");
        h.packet_name.Set("P.KLP");
      });
      // The file is added as d0/A.PAS but is to be stored as A.PAS, the name the extraction tests
      // expect.
      EngineOptions() |= OptStripPath;
      ASSERT_EQ(AddFile(dir + "/" + s.name), 0);
      RemoveTree(dir);
    }
    // The engine is started afresh so that the title, hook and option of the last rewrite are not
    // carried into the reader.
    InitEngine();
  }
  // Plain copies of one message's header fields and text, usable after the index they came from is
  // gone.
  struct Entry {
    std::string name, author, subject, text;
    uint32_t crc32;
    uint16_t date;
  };
  // Reads a packet back from disk in number order. Messages count from 1, the returned vector from
  // 0. A packet that cannot be opened gives an empty vector, the same as one without messages. The
  // text is loaded whole, not cut to the buffer as on the read screen.
  std::vector<Entry> Entries(const std::string& packet) {
    MessageIndex ix;
    std::vector<Entry> out;
    if (ix.Open(packet, kSortNumber) != 0) return out;
    for (int i = 1; i <= ix.Count(); ++i) {
      const EntryHeader& h = ix.Header(i);
      out.push_back({h.StoredName(), h.author.Str(), h.subject.Str(), ix.LoadWholeText(i).bytes, h.snippet_crc32,
                     h.file_date});
    }
    return out;
  }
  // Opens the list on the packet and reads message `n` (Enter on it).
  void ReadMessage(ScriptBackend& term, int n) {
    // The list starts on its first message, so message n takes n - 1 Downs: 1 queues just Enter, 2
    // queues Down and Enter. The keys are only queued here.
    for (int i = 1; i < n; ++i) term.Keys({kKeyDown});
    term.Keys({kKeyEnter});
  }
  // Rows count from 1 and both ends are included.
  static std::string Dump(const Screen& s, int from, int to) {
    std::string out;
    for (int r = from; r <= to; ++r) out += s.RowText(r) + "\n";
    return out;
  }
  // KELP_UPDATE_GOLDEN=1 writes the golden file anew from what is shown.
  static std::string Golden(const std::string& name, const std::string& shown) {
    std::string path = std::string(KELP_SOURCE_DIR) + "/tests/reader/golden/" + name;
    // The temporary stream is closed at the end of this statement, so the read below sees the
    // complete file. Only the variable's presence counts, not its value, and with it set the
    // comparison is of the text with itself. A missing golden file reads as empty and fails the
    // comparison.
    if (std::getenv("KELP_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << shown;
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

// The unit line comes second, so a suggestion must look past the first line. The text ends in CR
// LF and has no end mark, which matters when it is appended to itself.
const std::string kUnitText = "{ a unit }\r\nunit Datetool;\r\ninterface\r\nend.\r\n";

// The field holds ten characters. 9999999999 just fits; one more byte needs eleven digits, so it
// is divided by 1024 to exactly 9765625K. The largest value is still too wide in G (17179869183G,
// twelve characters) and so goes on to T, rounded down to 16777215T.
TEST(MemoryFieldTest, BytesWhileTheyFitElseUnitsNeverCut) {
  EXPECT_EQ(MemoryFieldText(0), "0");
  EXPECT_EQ(MemoryFieldText(9999999999ull), "9999999999");
  EXPECT_EQ(MemoryFieldText(10000000000ull), "9765625K");
  EXPECT_EQ(MemoryFieldText(~0ull), "16777215T");
}

// The first line that yields a usable name wins, in any letter case, and the name is put in upper
// case with the given extension. A line with a blank before the ";", an empty name or a forbidden
// character is passed over, not fatal to the search. With no line left the stored name is used
// with its own extension.
TEST(ExtractNameTest, SuggestionsFromUnitAndProgramLines) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"{ dates }\r\nunit Datetool;\r\ninterface\r\n", "x/DATETOOL.PAS"},
      {"unit Datetool ;\r\n", "x/STORED.PAS"},                     // a blank before the ";": passed over
      {"Unit Datetool ;\r\nPROGRAM Hello;\r\n", "x/HELLO.PAS"},     // the next qualifying line
      {"program VeryLongName; { more }\n", "x/VERYLONG.PAS"},       // the first 8 characters
      {"unit a.b;\r\nunit c(d);\r\nunit ok;\r\n", "x/OK.PAS"},      // forbidden characters
      {"community service;\r\n", "x/STORED.PAS"},
      {"unit ;\r\n", "x/STORED.PAS"},
  };
  for (const Case& c : cases) EXPECT_EQ(SuggestExtractName(c.text, "x/", "STORED.PAS", "PAS"), c.want) << c.text;
  // Only the last part of a stored name is used, so the suggestion stays in x/ whatever
  // directories the packet names.
  EXPECT_EQ(SuggestExtractName("nothing", "x/", "../../etc/passwd", "PAS"), "x/passwd");
}

// The ledger remembers which backups this run has made. The first overwrite takes .BAK; when that
// name is already the run's own, the next goes to .B01, then .B02, so no state from before the run
// is lost.
TEST_F(ReadScreenTest, WritingKeepsEveryBackupOfTheRunAndAppendsInPlaceOfTheEndMark) {
  BackupLedger ledger;
  test::WriteText("A.PAS", "first\x1A");
  ASSERT_TRUE(WriteMessageFile(Path("A.PAS"), "second\x1A", WriteMode::Overwrite, ledger).ok());
  EXPECT_EQ(test::ReadText("A.PAS"), "second\x1A");
  EXPECT_EQ(test::ReadText("A.BAK"), "first\x1A");
  ASSERT_TRUE(WriteMessageFile(Path("A.PAS"), "third\x1A", WriteMode::Overwrite, ledger).ok());
  EXPECT_EQ(test::ReadText("A.BAK"), "first\x1A");  // the run's first backup stays
  EXPECT_EQ(test::ReadText("A.B01"), "second\x1A");
  test::WriteText("A.TXT", "other");
  // Backups are named by the base name alone, so A.TXT shares the series of A.PAS. A.BAK and A.B01
  // are taken by then, which leaves A.B02.
  WriteOutcome w = WriteMessageFile(Path("A.TXT"), "x", WriteMode::Overwrite, ledger);
  EXPECT_EQ(w.backup, Path("A.B02"));
  EXPECT_EQ(test::ReadText("A.B02"), "other");
  // An old backup of an earlier run is replaced, as a fresh ledger shows.
  BackupLedger next_run;
  ASSERT_TRUE(WriteMessageFile(Path("A.PAS"), "fourth", WriteMode::Overwrite, next_run).ok());
  EXPECT_EQ(test::ReadText("A.BAK"), "third\x1A");

  test::WriteText("B.PAS", "one\x1A");
  // The old end mark gives way to CR LF and the new text brings its own mark, so just one remains,
  // at the end. Without a mark, as in C.PAS below, CR LF is added after the last byte.
  ASSERT_TRUE(WriteMessageFile(Path("B.PAS"), "two\x1A", WriteMode::Append, ledger).ok());
  EXPECT_EQ(test::ReadText("B.PAS"), "one\r\ntwo\x1A");
  test::WriteText("C.PAS", "no mark;");  // its last byte stays
  ASSERT_TRUE(WriteMessageFile(Path("C.PAS"), "more", WriteMode::Append, ledger).ok());
  EXPECT_EQ(test::ReadText("C.PAS"), "no mark;\r\nmore");
}

// Each of the three steps of a write is made to fail in both modes. Whichever it is, the outcome
// must carry a message and the old contents must still be there.
TEST_F(ReadScreenTest, AFailedWriteIsToldAndLeavesTheFileAsItWas) {
  BackupLedger ledger;
  test::WriteText("A.PAS", "precious");
  for (DosOp failing : {DosOp::Create, DosOp::Write, DosOp::Rename}) {
    // A non-zero result makes the operation fail with that code, 0 lets it through. The path test
    // limits the fault to operations on A.PAS.
    SetFaultHook([failing](DosOp op, const std::string& path) -> uint16_t {
      return op == failing && path.find("A.PAS") != std::string::npos ? 29 : 0;
    });
    for (WriteMode mode : {WriteMode::Overwrite, WriteMode::Append}) {
      WriteOutcome w = WriteMessageFile(Path("A.PAS"), "new text", mode, ledger);
      EXPECT_FALSE(w.ok()) << DosOpName(failing);
      EXPECT_NE(w.message.find("ERROR writing A.PAS"), std::string::npos) << w.message;
      // The hook is lifted while the test reads the file itself, then set again for the Append
      // pass.
      SetFaultHook({});
      EXPECT_EQ(test::ReadText("A.PAS"), "precious") << DosOpName(failing);
      SetFaultHook([failing](DosOp op, const std::string& path) -> uint16_t {
        return op == failing && path.find("A.PAS") != std::string::npos ? 29 : 0;
      });
    }
  }
  SetFaultHook({});
  // After six failed writes no half-made new file may be left in the directory.
  std::vector<std::string> names;
  ListDirectory(dir_, names);
  for (const std::string& n : names) EXPECT_EQ(n.find("kelp-new"), std::string::npos) << n;
}

TEST_F(ReadScreenTest, HeaderPanelBarsAndNumberWrapAround) {
  Make("P.KLP", {{"A.PAS", "Zed", "first", kUnitText}, {"B.PAS", "amy", "second", "two\r\n"},
                 {"C.PAS", "B~b", "th~ird", "three\r\n"}});
  ScriptBackend term;
  Screen screen(term);
  ReadMessage(term, 1);
  term.Then([&] {
    std::string dump = Dump(screen, 1, 25);
    // The free memory changes from run to run.
    size_t at = dump.find("Memory : ");
    // "Memory : " is nine characters long, so the value starts at `at` + 9. Ten characters replace
    // ten, which keeps the row's width and matches the golden file.
    ASSERT_NE(at, std::string::npos);
    dump.replace(at + 9, 10, "##########");
    EXPECT_EQ(dump, Golden("read_screen.txt", dump));
  });
  term.Keys({kKeyBackspace});  // previous of the first: the last
  term.Then([&] {
    EXPECT_EQ(screen.TextAt(2, 50, 15), "Number : 3 of 3");
    EXPECT_EQ(screen.TextAt(3, 2, 10), "From : B~b");  // a "~" of the entry is shown as it is
    EXPECT_EQ(screen.TextAt(4, 2, 13), "Subj : th~ird");
  });
  term.Keys({kKeyTab});  // next of the last: the first
  term.Then([&] { EXPECT_EQ(screen.TextAt(2, 50, 15), "Number : 1 of 3"); });
  term.Type("m");
  term.Then([&] { EXPECT_EQ(screen.TextAt(2, 28, 6), "Marked"); });
  // The two bars share the same columns: Move stands where Mark stood. A second switch, below,
  // brings Mark back.
  term.Keys({kKeyBarSwitch});
  term.Then([&] {
    EXPECT_EQ(screen.TextAt(23, 26, 6), " Move ");
    EXPECT_EQ(screen.TextAt(23, 53, 8), " Header ");
  });
  term.Keys({kKeyBarSwitch, kKeyClipboard});
  term.Then([&] {
    EXPECT_EQ(screen.TextAt(23, 26, 6), " Mark ");
    // rfind with position 0 tests for a prefix. ESC ]52;c; is the terminal sequence that sets the
    // clipboard.
    EXPECT_EQ(term.control_text().rfind("\x1b]52;c;", 0), 0u);
    // Skips the seven characters of that opening, already checked above, and looks for the encoded
    // text itself.
    EXPECT_NE(term.control_text().find(ClipboardSequence(kUnitText).substr(7)), std::string::npos);
  });
  // The first Esc leaves the read screen, the second the list; without both OpenMessageList would
  // still be waiting for input.
  term.Keys({kKeyEsc, kKeyEsc});
  OpenMessageList(screen, Reader(), "P.KLP");
  EXPECT_EQ(term.starved(), 0);
}

// The key bar sits two rows above the bottom row: 48 of 50, 41 of 43, 23 of 25. Each resize must
// move it, in the list and in the read screen alike.
TEST_F(ReadScreenTest, TheListAndTheReadScreenFollowTheTerminalIntoAndOutOfTallRows) {
  Make("P.KLP", {{"A.PAS", "Zed", "first", kUnitText}});
  ScriptBackend term(50, 80);
  Screen screen(term);
  ASSERT_TRUE(screen.SetTallMode(true));
  term.Then([&] { EXPECT_NE(screen.RowText(48).find("F4-DoTags"), std::string::npos); });
  // The screen takes fixed heights, not the terminal's own: 45 lines give 43 rows, 50 give 50, and
  // 24 still give 25.
  term.ResizeTo(45, 80);  // 43 rows now
  term.Then([&] {
    EXPECT_EQ(screen.Rows(), 43);
    EXPECT_NE(screen.RowText(41).find("F4-DoTags"), std::string::npos);
  });
  term.Keys({kKeyEnter});
  term.Then([&] { EXPECT_NE(screen.RowText(41).find("Extract"), std::string::npos); });
  term.ResizeTo(50, 80);
  term.Then([&] {
    EXPECT_EQ(screen.Rows(), 50);
    EXPECT_NE(screen.RowText(48).find("Extract"), std::string::npos);
    EXPECT_NE(screen.RowText(6).find("Line:"), std::string::npos);
    EXPECT_NE(screen.RowText(46).find("\xE2\x95\x9D"), std::string::npos);  // the text panel's frame
  });
  term.ResizeTo(24, 80);
  term.Then([&] {
    EXPECT_EQ(screen.Rows(), 25);
    EXPECT_NE(screen.RowText(23).find("Extract"), std::string::npos);
  });
  term.Keys({kKeyEsc});
  term.Then([&] { EXPECT_NE(screen.RowText(23).find("F4-DoTags"), std::string::npos); });
  term.Keys({kKeyEsc});
  OpenMessageList(screen, Reader(), "P.KLP");
  EXPECT_EQ(term.starved(), 0);
}

// The same message is extracted again and again. The first time DATETOOL.PAS is new and is written
// without a question; from then on the name exists and the overwrite prompt must come first,
// answered with Esc, View and Append in turn.
TEST_F(ReadScreenTest, ExtractSuggestsTheUnitAndAsksBeforeTouchingAFile) {
  Make("P.KLP", {{"A.PAS", "Zed", "first", kUnitText}});
  ScriptBackend term;
  Screen screen(term);
  ReadMessage(term, 1);
  term.Type("e");
  term.Then([&] { EXPECT_NE(screen.RowText(23).find("Arrow Key to select extract directory"), std::string::npos); });
  term.Keys({kKeyEnter});  // DATETOOL.PAS, new
  term.Type("e");
  term.Keys({kKeyEnter});
  term.Then([&] { EXPECT_NE(Dump(screen, 10, 16).find("Overwrite"), std::string::npos) << Dump(screen, 1, 25); });
  term.Keys({kKeyEsc});  // Esc changes nothing
  term.Type("e");
  term.Keys({kKeyEnter});
  term.Type("v");  // View: the file under its real name, then nothing written
  term.Then([&] {
    EXPECT_NE(screen.RowText(1).find(" VIEW : " + Path("out/DATETOOL.PAS") + " "), std::string::npos)
        << screen.RowText(1);
  });
  term.Keys({kKeyEsc});
  term.Type("e");
  term.Keys({kKeyEnter});
  term.Type("a");  // append: the end mark becomes CR LF
  term.Type("e");
  // Ctrl-Y empties the line, so that the typed path replaces the suggestion instead of being added
  // to it.
  term.Keys({kKeyCtrlY});
  term.Type(Path("nodir") + "/X.PAS");
  term.Keys({kKeyEnter});
  term.Then([&] { EXPECT_NE(screen.RowText(12).find("NOT A VALID PATH"), std::string::npos); });
  term.Keys({kKeyEnter});
  term.Type("e");
  term.Keys({kKeyCtrlY});
  term.Type("BAD*");
  term.Keys({kKeyEnter});
  term.Then([&] { EXPECT_NE(screen.RowText(12).find("NOT A VALID FILENAME"), std::string::npos); });
  // Enter dismisses the message; the read screen is still open, so two Escs are needed to get out.
  term.Keys({kKeyEnter, kKeyEsc, kKeyEsc});
  OpenMessageList(screen, Reader(), "P.KLP");
  // The text has no end mark to replace and already ends in CR LF, so the copies meet with nothing
  // between them. The cancelled and viewed attempts must have left no trace.
  EXPECT_EQ(test::ReadText(Path("out/DATETOOL.PAS")), kUnitText + kUnitText);  // as stored, twice
  EXPECT_EQ(term.starved(), 0);
}

// The text has no line that starts with a unit, so the stored name A.PAS is suggested. Choosing a
// directory swaps the path in the prompt and keeps that name.
TEST_F(ReadScreenTest, DownInTheExtractPromptChoosesTheDirectoryInTheTree) {
  Make("P.KLP", {{"A.PAS", "Zed", "first", "no unit here\r\n"}});
  MakeDir(Path("home/SNIPS"));
  Reader().extract_dir = Path("home") + "/";
  ScriptBackend term;
  Screen screen(term);
  ReadMessage(term, 1);
  term.Type("e");
  term.Keys({kKeyDown});
  term.Then([&] { EXPECT_NE(Dump(screen, 1, 25).find("DIRS : "), std::string::npos) << Dump(screen, 1, 25); });
  term.Keys({kKeyDown, kKeyEnter});  // <ROOT>, then SNIPS
  term.Then([&] { EXPECT_NE(Dump(screen, 1, 25).find("SNIPS/A.PAS"), std::string::npos) << Dump(screen, 1, 25); });
  term.Keys({kKeyEnter, kKeyEsc, kKeyEsc});
  OpenMessageList(screen, Reader(), "P.KLP");
  EXPECT_EQ(test::ReadText(Path("home/SNIPS/A.PAS")), "no unit here\r\n");
  // The directory chosen becomes the one offered for the next extraction.
  EXPECT_EQ(Reader().extract_dir, Path("home/SNIPS") + "/");
  EXPECT_EQ(term.starved(), 0);
}

TEST_F(ReadScreenTest, ATextLargerThanTheBufferIsShownCutAndExtractedWhole) {
  std::string big;
  // Numbered lines make each part of the text different, so a lost or repeated block shows up in
  // the comparison.
  for (int i = 0; big.size() < 100000; ++i) big += "line " + std::to_string(i) + "\r\n";
  Make("P.KLP", {{"BIG.PAS", "Zed", "big", big}});
  ScriptBackend term;
  Screen screen(term);
  ReadMessage(term, 1);
  // The panel says how much is shown of how much; the extraction and the move below must not be
  // limited to those 64000 bytes.
  term.Then([&] { EXPECT_NE(screen.RowText(6).find("Cut: 64000 of " + std::to_string(big.size())), std::string::npos); });
  term.Type("e");
  term.Keys({kKeyEnter});
  term.Keys({kKeyMoveAlt, kKeyCtrlY});  // a move keeps all of it
  term.Type("T");
  // The first Enter takes the packet name, the second the title asked for a new packet. No Esc
  // follows: with its only message gone the list ends by itself.
  term.Keys({kKeyEnter, kKeyEnter});
  OpenMessageList(screen, Reader(), "P.KLP");
  EXPECT_EQ(test::ReadText(Path("out/BIG.PAS")), big);
  std::vector<Entry> moved = Entries("T.KLP");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].text, big);
  VerifyResult v;
  // Each fault reported is turned into a test failure with its own text.
  EXPECT_EQ(VerifyPacket("T.KLP", [](const VerifyFault& f) { ADD_FAILURE() << f.text; }, v), 0);
  EXPECT_EQ(v.unchecked, 0u);  // the moved entry carries the CRC-32 of its whole text
  EXPECT_FALSE(FileExists("P.KLP"));  // its only message moved: the packet erased on leaving
  EXPECT_EQ(term.starved(), 0);
}

TEST_F(ReadScreenTest, PrintSendsTheWholeTextWithItsSubjectAsTitle) {
  Make("P.KLP", {{"A.PAS", "Zed", "Printed subject", "first line\r\nsecond line\r\n"}});
  // Sends printer port 1 to a file, where the output can be read back.
  env_.Set("KELP_LPT1", Path("printer.out"));
  Reader().printer_port = 1;
  ScriptBackend term;
  Screen screen(term);
  ReadMessage(term, 1);
  term.Type("p");
  term.Keys({kKeySpace});  // ends the printer prompt's wait (and then shows the next message: this one)
  term.Keys({kKeyEsc, kKeyEsc});
  OpenMessageList(screen, Reader(), "P.KLP");
  std::string printed = test::ReadText(Path("printer.out"));
  EXPECT_NE(printed.find("Printed subject"), std::string::npos) << printed;
  EXPECT_NE(printed.find("second line"), std::string::npos) << printed;
  // The working file of the print must be gone afterwards.
  EXPECT_FALSE(FileExists("$$PRINT$$"));
}

TEST_F(ReadScreenTest, HeaderEditRewritesTheFieldsAndKeepsTheStoredCrc) {
  Make("P.KLP", {{"A.PAS", "Zed", "first", "text\r\n"}, {"B.PAS", "amy", "second", "two\r\n"}});
  // Taken before the edit. A header edit leaves the text alone, so its CRC must come through the
  // rewrite unchanged.
  const uint32_t crc = Entries("P.KLP")[0].crc32;
  ScriptBackend term;
  Screen screen(term);
  ReadMessage(term, 1);
  term.Keys({kKeyBarSwitch});
  // The button " Header " covers columns 53 to 60 of row 23, so column 55 lies within it.
  term.Click(23, 55);  // Header on the Ctrl bar
  term.Then([&] { EXPECT_NE(screen.RowText(4).find("BufCRC : "), std::string::npos); });
  term.Keys({kKeyCtrlY});
  term.Type("New Author");
  term.Keys({kKeyEnter, kKeyEnter, kKeyEnter, kKeyEsc, kKeyEsc});
  OpenMessageList(screen, Reader(), "P.KLP");
  std::vector<Entry> e = Entries("P.KLP");
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].author, "New Author");
  EXPECT_EQ(e[0].crc32, crc);
  VerifyResult v;
  EXPECT_EQ(VerifyPacket("P.KLP", [](const VerifyFault& f) { ADD_FAILURE() << f.text; }, v), 0);
  EXPECT_EQ(v.faults, 0u);
}

TEST_F(ReadScreenTest, CopyToTheOpenPacketDoesNothingAndMoveRemovesOnLeaving) {
  Make("P.KLP", {{"A.PAS", "Zed", "first", "text one\r\n"}, {"B.PAS", "amy", "second", "text two\r\n"}});
  // The name differs but the file is the same, so a comparison of paths would not notice that the
  // target is the open packet.
  ASSERT_EQ(LinkFile("P.KLP", "SAME.KLP"), 0);  // the open packet under another name
  Listing().target_packet = "/x/WRITTEN.KLP";     // the packet the edit window's save took last
  ScriptBackend term;
  Screen screen(term);
  ReadMessage(term, 2);
  term.Keys({kKeyCopyAlt});
  term.Then([&] { EXPECT_NE(screen.RowText(12).find("/x/WRITTEN.KLP"), std::string::npos) << screen.RowText(12); });
  term.Keys({kKeyCtrlY});
  // Typed without an extension; .KLP is added, as the files T.KLP and NOTES.KLP further down show
  // too.
  term.Type("SAME");
  term.Keys({kKeyEnter});                         // nothing asked, nothing copied
  term.Keys({kKeyMoveAlt});
  term.Keys({kKeyCtrlY});
  term.Type("MUCH-TOO-LONG-NAME");
  term.Keys({kKeyEnter});
  term.Then([&] { EXPECT_NE(screen.RowText(12).find("NAME TOO LONG"), std::string::npos); });
  term.Keys({kKeyEnter});
  // A file there that is no packet: said, nothing moved, the program goes on.
  test::WriteText("NOTES.KLP", "plain notes, no packet\r\n");
  term.Keys({kKeyMoveAlt, kKeyCtrlY});
  term.Type("NOTES");
  term.Keys({kKeyEnter});
  term.Then([&] { EXPECT_NE(screen.RowText(12).find("NOTES.KLP: ERROR : "), std::string::npos) << screen.RowText(12); });
  term.Keys({kKeyEnter});
  term.Then([&] {
    EXPECT_EQ(test::ReadText("NOTES.KLP"), "plain notes, no packet\r\n");
    EXPECT_NE(screen.RowText(2).find("Number : 2 of 2"), std::string::npos) << screen.RowText(2);
  });
  term.Keys({kKeyMoveAlt});
  term.Keys({kKeyCtrlY});
  term.Type("T");
  term.Keys({kKeyEnter});
  // A title is asked because T.KLP does not exist yet. The later copy into it finds TARGET offered
  // instead.
  term.Then([&] { EXPECT_NE(screen.RowText(12).find("Title :"), std::string::npos); });
  term.Type("TARGET");
  term.Keys({kKeyEnter});
  term.Then([&] {
    // Back in the list, the moved message gone from it at once.
    EXPECT_NE(screen.RowText(3).find("Zed"), std::string::npos);
    // Row 3 holds the first message and row 4 the second. The list drops the moved one at once
    // although the file still has both.
    EXPECT_EQ(screen.RowText(4).find("amy"), std::string::npos);
    EXPECT_EQ(Entries("P.KLP").size(), 2u);  // the packet changes when the list is left
  });
  // A copy into the packet that now exists: its title offered, the next name.
  term.Keys({kKeyEnter, kKeyCopyAlt, kKeyCtrlY});
  term.Type("T");
  term.Keys({kKeyEnter});
  term.Then([&] { EXPECT_NE(screen.RowText(12).find("TARGET"), std::string::npos); });
  term.Keys({kKeyEnter, kKeyEsc});
  term.Keys({kKeyEsc});
  OpenMessageList(screen, Reader(), "P.KLP");
  std::vector<Entry> src = Entries("P.KLP"), dst = Entries("T.KLP");
  ASSERT_EQ(src.size(), 1u);
  EXPECT_EQ(src[0].author, "Zed");
  ASSERT_EQ(dst.size(), 2u);
  // Entries in the target are named by their number there and keep their extension: A.PAS arrives
  // second and becomes 0002.PAS.
  EXPECT_EQ(dst[1].name, "0002.PAS");
  EXPECT_EQ(dst[1].author, "Zed");
  EXPECT_EQ(dst[0].name, "0001.PAS");
  EXPECT_EQ(dst[0].author, "amy");
  EXPECT_EQ(dst[0].subject, "second");
  EXPECT_EQ(dst[0].text, "text two\r\n");
  // Both messages were packed with the same 1996 date, so the one that stayed can stand in for the
  // moved one's old date.
  EXPECT_NE(dst[0].date, Entries("P.KLP")[0].date);  // dated now
  InitEngine();
  ASSERT_EQ(OpenExistingPacket("T.KLP"), 0);
  PacketTrailer t;
  EXPECT_EQ(ReadTrailer(t), 0);
  EXPECT_EQ(t.title.Str(), "TARGET");
  EXPECT_EQ(t.count, 2);
  InitEngine();
  EXPECT_EQ(NamePart(Listing().target_packet), "T.KLP");  // offered next by the save as well
  EXPECT_EQ(term.starved(), 0);
}

// Both entries have the same stored name, so a deletion that went by name would hit the wrong one
// or both. After the kill the list is already showing, and one Esc is enough.
TEST_F(ReadScreenTest, KillLeavesTheReadScreenAndDeletesExactlyThatEntry) {
  Make("P.KLP", {{"SAME.PAS", "Zed", "first", "one\r\n"}, {"SAME.PAS", "amy", "second", "two\r\n"}});
  ScriptBackend term;
  Screen screen(term);
  ReadMessage(term, 2);
  term.Keys({kKeyDel});
  term.Then([&] { EXPECT_NE(screen.RowText(12).find("Kill Record"), std::string::npos); });
  term.Type("y");
  term.Keys({kKeyEsc});
  OpenMessageList(screen, Reader(), "P.KLP");
  std::vector<Entry> e = Entries("P.KLP");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].author, "Zed");
}

// A.PAS and B.PAS exist beforehand, C.PAS does not. Esc at the question skips that one file and
// goes on to the next, while Esc in the path prompt drops the whole extraction. C.PAS is written
// without a question.
TEST_F(ReadScreenTest, TaggedExtractionAsksForExistingFilesAndOnlyWritesWhenTold) {
  Make("P.KLP", {{"A.PAS", "Zed", "first", "one\r\n"}, {"B.PAS", "amy", "second", "two\r\n"},
                 {"C.PAS", "Bob", "third", "three\r\n"}});
  test::WriteText(Path("out/A.PAS"), "mine");
  test::WriteText(Path("out/B.PAS"), "mine too");
  ScriptBackend term;
  Screen screen(term);
  term.Keys({kKeyAltT, kKeyF4});
  term.Type("e");
  term.Then([&] { EXPECT_NE(screen.RowText(23).find("Arrow Key to select extract directory"), std::string::npos); });
  term.Keys({kKeyEsc});  // Esc in the path prompt: the tags go, nothing is written
  term.Then([&] {
    // Column 4 of a list row holds the tag mark; a blank means untagged.
    EXPECT_EQ(screen.CharAt(3, 4), ' ');
    EXPECT_EQ(Dump(screen, 1, 25).find("SUCCESS"), std::string::npos);
  });
  term.Keys({kKeyAltT, kKeyF4});
  term.Type("e");
  term.Keys({kKeyEnter});
  term.Then([&] { EXPECT_NE(screen.RowText(12).find("A.PAS Exists"), std::string::npos); });
  term.Keys({kKeyEsc});  // skips A.PAS
  term.Type("o");        // overwrites B.PAS (a backup kept)
  term.Then([&] { EXPECT_EQ(screen.CharAt(3, 4), ' '); });  // the tags are gone
  term.Keys({kKeyEsc});
  OpenMessageList(screen, Reader(), "P.KLP");
  EXPECT_EQ(test::ReadText(Path("out/A.PAS")), "mine");
  EXPECT_EQ(test::ReadText(Path("out/B.PAS")), "two\r\n");
  EXPECT_EQ(test::ReadText(Path("out/B.BAK")), "mine too");
  EXPECT_EQ(test::ReadText(Path("out/C.PAS")), "three\r\n");
  EXPECT_EQ(term.starved(), 0);
}

// A library made from Free Pascal's sources: the units' suggestions and a
// source larger than the buffer read and extracted through the screens.
TEST_F(ReadScreenTest, FreePascalSourcesSuggestTheirUnitsAndExtractWhole) {
  const std::string objpas = "/usr/share/fpcsrc/3.2.2/rtl/objpas";
  if (!DirectoryExists(objpas + "/sysutils")) GTEST_SKIP() << "the Free Pascal sources are not installed";
  InitEngine();
  std::string name = "FPC.KLP";
  bool created = false;
  ASSERT_EQ(OpenPacketForChange(name, true, created), 0);
  SetRewriteTitle("FREE PASCAL");
  SetHeaderFieldsHook([](EntryHeader& h) {
    h.author.Set("FPC");
    // The file name serves as subject, so that the sorted list can be searched for it below.
    h.subject.Set(NamePart(h.StoredName()));
  });
  EngineOptions() |= OptStripPath;
  FileMaskList masks;
  InitMaskList(masks);
  AddMask(objpas + "/*.pp", masks);
  AddMask(objpas + "/sysutils/*.inc", masks);
  ASSERT_EQ(AddFiles(masks), 0);
  InitEngine();

  MessageIndex ix;
  ASSERT_EQ(ix.Open("FPC.KLP", kSortSubject), 0);
  ASSERT_GT(ix.Count(), 40);
  int units = 0;
  for (int i = 1; i <= ix.Count(); ++i) {
    std::string stored = ix.Header(i).StoredName();
    // The length is tested first, as size() - 3 would wrap around for a shorter name.
    if (stored.size() < 3 || stored.substr(stored.size() - 3) != ".pp") continue;
    std::string text = test::ReadText(objpas + "/" + stored);
    // The expected name is the file's, without .pp, in upper case and cut to eight characters:
    // dateutils.pp gives DATEUTIL.
    std::string unit = UpperAscii(stored.substr(0, stored.size() - 3)).substr(0, 8);
    // Counts only sources with the plain form "unit name;" at a line start, the name matching the
    // file. Others, a unit on the very first line included, are left out of the comparison.
    if (UpperAscii(text).find("\nUNIT " + UpperAscii(stored.substr(0, stored.size() - 3)) + ";") == std::string::npos)
      continue;
    ++units;
    EXPECT_EQ(SuggestExtractName(ix.LoadText(i, kTextBufferSize).bytes, "x/", stored, "PAS"), "x/" + unit + ".PAS");
  }
  // Keeps the loop from passing by having skipped every source.
  EXPECT_GE(units, 5);
  // The index is closed before the reader opens the same packet.
  ix.Close();

  const std::string big = test::ReadText(objpas + "/sysutils/sysstr.inc");
  ASSERT_GT(big.size(), kTextBufferSize);
  Reader().settings.sort_field = kSortSubject;
  ScriptBackend term;
  Screen screen(term);
  // Alt-F asks for a text to find. The first Enter starts the search, the second opens the message
  // it stopped on.
  term.Keys({kKeyAltF});
  term.Type("sysstr.inc");
  term.Keys({kKeyEnter, kKeyEnter});
  term.Then([&] {
    EXPECT_NE(screen.RowText(4).find("Subj : sysstr.inc"), std::string::npos) << screen.RowText(4);
    EXPECT_NE(screen.RowText(6).find("Cut: 64000 of " + std::to_string(big.size())), std::string::npos);
  });
  term.Type("e");
  // The suggestion is taken as it stands: the stored name, its lower case and .inc extension kept.
  term.Keys({kKeyEnter, kKeyEsc, kKeyEsc});
  OpenMessageList(screen, Reader(), "FPC.KLP");
  EXPECT_EQ(test::ReadText(Path("out/sysstr.inc")), big);
  EXPECT_EQ(term.starved(), 0);
}

}  // namespace
}  // namespace kelp
