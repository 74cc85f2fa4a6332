// The real program, driven by piped input and in a pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/dos.h"
#include "engine/masks.h"
#include "engine/packet.h"
#include "engine/rewrite.h"
#include "kelp_program.h"

namespace kelp::test {
namespace {

// Checks a command-line packet archiver from the outside: a test writes source files into a fresh
// work directory, starts the program there, then looks at its output, its exit code and the bytes
// left on disk. Run hands over the whole input in advance, while PtyRun waits for a prompt with
// Expect before Send types the next keys. ReadPacket decodes the resulting packet, so stored
// fields are compared as well as messages. The work directory and the program's temporary
// directory are siblings under root_, and TearDown fails a test whose runs left something in the
// latter.
class KelpRun : public ::testing::Test {
 protected:
  // The fatal assertions keep the test body from running when the program or a directory is
  // missing. The fixed name "work" matters: one test reaches its packet again through "../work/d".
  void SetUp() override {
    ASSERT_TRUE(FileExists(KelpPath())) << KelpPath();
    ASSERT_EQ(root_.Make(TempRoot(), "kelp-run-"), 0);
    dir_ = JoinPath(root_.Path(), "work");
    tmp_ = JoinPath(root_.Path(), "tmp");
    ASSERT_EQ(MakeDir(dir_), 0);
    ASSERT_EQ(MakeDir(tmp_), 0);
  }
  void TearDown() override {
    // Every run leaves its work directory behind it removed.
    SearchRec rec;
    // FindFirst and FindNext return 0 as long as they have a match. The "*" mask may also deliver
    // the two directory links, so these are the names allowed to remain.
    for (uint16_t st = FindFirst(JoinPath(tmp_, "*"), kAttrAnyFile, rec); st == 0; st = FindNext(rec))
      EXPECT_TRUE(rec.name == "." || rec.name == "..") << rec.name << " left behind";
  }
  std::string P(const std::string& name) const { return JoinPath(dir_, name); }
  // Replaces a file that already exists. A caller can pass data built from the same file's old
  // contents, since the argument is complete before the write starts.
  void File(const std::string& name, const std::string& data) { WriteAll(P(name), data); }
  // The input is fixed before the program starts, so its lines must match the questions in order.
  // With the default empty input the first prompt meets end of input. Passing tmp_ puts the work
  // directories where TearDown looks.
  ProgramResult Run(const std::vector<std::string>& args, const std::string& input = {}) {
    return RunPiped(dir_, args, input, tmp_);
  }
  // A packet of files that carry header lines (no questions asked).
  void MakePacket(const std::string& packet, const std::vector<std::string>& names) {
    std::vector<std::string> args = {"/A", packet};
    for (const std::string& n : names) {
      // For A.PAS this writes "{KELP=Author A.PAS, Subject A.PAS, KEYA}" and then "text of A.PAS".
      // Tests compare that text later, so its wording is part of their expectations.
      File(n, "{KELP=Author " + n + ", Subject " + n + ", KEY" + n.substr(0, 1) + "}\ntext of " + n + "\n");
      args.push_back(n);
    }
    // One line is enough, because the header lines answer what the dialog would ask and the title
    // is the one prompt left. A failed assertion here leaves this helper but not the calling test.
    ProgramResult r = Run(args, "PACKET TITLE\n");
    ASSERT_EQ(r.code, 0) << r.out;
  }

  TempDir root_;
  std::string dir_, tmp_;
};

TEST_F(KelpRun, AddToANewPacketTakesHeaderLinesAndLeavesTheFilesAlone) {
  const std::string a = "{KELP=Jane Roe, Moves memory fast, MOVE,ASM}\nprocedure Move;\nbegin end;\n";
  File("A.PAS", a);
  // Differs from A.PAS on purpose: a blank after the brace, a single key and CR LF line ends. Both
  // forms must be recognised as header lines.
  File("B.PAS", "{ KELP=Bob, Second one, TWO }\r\nline\r\n");
  // Also covers the spelling rules: a lower-case option with a dash, and a packet name without
  // extension, which becomes NEW.KLP in upper case.
  ProgramResult r = Run({"-a", "new", "*.PAS"}, "my title\n");
  EXPECT_EQ(r.code, 0) << r.out;
  // rfind with start position 0 can match at the very beginning only, so this is a prefix test:
  // nothing may be printed before the banner, and the lines must follow in this order.
  EXPECT_EQ(r.out.rfind("KELP v1.0. Packet archive utility.\nAdding files to Archive (NEW.KLP)\n"
                        "ENTER KELP TITLE : \nKELP Title : MY TITLE\nUpdating NEW.KLP\nA.PAS (0001)\n"
                        "  Freezing  :  .\b",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("B.PAS (0002)\n"), std::string::npos);
  EXPECT_EQ(r.out.find("Filename"), std::string::npos) << "no dialog for header lines";
  EXPECT_EQ(ReadAll(P("A.PAS")), a);

  PacketContents c = ReadPacket(P("NEW.KLP"));
  ASSERT_EQ(c.status, 0);
  EXPECT_EQ(c.title, "MY TITLE");
  EXPECT_EQ(c.count, 2);
  // Fatal, because the checks below index both entries.
  ASSERT_EQ(c.entries.size(), 2u);
  EXPECT_EQ(c.entries[0].name, "A.PAS");
  EXPECT_EQ(c.entries[0].author, "Jane Roe");
  EXPECT_EQ(c.entries[0].subject, "Moves memory fast");
  EXPECT_EQ(c.entries[0].keys, "MOVE,ASM");
  EXPECT_EQ(c.entries[0].packet_name, "NEW.KLP");
  // The header line has moved into the entry's fields and is no longer in the text, and bare LF
  // line ends are stored as CR LF.
  EXPECT_EQ(c.entries[0].text, "procedure Move;\r\nbegin end;\r\n");
  EXPECT_EQ(c.entries[1].author, "Bob");
  EXPECT_EQ(c.entries[1].text, "line\r\n");
}

TEST_F(KelpRun, TheSecondFileOffersTheFirstFilesAuthor) {
  File("ONE.PAS", "first\n");
  File("TWO.PAS", "second\n");
  // Title; From, Subj, Keys of ONE; From (kept), Subj, Keys of TWO.
  ProgramResult r = Run({"/A", "LIB", "ONE.PAS", "TWO.PAS"}, "\nann smith\n\nfor the keys\n\nOther subject\nfast, move\n");
  EXPECT_EQ(r.code, 0) << r.out;
  // An empty Enter keeps the offered value, which for Subj is the file name. From has nothing to
  // offer yet for the first file.
  EXPECT_NE(r.out.find(" Filename : ONE.PAS \nFrom : \nSubj : ONE.PAS\nKeys : \n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" Filename : TWO.PAS \nFrom : ANN SMITH\nSubj : TWO.PAS\n"), std::string::npos) << r.out;
  PacketContents c = ReadPacket(P("LIB.KLP"));
  ASSERT_EQ(c.entries.size(), 2u);
  EXPECT_EQ(c.entries[0].author, "ANN SMITH");
  EXPECT_EQ(c.entries[0].subject, "ONE.PAS");
  // "for the keys" yields KEYS alone: the words "for" and "the" do not become keys.
  EXPECT_EQ(c.entries[0].keys, "KEYS");
  EXPECT_EQ(c.entries[1].author, "ANN SMITH");
  EXPECT_EQ(c.entries[1].subject, "Other subject");
  // "fast, move" is stored in upper case without the blank after the comma.
  EXPECT_EQ(c.entries[1].keys, "FAST,MOVE");
  EXPECT_EQ(c.entries[1].text, "second\r\n");
}

TEST_F(KelpRun, ANewPacketThatAcceptedNothingIsDeleted) {
  // In each input the first line end accepts the title. The first two cases carry a surplus "n"
  // that would answer a question about the empty packet if one came. The third has four n's for
  // four files, one ended by CR LF; a line end mistaken for an answer would shift them.
  struct { const char* why; std::vector<std::string> args; std::string input; } cases[] = {
      {"N at the compress question", {"/A", "/C", "NEW", "A.PAS"}, "\nn\nn\n"},
      {"Esc in the dialog, then N", {"/A", "NEW", "C.PAS"}, "\n\x1b\nn\nn\n"},
      {"a script's n on every line", {"/A", "/C", "NEW", "A.PAS", "B1.PAS", "B2.PAS", "B3.PAS"},
       "\nn\nn\r\nn\nn\n"},
  };
  // These carry header lines, so with /C the compress question is the one they raise. C.PAS has
  // none and therefore opens the dialog.
  for (const char* n : {"B1.PAS", "B2.PAS", "B3.PAS"}) File(n, "{KELP=A,B,C}\nb\n");
  File("A.PAS", "{KELP=A,B,C}\nx\n");
  File("C.PAS", "no header\n");
  for (auto& c : cases) {
    SCOPED_TRACE(c.why);
    ProgramResult r = Run(c.args, c.input);
    EXPECT_EQ(r.code, 0) << r.out;
    // Nothing to keep: no question, and an N would not keep it.
    EXPECT_EQ(r.out.find("is empty"), std::string::npos) << r.out;
    EXPECT_FALSE(FileExists(P("NEW.KLP")));
  }
  EXPECT_EQ(ReadAll(P("C.PAS")), "no header\n");
}

TEST_F(KelpRun, NamesAndSizesAnEntryCannotHoldAreRefusedBeforeAnyQuestion) {
  // An existing packet lets the test prove that a refusal leaves its bytes alone, beside the cases
  // where a new packet must not appear.
  MakePacket("HAVE.KLP", {"A.PAS"});
  const std::string before = ReadAll(P("HAVE.KLP"));
  const std::string long_name = std::string(66, 'n') + ".PAS";  // 70 characters
  File(long_name, "no header\n");
  File("NOHEAD.PAS", "no header\n");
  // Sparse files of 4 GiB and of 4 GiB + 1: refused without being read.
  for (const char* n : {"HUGE.TXT", "HUGE1.TXT"}) {
    File(n, "");
    // The fifth character tells the names apart: it is '.' in HUGE.TXT, giving 4294967296 bytes,
    // and '1' in HUGE1.TXT, giving 4294967297. truncate extends the file without writing data, so
    // this costs hardly any disk space.
    ASSERT_EQ(::truncate(P(n).c_str(), (int64_t{1} << 32) + (n[4] == '1' ? 1 : 0)), 0);
  }
  // NOHEAD.PAS stands in front of the refused file in two cases. It would open the header dialog
  // if files were checked one at a time, so the whole list has to be checked before the first
  // question.
  struct { std::vector<std::string> args; std::string text; } cases[] = {
      {{"/A", "HAVE", "NOHEAD.PAS", long_name},
       "\nFailed because a file in the list has a name longer than 68 characters\n"},
      {{"/A", "HAVE", "NOHEAD.PAS", "HUGE.TXT"},
       "HUGE.TXT is too large: 4294967296 bytes (a packet entry holds at most 4294967295 bytes)\n"},
      {{"/A", "NEW", "HUGE1.TXT"}, "HUGE1.TXT is too large: 4294967297 bytes"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Holds answers for the title and the three dialog fields. A program that did ask would get
    // through its prompts, and the checks for missing prompt text below would then catch it.
    ProgramResult r = Run(c.args, "\nann\n\n\n");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ENTER KELP TITLE"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Filename :"), std::string::npos) << r.out;
    EXPECT_EQ(ReadAll(P("HAVE.KLP")), before);
    EXPECT_FALSE(FileExists(P("NEW.KLP")));
  }
}

TEST_F(KelpRun, OptionPriorityShowsInTheStateLine) {
  MakePacket("OPT.KLP", {"A.PAS"});
  // Shows that /D wins over /A and over /F, and /U over /A, whatever order they are given in. The
  // /D cases end with 1 because entry 99 does not exist or nothing is named. In the /U case an
  // empty Enter keeps the old title.
  struct { std::vector<std::string> args; std::string input; const char* line; int code; } cases[] = {
      {{"/A", "/D", "OPT", "99"}, "", "Delete files in Archive (OPT.KLP)\n", 1},
      {{"-u", "/a", "opt"}, "\n", "Update Title in KELP file (OPT.KLP)\nENTER KELP TITLE : PACKET TITLE\n", 0},
      {{"/F", "/D", "OPT"}, "", "Delete files in Archive (OPT.KLP)\n", 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.line);
    ProgramResult r = Run(c.args, c.input);
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    EXPECT_EQ(r.code, c.code) << r.out;
  }
  // "*.*" in the packet's own directory does not put the packet into itself.
  ProgramResult r = Run({"/A", "OPT", "*.*"}, "\n");
  EXPECT_EQ(r.code, 0) << r.out;
  // A file being added is printed as its name, a blank and a number in parentheses. The state line
  // has the packet name inside parentheses instead, so it does not match this search.
  EXPECT_EQ(r.out.find("OPT.KLP ("), std::string::npos) << r.out;
  PacketContents pc = ReadPacket(P("OPT.KLP"));
  EXPECT_EQ(pc.title, "PACKET TITLE");
  // "*.*" takes A.PAS in again, so the number of entries is left open and just the names are
  // checked.
  for (const StoredEntry& e : pc.entries) EXPECT_EQ(e.name, "A.PAS");
}

TEST_F(KelpRun, DeleteByNumberTakesExactlyThatEntry) {
  // Two entries named alike: the same name from two directories.
  ASSERT_EQ(MakeDir(P("d1")), 0);
  ASSERT_EQ(MakeDir(P("d2")), 0);
  File("d1/SAME.PAS", "{KELP=FIRST,s,k}\none\n");
  File("d2/SAME.PAS", "{KELP=SECOND,s,k}\ntwo\n");
  File("OTHER.PAS", "{KELP=THIRD,s,k}\nthree\n");
  ProgramResult r = Run({"/A", "DUP", "d1/SAME.PAS", "d2/SAME.PAS", "OTHER.PAS"}, "\n");
  ASSERT_EQ(r.code, 0) << r.out;
  PacketContents before = ReadPacket(P("DUP.KLP"));
  ASSERT_EQ(before.entries.size(), 3u);
  // Holds whether entries are kept in argument order or in name order: the middle one of the three
  // is a SAME.PAS either way.
  ASSERT_EQ(before.entries[1].name, "SAME.PAS");
  // Read back from the packet instead of assumed, so the test does not depend on which of the two
  // like-named files was stored first.
  std::string second_author = before.entries[1].author;

  // The entry's name must be a file here; a number beyond the last is ignored.
  File("SAME.PAS", "x");
  r = Run({"/D", "DUP", "2", "7"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("Updating DUP.KLP\n  Deleting SAME.PAS\n"), std::string::npos) << r.out;
  PacketContents after = ReadPacket(P("DUP.KLP"));
  // Two entries left means that one was removed. Had the number been turned into the name
  // SAME.PAS, both of them would be gone and one entry would remain.
  ASSERT_EQ(after.entries.size(), 2u);
  EXPECT_EQ(after.count, 2);
  for (auto& e : after.entries) EXPECT_NE(e.author, second_author);

  // With no valid number beside it, 7 selects nothing, and the run fails instead of quietly
  // succeeding.
  r = Run({"/D", "DUP", "7"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("\nNo files to compress, freshen or delete.  Check commandline\n"), std::string::npos) << r.out;
  EXPECT_EQ(ReadPacket(P("DUP.KLP")).entries.size(), 2u);
}

TEST_F(KelpRun, EachWordIsOneParameterAndOnlyABareNumberIsAnEntryNumber) {
  // Names that begin with digits, and a name made of two other names with a blank between them,
  // would be confused if parameters were joined, split again or read as numbers.
  for (const char* n : {"0001.PAS", "0002.PAS", "0003.PAS", "old", "notes.txt", "old notes.txt"})
    File(n, std::string("{KELP=a,b,c}\n") + n + "\n");
  // Paths hide no option, blanks stay in a name.
  ProgramResult r = Run({"-a", P("my lib"), "000*.PAS", "old", "notes.txt", "old notes.txt"}, "\n");
  ASSERT_EQ(r.code, 0) << r.out;
  // Reads the packet anew at each call, so it shows the state after the latest run. The temporary
  // packet contents live until the loop over their entries ends.
  auto names = [&] {
    std::string all;
    for (const StoredEntry& e : ReadPacket(P("MY LIB.KLP")).entries) all += "[" + e.name + "]";
    return all;
  };
  // Entries stand in name order, not in argument order: notes.txt precedes old although it was
  // named after it.
  EXPECT_EQ(names(), "[0001.PAS][0002.PAS][0003.PAS][notes.txt][old][old notes.txt]");
  // The cases build on each other, so their order matters. After the second one the entries are
  // 0001.PAS, 0002.PAS, notes.txt and old; number 3 is then notes.txt, and its removal gives the
  // last list.
  struct { std::vector<std::string> args; const char* left; } cases[] = {
      {{"/D", "my lib", "old notes.txt"}, "[0001.PAS][0002.PAS][0003.PAS][notes.txt][old]"},
      {{"my lib", "/D", "0003.PAS"}, "[0001.PAS][0002.PAS][notes.txt][old]"},  // a name, not entry 3
      {{"/D", "my lib", "3"}, "[0001.PAS][0002.PAS][old]"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.left);
    r = Run(c.args);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(names(), c.left);
  }
}

TEST_F(KelpRun, DeletingTheLastEntryAsksToDeleteThePacket) {
  MakePacket("ONE.KLP", {"A.PAS"});
  // A single key without a line end is enough for this question.
  ProgramResult r = Run({"/D", "ONE", "A.PAS"}, "n");
  EXPECT_EQ(r.code, 0) << r.out;
  // The prompt prints its default and steps back two columns, so the echoed answer overwrites the
  // N between the brackets.
  EXPECT_NE(r.out.find("  Deleting A.PAS\nONE.KLP is empty !! Delete ONE.KLP (Y/N) [N]\b\bN\n"), std::string::npos)
      << r.out;
  EXPECT_TRUE(FileExists(P("ONE.KLP")));
  // The packet kept without entries takes a title and new entries again.
  r = Run({"/U", "ONE"}, "kept empty\n");
  EXPECT_EQ(r.code, 0) << r.out;
  File("C.PAS", "{KELP=a,b,c}\nc\n");
  r = Run({"/A", "ONE", "C.PAS"}, "\n");
  EXPECT_EQ(r.code, 0) << r.out;
  PacketContents c = ReadPacket(P("ONE.KLP"));
  // The title survives the later /A run because its empty Enter accepts what the packet already
  // holds.
  EXPECT_EQ(c.title, "KEPT EMPTY");
  ASSERT_EQ(c.entries.size(), 1u);
  EXPECT_EQ(c.entries[0].name, "C.PAS");
  MakePacket("TWO.KLP", {"B.PAS"});
  r = Run({"/D", "TWO", "1"}, "y");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_FALSE(FileExists(P("TWO.KLP")));
}

TEST_F(KelpRun, QuitAtAPromptRestoresThePacket) {
  MakePacket("KEEP.KLP", {"A.PAS", "B.PAS"});
  const std::string before = ReadAll(P("KEEP.KLP"));
  File("C.PAS", "{KELP=x,y,z}\nsmall\n");
  // Lines of 42 bytes are added until the file passes 70000 bytes, beyond the 64000 at which the
  // program asks even without /C.
  std::string big = "{KELP=x,y,z}\n";
  while (big.size() < 70000) big += "0123456789012345678901234567890123456789\r\n";
  File("D.PAS", big);
  // Quits from three places: the compress question that /C brings up, the size question, and the
  // header dialog. The leading line end accepts the title first.
  struct { std::vector<std::string> args; std::string input; } cases[] = {
      {{"/A", "/C", "KEEP", "C.PAS"}, "\nq"},
      {{"/A", "KEEP", "D.PAS"}, "\nq"},
      {{"/A", "KEEP", "E.PAS"}, "\n\x1b\ny"},  // Esc in the dialog, then Y at "Quit Processing ??"
  };
  File("E.PAS", "no header\n");
  for (auto& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 1]);
    ProgramResult r = Run(c.args, c.input);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("\nCanceled on request, old archive was restored\n"), std::string::npos) << r.out;
    // Compares the whole file, so the title, the trailer and the entries must all be back as they
    // were.
    EXPECT_EQ(ReadAll(P("KEEP.KLP")), before);
  }
}

TEST_F(KelpRun, FilesOf64000BytesOrMoreAreAsked) {
  auto sized = [](size_t n) {
    std::string s = "{KELP=x,y,z}\r\n";
    while (s.size() + 10 <= n) s += "abcdefgh\r\n";
    return s + std::string(n - s.size(), 'z');
  };
  File("BIG.PAS", sized(64000));
  File("EDGE.PAS", sized(63999));
  // The one "n" after the title belongs to BIG.PAS. The limit counts the file as it lies on disk,
  // header line included: 64000 bytes are asked about and 63999 are not.
  ProgramResult r = Run({"/A", "SIZES", "BIG.PAS", "EDGE.PAS"}, "\nn");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("BIG.PAS is 64000 Bytes (64000 byte limit)\nCompress BIG.PAS (Y/N/Q) [N]\b\bN] BIG.PAS skipped ..\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("EDGE.PAS is"), std::string::npos);
  PacketContents c = ReadPacket(P("SIZES.KLP"));
  ASSERT_EQ(c.entries.size(), 1u);
  EXPECT_EQ(c.entries[0].name, "EDGE.PAS");
  // 63999 - 14 + 2 makes 63987 bytes.
  EXPECT_EQ(c.entries[0].text.size(), 63999u - 14u + 2u);  // header line gone, CR LF added at the end
}

TEST_F(KelpRun, FailuresEndWithTheirMessageAndExitCode1) {
  MakePacket("HAVE.KLP", {"A.PAS"});
  // Long enough to be read as something, but without any packet structure.
  File("JUNK.KLP", std::string(300, 'j'));
  // Requests for help and an empty command line end with 0, also when a packet is named beside /h.
  // The same usage text after a wrong option or a missing action ends with 1, so both the text and
  // the code are checked.
  struct { std::vector<std::string> args; const char* text; int code; } cases[] = {
      {{"/A", "NEW", "NONE*.PAS"}, "\nFailed because a file in the list wasn't found\n", 1},
      // No input at all: the title editor ends with Esc, the new packet goes.
      {{"/A", "NEW", "A.PAS"}, "ENTER KELP TITLE : \n\nCanceled on request, old archive was restored\n", 1},
      {{"/F", "HAVE"}, "\nNo files to compress, freshen or delete.  Check commandline\n", 1},
      {{"/F", "MISSING", "A.PAS"}, "Can't find archive (MISSING.KLP) to freshen\n", 1},
      {{"/U", "MISSING"}, "Error reading KELP Header in MISSING.KLP\n", 1},
      {{"/A", "JUNK.KLP", "A.PAS"}, "JUNK.KLP is not a valid KELP file\n", 1},
      {{"/A", "HAVE", "/Z"}, "/Z is an invalid option\nUsage: KELP", 1},
      {{"/A", "/", "A.PAS"}, "KELP v1.0. Packet archive utility.\n/ names no packet file\n", 1},
      {{"HAVE"}, "No Action (HAVE.KLP)\nUsage: KELP", 1},
      {{}, "Usage: KELP [Options] Filename[.KLP] [files...]\n\nParameters:\n", 0},
      {{"-?"}, "Usage: KELP", 0},
      {{"/h", "HAVE"}, "Usage: KELP", 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    ProgramResult r = Run(c.args);
    EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
    EXPECT_EQ(r.code, c.code) << r.out;
  }
  EXPECT_FALSE(FileExists(P("NEW.KLP")));
  EXPECT_EQ(ReadPacket(P("HAVE.KLP")).entries.size(), 1u);
}

TEST_F(KelpRun, FreshenTakesNewerFilesOfTheCurrentDirectory) {
  MakePacket("FR.KLP", {"A.PAS", "B.PAS"});
  // A.PAS changes and becomes newer; B.PAS stays older than its entry.
  File("A.PAS", "{KELP=New Author, New subject, NEWKEY}\nchanged text\n");
  uint32_t stamp = 0;
  ASSERT_EQ(GetFileDosTime(P("B.PAS"), stamp), 0);
  // Two minutes ahead leaves a clear margin: DOS times count in steps of two seconds, and the
  // entry was stored only moments ago.
  ASSERT_EQ(SetFileDosTime(P("A.PAS"), UnixToDosDateTime(time(nullptr) + 120)), 0);
  // A packed DOS date grows with time, so a smaller value compares as older than the date kept in
  // the entry.
  ASSERT_EQ(SetFileDosTime(P("B.PAS"), MakeDosDateTime(DosDateOf(stamp) - 40, 0)), 0);
  ProgramResult r = Run({"/F", "FR", "*.PAS"}, "\n");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("A.PAS (0003)\n"), std::string::npos) << r.out;  // counted once more
  EXPECT_EQ(r.out.find("B.PAS ("), std::string::npos) << r.out;
  PacketContents c = ReadPacket(P("FR.KLP"));
  ASSERT_EQ(c.entries.size(), 2u);
  EXPECT_EQ(c.count, 2);  // the trailer counts the entries, not the files written
  // The new header line replaces the stored fields along with the text, and the refreshed entry is
  // still the first of two.
  EXPECT_EQ(c.entries[0].author, "New Author");
  EXPECT_EQ(c.entries[0].text, "changed text\r\n");
  EXPECT_EQ(c.entries[1].text, "text of B.PAS\r\n");
  // Freshen works on the file itself: its header line is gone.
  EXPECT_EQ(ReadAll(P("A.PAS")), "changed text\r\n");
}

TEST_F(KelpRun, FreshenKeepsEveryByteAndTheFileItself) {
  MakePacket("FK.KLP", {"A.PAS", "B.PAS"});
  // A 314-byte file with a 300-character line, a 1024-byte one with a 1A.
  const std::string a = "{KELP=A,B,C}\n" + std::string(300, 'a') + "\n";
  // The header line is 25 bytes, the b's and the 1A bring it to 126, 897 c's to 1023, and the line
  // end to 1024. Text follows the 1A, so treating that byte as the end of the file would lose most
  // of it.
  std::string b = "{KELP=Bob, Ctrl Z, CTRL}\n" + std::string(100, 'b') + "\x1a";
  b += std::string(1023 - b.size(), 'c') + "\n";
  ASSERT_EQ(a.size(), 314u);
  ASSERT_EQ(b.size(), 1024u);
  File("A.PAS", a);
  File("B.PAS", b);
  // The unusual mode and the second hard link on the next line reveal how the file is rewritten. A
  // new file renamed over the old one would have a link count of 1 and leave A-LINK.PAS with the
  // old text.
  ASSERT_EQ(::chmod(P("A.PAS").c_str(), 0750), 0);
  ASSERT_EQ(LinkFile(P("A.PAS"), P("A-LINK.PAS")), 0);
  const uint32_t later = UnixToDosDateTime(time(nullptr) + 120);
  // Must be called again after a file is written, as writing resets its time. The fatal assertion
  // inside leaves just this lambda, not the test.
  auto newer = [&] {
    for (const char* n : {"A.PAS", "B.PAS"}) ASSERT_EQ(SetFileDosTime(P(n), later), 0);
  };
  newer();

  // A freshen that ends cancelled leaves both files as they were.
  const std::string packet = ReadAll(P("FK.KLP"));
  // Only A.PAS is named, yet B.PAS is newer too and gets its own question. The y accepts A.PAS and
  // the q stops at B.PAS, so A.PAS has already been processed when the run is cancelled and must
  // still keep its header line.
  ProgramResult r = Run({"/F", "/C", "FK", "A.PAS"}, "\ny\nq\n");
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("Canceled on request"), std::string::npos) << r.out;
  EXPECT_EQ(ReadAll(P("A.PAS")), a);
  EXPECT_EQ(ReadAll(P("B.PAS")), b);
  EXPECT_EQ(ReadAll(P("FK.KLP")), packet);

  newer();
  r = Run({"/F", "FK", "A.PAS"}, "\n");
  EXPECT_EQ(r.code, 0) << r.out;
  const std::string a_text = std::string(300, 'a') + "\r\n";
  // Skips the 25-byte header line and takes the 998 characters in front of the final line end; CR
  // LF then makes 1000.
  const std::string b_text = b.substr(b.find('\n') + 1, 998) + "\r\n";
  EXPECT_EQ(a_text.size(), 302u);
  EXPECT_EQ(b_text.size(), 1000u);
  PacketContents c = ReadPacket(P("FK.KLP"));
  ASSERT_EQ(c.entries.size(), 2u);
  EXPECT_EQ(c.entries[0].text, a_text);
  EXPECT_EQ(c.entries[1].text, b_text);
  // The files lose their header lines, nothing else; A.PAS is the same file.
  EXPECT_EQ(ReadAll(P("A.PAS")), a_text);
  EXPECT_EQ(ReadAll(P("A-LINK.PAS")), a_text);
  EXPECT_EQ(ReadAll(P("B.PAS")), b_text);
  struct stat sb;
  ASSERT_EQ(::stat(P("A.PAS").c_str(), &sb), 0);
  // The mask covers the set-id and sticky bits as well as the permissions.
  EXPECT_EQ(sb.st_mode & 07777, 0750u);
  EXPECT_EQ(sb.st_nlink, 2u);
  // Not newer any more: a second freshen takes nothing.
  r = Run({"/F", "FK", "A.PAS"}, "\n");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out.find("Freezing"), std::string::npos) << r.out;
  // A newer file that is read-only (root too) ends the run before the packet changes.
  File("B.PAS", b);
  // Root can open a 0444 file for writing, so under root the refusal has to come from the mode
  // bits and not from a failed open.
  ASSERT_EQ(::chmod(P("B.PAS").c_str(), 0444), 0);
  newer();
  const std::string now = ReadAll(P("FK.KLP"));
  r = Run({"/F", "FK", "A.PAS"}, "\n");
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("\nFailed because a file in the list couldn't be read (access denied)\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(ReadAll(P("B.PAS")), b);
  EXPECT_EQ(ReadAll(P("FK.KLP")), now);
}

TEST_F(KelpRun, ThePacketIsNeverAddedIntoItself) {
  ASSERT_EQ(MakeDir(P("d")), 0);
  // The link target is relative to the directory that holds the link, so ln leads to d inside the
  // work directory.
  ASSERT_EQ(::symlink("d", P("ln").c_str()), 0);
  File("A.PAS", "{KELP=a,b,c}\nx\n");
  ASSERT_EQ(RunPiped(dir_, {"/A", "d/LIB", "A.PAS"}, "\n", tmp_).code, 0);
  // Six ways to reach the same packet: a leading dot, a detour through the parent, a doubled
  // slash, a symbolic link, a mask through that link, and another letter case. Comparing the given
  // strings would miss them.
  for (const char* spelling : {"./d/LIB.KLP", "../work/d/LIB.KLP", "d//LIB.KLP", "ln/LIB.KLP", "ln/*.KLP",
                               "d/lib.klp"}) {
    SCOPED_TRACE(spelling);
    // A.PAS gives the run something valid to add, so it succeeds while the packet itself is passed
    // over.
    ProgramResult r = Run({"/A", "d/LIB", spelling, "A.PAS"}, "\n");
    EXPECT_EQ(r.code, 0) << r.out;
    for (const StoredEntry& e : ReadPacket(P("d/LIB.KLP")).entries) EXPECT_EQ(e.name, "A.PAS");
  }
}

// Bytes that do not compress.
std::string Noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) {
    // The unsigned arithmetic wraps around by definition, so a seed gives the same bytes on every
    // platform. The top byte is used because the low bits of such a generator repeat after very
    // short periods.
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

TEST_F(KelpRun, AClosedOutputOrTheFileSizeLimitLeavesNothingBehind) {
  File("OLD.PAS", "{KELP=a,b,c}\n" + Noise(200000, 1));
  ASSERT_EQ(Run({"/A", "HAVE", "OLD.PAS"}, "\ny\n").code, 0);  // title, Y at the size question
  const std::string before = ReadAll(P("HAVE.KLP"));
  File("BIG.PAS", "{KELP=a,b,c}\n" + Noise(300000, 2));
  // The two limits stop the run at different stages. With 400000 the 300000-byte file can still be
  // prepared, but adding it to the packet of about 200000 goes over. With 250000 the preparation
  // of the file already fails, hence the other message.
  struct {
    const char* why;
    std::vector<std::string> args;
    RunLimits limits;
    const char* text;
  } cases[] = {
      {"output closed, new packet", {"/A", "NEW", "BIG.PAS"}, {0, true}, ""},
      {"output closed, old packet", {"/A", "HAVE", "BIG.PAS"}, {0, true}, ""},
      {"file size limit, old packet", {"/A", "HAVE", "BIG.PAS"}, {400000, false},
       "\nFailed due to insufficient disk space\n"},
      {"file size limit, new packet", {"/A", "NEW", "BIG.PAS"}, {250000, false}, "Error preparing file .. BIG.PAS\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.why);
    ProgramResult r = RunPiped(dir_, c.args, "\ny\n", tmp_, c.limits);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
    EXPECT_FALSE(FileExists(P("NEW.KLP")));
    EXPECT_EQ(ReadAll(P("HAVE.KLP")), before);
    // These are the side files used while a packet is rewritten; a failed run has to remove them
    // for both packets.
    for (const char* left : {"HAVE.)1(", "HAVE.)2(", "NEW.)1(", "NEW.)2("}) EXPECT_FALSE(FileExists(P(left))) << left;
  }
}

TEST_F(KelpRun, ALaterRunRemovesWhatAKilledRunLeft) {
  // A work directory whose process is gone, one of a live process, and the
  // empty packet file a run killed before its first commit leaves.
  int pid = ::fork();
  // _exit skips the exit handlers and the flushing of buffers inherited from the test process. The
  // parent then reaps the child, since an unreaped one would still count as an existing process.
  if (pid == 0) _exit(0);
  ASSERT_GT(pid, 0);
  ::waitpid(pid, nullptr, 0);
  // The process number stands between the prefix and the dot, which lets a later run tell whether
  // the owner still exists. The test's own number serves as the live one.
  const std::string dead = JoinPath(tmp_, "$$FM$$" + std::to_string(pid) + ".Ab12Cd");
  const std::string live = JoinPath(tmp_, "$$FM$$" + std::to_string(::getpid()) + ".Xy34Zw");
  ASSERT_EQ(MakeDir(dead), 0);
  ASSERT_EQ(MakeDir(live), 0);
  // Makes the directory non-empty, so its contents have to be deleted before it can go.
  WriteAll(JoinPath(dead, "COPY.PAS"), "copy of a user's file");
  File("EMPTY.KLP", "");
  File("A.PAS", "{KELP=a,b,c}\nx\n");
  ProgramResult r = Run({"/A", "EMPTY", "A.PAS"}, "\n");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_FALSE(DirectoryExists(dead));
  EXPECT_TRUE(DirectoryExists(live));
  // The program rightly spares this directory, so the test removes it itself; otherwise TearDown
  // would report it.
  RemoveDir(live);
  EXPECT_EQ(ReadPacket(P("EMPTY.KLP")).entries.size(), 1u);

  // A run killed in the middle of its rewrite (at the size question).
  std::string big = "{KELP=x,y,z}\n";
  while (big.size() < 70000) big += "0123456789012345678901234567890123456789\r\n";
  File("BIG.PAS", big);
  const std::string before = ReadAll(P("EMPTY.KLP"));
  {
    PtyRun t(dir_, {"/A", "EMPTY", "BIG.PAS"}, tmp_);
    ASSERT_TRUE(t.Expect("ENTER KELP TITLE : ")) << t.out();
    t.Send("\r");
    ASSERT_TRUE(t.Expect("Compress BIG.PAS (Y/N/Q)")) << t.out();
    // SIGKILL cannot be caught, so no clean-up code runs. Waiting for the size question first
    // ensures that the rewrite has begun.
    t.Signal(SIGKILL);
    t.Wait();
  }
  EXPECT_TRUE(FileExists(P("EMPTY.)2(")));
  // The rewrite goes to a side file, so the packet under its own name is still complete at this
  // moment.
  EXPECT_EQ(ReadAll(P("EMPTY.KLP")), before);
  // Besides the side files, any work directory the killed run left in tmp_ must be cleared by this
  // run, or TearDown fails.
  r = Run({"/A", "EMPTY", "A.PAS"}, "\n");
  EXPECT_EQ(r.code, 0) << r.out;
  for (const char* left : {"EMPTY.)1(", "EMPTY.)2("}) EXPECT_FALSE(FileExists(P(left))) << left;
  EXPECT_EQ(ReadPacket(P("EMPTY.KLP")).entries.size(), 2u);
}

TEST_F(KelpRun, AReadOnlyPacketStaysAsItIsForEveryUser) {
  MakePacket("RO.KLP", {"A.PAS"});
  File("B.PAS", "{KELP=a,b,c}\nb\n");
  ASSERT_EQ(::chmod(P("RO.KLP").c_str(), 0444), 0);
  const std::string before = ReadAll(P("RO.KLP"));
  // Makes A.PAS newer than its entry, so the /F case has real work to refuse.
  ASSERT_EQ(SetFileDosTime(P("A.PAS"), UnixToDosDateTime(time(nullptr) + 120)), 0);
  std::vector<std::string> cases[] = {
      {"/A", "RO", "B.PAS"}, {"/D", "RO", "1"}, {"/F", "RO", "A.PAS"}, {"/U", "RO"}};
  for (auto& args : cases) {
    SCOPED_TRACE(args[0]);
    ProgramResult r = Run(args, "NEW TITLE\n");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("\nRO.KLP is read-only\n"), std::string::npos) << r.out;
    // This is the echo after a title has been taken. Its absence shows that the refusal comes
    // before the title is edited.
    EXPECT_EQ(r.out.find("KELP Title"), std::string::npos) << r.out;
    EXPECT_EQ(ReadAll(P("RO.KLP")), before);
    struct stat sb;
    ASSERT_EQ(::stat(P("RO.KLP").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0444u);
  }
  // The freshen case would have stripped this line from the file; it must not do so when the
  // packet cannot be changed.
  EXPECT_EQ(ReadAll(P("A.PAS")).find("{KELP="), 0u);
}

TEST_F(KelpRun, BytesInFrontOfTheEntriesAreDroppedOnlyWhenConfirmed) {
  MakePacket("UPD.KLP", {"A.PAS"});
  const std::string program = "#!/bin/sh\necho an update program\nexit 0\n";
  // The old packet is read completely before the file is overwritten with the script in front of
  // it.
  File("UPD.KLP", program + ReadAll(P("UPD.KLP")));
  const std::string before = ReadAll(P("UPD.KLP"));
  File("B.PAS", "{KELP=a,b,c}\nb\n");
  // Piped, the answer is N whatever the script says.
  for (std::vector<std::string> args : {std::vector<std::string>{"/A", "UPD", "B.PAS"}, {"/D", "UPD", "1"}}) {
    SCOPED_TRACE(args[0]);
    ProgramResult r = Run(args, "y\ny\n");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("UPD.KLP holds " + std::to_string(program.size()) + " bytes in front of its entries"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Change UPD.KLP all the same (Y/N) [N]\b\bN\nUPD.KLP is left unchanged\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(ReadAll(P("UPD.KLP")), before);
  }
  // The title alone is written in place: the program stays.
  ProgramResult r = Run({"/U", "UPD"}, "other\n");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(ReadAll(P("UPD.KLP")).substr(0, program.size()), program);
  // Confirmed at a terminal.
  PtyRun t(dir_, {"/A", "UPD", "B.PAS"}, tmp_);
  // The confirmation comes before the title prompt, so a refusal costs the user no typing.
  ASSERT_TRUE(t.Expect("Change UPD.KLP all the same (Y/N) [N]\b\b")) << t.out();
  t.Send("y");
  ASSERT_TRUE(t.Expect("ENTER KELP TITLE : ")) << t.out();
  t.Send("\r");
  EXPECT_EQ(t.Wait(), 0) << t.out();
  PacketContents c = ReadPacket(P("UPD.KLP"));
  EXPECT_EQ(c.entries.size(), 2u);
  // Together with the two entries this shows that confirming rebuilds the packet from its entries
  // and drops the leading bytes.
  EXPECT_EQ(ReadAll(P("UPD.KLP")).find(program), std::string::npos);
}

TEST_F(KelpRun, NamesReachTheTerminalAsTheyShow) {
  File("hi\xff.pas", "{KELP=a,b,c}\nx\n");
  File("e\x1b[31m.pas", "{KELP=a,b,c}\ny\n");
  ::setenv("LC_ALL", "C.UTF-8", 1);
  // The child inherits LC_ALL from the test process, which makes its output UTF-8. The variable is
  // removed right after the run so that it does not reach later ones.
  ProgramResult r = Run({"/A", "N\x07MES", "*.pas"}, "\n");
  ::unsetenv("LC_ALL");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Adding files to Archive (N?MES.KLP)\n"), std::string::npos) << r.out;
  // Only the escape byte is replaced; the rest of the sequence is harmless text and stays
  // readable. The numbers follow name order, e before h.
  EXPECT_NE(r.out.find("e?[31m.pas (0001)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("hi\u00a0.pas (0002)\n"), std::string::npos) << r.out;  // CP437 FF
  // The header dialog's lines too.
  File("caf\x82.pas", "no header\n");
  ::setenv("LC_ALL", "C.UTF-8", 1);
  // Four empty lines accept the title and the three dialog fields, so the subject falls back to
  // the converted file name.
  r = Run({"/A", "CAFE", "caf*.pas"}, "\n\n\n\n");
  ::unsetenv("LC_ALL");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find(" Filename : caf\u00e9.pas \n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Subj : caf\u00e9.pas\n"), std::string::npos) << r.out;
}

TEST_F(KelpRun, FreshenNeverReachesOutsideTheCurrentDirectory) {
  // A packet whose entry is stored under "../OUT.PAS".
  const std::string outside = "{KELP=a,b,c}\noutside\n";
  WriteAll(JoinPath(root_.Path(), "OUT.PAS"), outside);
  std::string here = CurrentDir();
  // The engine is called inside the test process and stores the name relative to the current
  // directory. The change affects the whole process, so the old directory is set again afterwards.
  ASSERT_EQ(ChangeDir(dir_), 0);
  InitEngine();
  EXPECT_EQ(CreatePacket("EVIL.KLP"), 0);
  FileMaskList masks;
  AddMask("../OUT.PAS", masks);
  ASSERT_EQ(AddFiles(masks), 0);
  EXPECT_EQ(OpenPacket("EVIL.KLP"), 0);
  PacketTrailer t;
  // The trailer's count of 1 matches the single entry that AddFiles wrote.
  EXPECT_EQ(WriteTrailer(t, 1), 0);
  ClosePacket();
  InitEngine();
  ChangeDir(here);
  // Makes sure the packet really holds the outside path, without which the rest would prove
  // nothing. at() throws if no entry was stored.
  ASSERT_EQ(ReadPacket(P("EVIL.KLP")).entries.at(0).name, "../OUT.PAS");

  WriteAll(JoinPath(root_.Path(), "OUT.PAS"), outside);  // newer than the entry
  SetFileDosTime(JoinPath(root_.Path(), "OUT.PAS"), UnixToDosDateTime(time(nullptr) + 120));
  // Gives the command line a file that exists here, so the run gets as far as comparing the
  // packet's entries with files on disk.
  File("X.PAS", "x");
  ProgramResult r = Run({"/F", "EVIL", "X.PAS"}, "\n");
  EXPECT_EQ(r.code, 0) << r.out;
  // Freshen would have removed the header line and changed the line ends, so identical bytes mean
  // the file was not touched.
  EXPECT_EQ(ReadAll(JoinPath(root_.Path(), "OUT.PAS")), outside);
}

// ---- In a pseudo-terminal -------------------------------------------------------

TEST_F(KelpRun, TerminalTitleEditorAndRawKeys) {
  File("A.PAS", "{KELP=A,B,C}\nx\n");
  {
    PtyRun t(dir_, {"/A", "TT", "A.PAS"}, tmp_);
    ASSERT_TRUE(t.Expect("ENTER KELP TITLE : ")) << t.out();
    // Six characters are typed, Left moves the cursor back to between "l" and "ib", and "xy" is
    // inserted there: "my lxyib", shown and stored in upper case.
    t.Send("my lib");
    t.Send("\x1b[D\x1b[D");  // Left twice: the next letters go in before "ib"
    t.Send("xy\r");
    ASSERT_TRUE(t.Expect("KELP Title : MY LXYIB")) << t.out();
    EXPECT_EQ(t.Wait(), 0) << t.out();
  }
  EXPECT_EQ(ReadPacket(P("TT.KLP")).title, "MY LXYIB");
  {
    // One key, no Enter: the answer is read raw and echoed.
    PtyRun t(dir_, {"/D", "TT", "1"}, tmp_);
    ASSERT_TRUE(t.Expect("Delete TT.KLP (Y/N) [N]\b\b")) << t.out();
    t.Send("y");
    ASSERT_TRUE(t.Expect("Y")) << t.out();
    EXPECT_EQ(t.Wait(), 0) << t.out();
  }
  EXPECT_FALSE(FileExists(P("TT.KLP")));
}

TEST_F(KelpRun, TerminalEscOrCtrlCCancels) {
  MakePacket("ESC.KLP", {"A.PAS"});
  const std::string before = ReadAll(P("ESC.KLP"));
  File("N.PAS", "{KELP=x,y,z}\nnew\n");
  // Esc waiting in the keyboard buffer when compression starts; Ctrl+C at
  // the question; Ctrl+C in the title editor.
  for (const char* keys : {"y\x1b", "\x03"}) {
    PtyRun t(dir_, {"/A", "/C", "ESC", "N.PAS"}, tmp_);
    ASSERT_TRUE(t.Expect("ENTER KELP TITLE : ")) << t.out();
    t.Send("\r");
    ASSERT_TRUE(t.Expect("Compress N.PAS (Y/N/A/Q) [Y]\b\b")) << t.out();
    t.Send(keys);
    ASSERT_TRUE(t.Expect("Canceled on request, old archive was restored")) << t.out();
    EXPECT_EQ(t.Wait(), 1);
    EXPECT_EQ(ReadAll(P("ESC.KLP")), before);
  }
  PtyRun t(dir_, {"/U", "ESC"}, tmp_);
  ASSERT_TRUE(t.Expect("ENTER KELP TITLE : ")) << t.out();
  t.Send("\x03");
  ASSERT_TRUE(t.Expect("Canceled on request, old archive was restored")) << t.out();
  EXPECT_EQ(t.Wait(), 1);
  EXPECT_EQ(ReadAll(P("ESC.KLP")), before);
}

TEST_F(KelpRun, TerminalCtrlCInTheHeaderDialogCancels) {
  MakePacket("CC.KLP", {"A.PAS"});
  const std::string before = ReadAll(P("CC.KLP"));
  File("N.PAS", "no header\n");
  // Ctrl+C in the dialog; Esc in the dialog, then Ctrl+C at "Quit Processing ??".
  for (const char* keys : {"\x03", "\x1b"}) {
    SCOPED_TRACE(keys[0] == 3 ? "in the dialog" : "at the quit question");
    PtyRun t(dir_, {"/A", "CC", "N.PAS"}, tmp_);
    ASSERT_TRUE(t.Expect("ENTER KELP TITLE : ")) << t.out();
    t.Send("\r");
    ASSERT_TRUE(t.Expect("Filename : N.PAS")) << t.out();
    t.Send(keys);
    // Esc leads to a further question where Ctrl+C must cancel too; Ctrl+C in the dialog cancels
    // at once.
    if (keys[0] == 0x1b) {
      ASSERT_TRUE(t.Expect("Quit Processing ??  (Y/N) [N]\b\b")) << t.out();
      t.Send("\x03");
    }
    ASSERT_TRUE(t.Expect("Canceled on request, old archive was restored")) << t.out();
    EXPECT_EQ(t.Wait(), 1);
    EXPECT_EQ(ReadAll(P("CC.KLP")), before);
    EXPECT_EQ(ReadAll(P("N.PAS")), "no header\n");
  }
}

TEST_F(KelpRun, TerminalSignalsEndTheRunWithItsCleanUp) {
  MakePacket("SIG.KLP", {"A.PAS"});
  const std::string before = ReadAll(P("SIG.KLP"));
  File("N.PAS", "no header\n");
  std::string big = "{KELP=x,y,z}\n";
  while (big.size() < 70000) big += "0123456789012345678901234567890123456789\r\n";
  File("BIG.PAS", big);
  // An empty waits_at means that no Enter is sent, so the signal arrives while the title is still
  // being edited. The other two cases first wait until the program stands at the named prompt.
  struct { const char* file; const char* waits_at; int sig; } cases[] = {
      {"N.PAS", "Filename : N.PAS", SIGTERM},   // in the header dialog
      {"BIG.PAS", "Compress BIG.PAS (Y/N/Q) [N]", SIGHUP},
      {"N.PAS", "", SIGINT},  // in the title editor
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.waits_at);
    PtyRun t(dir_, {"/A", "SIG", c.file}, tmp_);
    ASSERT_TRUE(t.Expect("ENTER KELP TITLE : ")) << t.out();
    if (*c.waits_at != '\0') {
      t.Send("\r");
      ASSERT_TRUE(t.Expect(c.waits_at)) << t.out();
    }
    t.Signal(c.sig);
    ASSERT_TRUE(t.Expect("Canceled on request, old archive was restored")) << t.out();
    // An ordinary exit code of 1 shows that the signal led to the normal cancel path, which
    // restores the packet and deletes the side files.
    EXPECT_EQ(t.Wait(), 1);
    EXPECT_EQ(ReadAll(P("SIG.KLP")), before);
    for (const char* left : {"SIG.)1(", "SIG.)2("}) EXPECT_FALSE(FileExists(P(left))) << left;
  }
}

TEST_F(KelpRun, TerminalHeaderDialogGivesTheConsoleBack) {
  File("PLAIN.PAS", "plain text\n");
  for (int rows : {24}) {
    // The default terminal size runs the dialog too.
    File("R.PAS", "x\n");
    PtyRun t(dir_, {"/A", "ROWS", "R.PAS"}, tmp_, rows);
    ASSERT_TRUE(t.Expect("ENTER KELP TITLE : ")) << t.out();
    t.Send("\r");
    ASSERT_TRUE(t.Expect("Filename : R.PAS")) << t.out();
    // The dialog has a message for a terminal that is too small; 24 rows must be enough to avoid
    // it.
    EXPECT_EQ(t.out().find("make it larger"), std::string::npos) << t.out();
    // Three Enters accept From, Subj and Keys as offered.
    t.Send("\r\r\r");
    ASSERT_TRUE(t.Expect("R.PAS (0001)")) << t.out();
    EXPECT_EQ(t.Wait(), 0) << t.out();
  }
  PtyRun t(dir_, {"/A", "/C", "DLG", "PLAIN.PAS"}, tmp_);
  ASSERT_TRUE(t.Expect("ENTER KELP TITLE : ")) << t.out();
  t.Send("\r");
  ASSERT_TRUE(t.Expect("Filename : PLAIN.PAS")) << t.out();
  t.Send("jo");
  t.Send("\r");
  t.Send("\r");
  t.Send("moving bytes\r");
  // After the dialog a key is read raw again: one letter, no Enter.
  ASSERT_TRUE(t.Expect("Compress PLAIN.PAS (Y/N/A/Q) [Y]\b\b")) << t.out();
  t.Send("y");
  ASSERT_TRUE(t.Expect("PLAIN.PAS (0001)")) << t.out();
  EXPECT_EQ(t.Wait(), 0) << t.out();
  // The dialog ran on the alternate screen and left it again.
  size_t on = t.out().find("\x1b[?1049h");
  // Fatal, because the next search starts at this position: leaving the alternate screen counts
  // only after it was entered.
  ASSERT_NE(on, std::string::npos);
  EXPECT_NE(t.out().find("\x1b[?1049l", on), std::string::npos);
  PacketContents c = ReadPacket(P("DLG.KLP"));
  ASSERT_EQ(c.entries.size(), 1u);
  EXPECT_EQ(c.entries[0].author, "JO");
  EXPECT_EQ(c.entries[0].subject, "PLAIN.PAS");
  // Words separated by a blank become separate keys joined with a comma.
  EXPECT_EQ(c.entries[0].keys, "MOVING,BYTES");
}

}  // namespace
}  // namespace kelp::test
