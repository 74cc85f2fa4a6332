// The selection window through the scripted terminal, and the reader's
// start-up: READER.INI, AddModeConfig, the argument, the main loop's keys.
#include "reader/select/select_window.h"

#include <sys/stat.h>
#include <signal.h>
#include <utime.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "reader/core/packet_dir.h"
#include "reader/startup.h"
#include "reader/ui/key_wait.h"
#include "reader/ui/program_screen.h"
#include "reader_fixture.h"
#include "screen/lineedit.h"
#include "screen/script_backend.h"

namespace kelp {
namespace {

// Turns local wall-clock time into a time stamp. The stamps are meant to be shown as local time
// again, so the listing reads the same in whatever zone the tests run.
std::time_t LocalTime(int y, int mo, int d, int h, int mi) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  // Lets the library work out whether daylight saving time applies on that date; a fixed 0 would
  // shift summer dates by an hour.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// Sets the access and the modification time to the same moment. Call it after the last change to
// the file or directory, which would otherwise overwrite the stamp.
void Stamp(const std::string& path, std::time_t t) {
  utimbuf u{t, t};
  ::utime(path.c_str(), &u);
}

// A small ELF file (header, one program header) of `image` bytes.
std::string FakeElf(size_t image) {
  // Everything not set below stays zero. The image needs at least 104 bytes: 64 for the file
  // header and 40 to reach the end of the last field written.
  std::string b(image, '\0');
  // The literal is in two pieces because E is a hexadecimal digit and would be read as part of the
  // \x7F escape. The bytes after the name mean 64-bit, little-endian and version 1.
  const char ident[] = "\x7F" "ELF\x02\x01\x01";
  for (int i = 0; i < 7; ++i) b[i] = ident[i];
  // Writes the lowest n bytes of a number, least significant first: 400 in two bytes is 0x90,
  // 0x01.
  auto put = [&](size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // The program header table starts at offset 64, right behind the 64-byte file header, and holds
  // one entry of 56 bytes.
  put(32, 64, 8);
  put(52, 64, 2);
  put(54, 56, 2);
  put(56, 1, 2);
  // The segment's size in the file. Its offset stays 0, so the segment covers the whole image, and
  // whatever is appended later lies beyond it.
  put(64 + 32, image, 8);
  return b;
}

// Adds the window's shared state to the fixture: the listing, the remembered home walks and the
// input histories are reached through free functions and would carry over from test to test. Each
// test gets a fresh program file, because start-up appends to it.
class SelectTest : public test::ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    ResetReader();
    Listing() = ListingState();
    ForgetHomeWalks();
    ClearNamedHistories();
    MakeDir(Path("bin"));
    // The name matters: READER.INI is used only when the program's path contains "read" in
    // capitals or small letters.
    program_ = Path("bin/reader");
    test::WriteText(program_, FakeElf(400));
    MakeDir(Path("list"));
  }
  void TearDown() override {
    ResetReader();
    Listing() = ListingState();
    ForgetHomeWalks();
    ReaderTest::TearDown();
  }
  // The demo directory of the tests: a program, a spreadsheet, a text file
  // written at midnight, one at noon, a hidden file and a subdirectory.
  void MakeDemo() {
    test::WriteText(Path("list/TOOL.EXE"), "MZ");
    test::WriteText(Path("list/BUDGET.WKS"), "x");
    test::WriteText(Path("list/NOTES.TXT"), std::string(1234, 'n'));
    test::WriteText(Path("list/NOON.PAS"), "begin end.");
    test::WriteText(Path("list/.profile"), "x");
    MakeDir(Path("list/SUB"));
    // The stamps come after all the files are made, since creating an entry changes the time of
    // its directory. The last two show up as the times of "." and "..".
    Stamp(Path("list/NOTES.TXT"), LocalTime(1994, 5, 31, 0, 0));
    Stamp(Path("list/NOON.PAS"), LocalTime(2026, 1, 2, 12, 0));
    Stamp(Path("list/SUB"), LocalTime(1999, 12, 31, 23, 59));
    Stamp(Path("list"), LocalTime(2000, 2, 29, 0, 5));
    Stamp(Path(""), LocalTime(2001, 3, 4, 13, 7));
  }
  // Rows of the screen as UTF-8 text, one per line.
  static std::string Dump(const Screen& s, int from, int to) {
    std::string out;
    for (int r = from; r <= to; ++r) out += s.RowText(r) + "\n";
    return out;
  }
  static std::string Golden(const std::string& name) {
    // A golden file that cannot be opened gives an empty string, so the comparison fails instead
    // of passing unnoticed.
    std::ifstream in(std::string(KELP_SOURCE_DIR) + "/tests/reader/golden/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string program_;
};

TEST_F(SelectTest, TheListingAndTheStatusLineAsTheUserSeesThem) {
  MakeDemo();
  ScriptBackend term;
  Screen screen(term);
  ReaderState& st = Reader();
  SelectWindow w(screen, st, Listing());
  Listing().file_mask = "*.*";
  w.List(Path("list"));
  // Run is not called in this test, so the window has to be drawn by hand.
  w.Draw();
  EXPECT_EQ(w.Title(), " " + Path("list/") + "*.* ");
  EXPECT_NE(screen.RowText(2).find(w.Title()), std::string::npos);
  // Five entries are listed: ".", "..", SUB, NOON.PAS and NOTES.TXT. Row 8 is the first row behind
  // them, so a stray sixth entry would be caught.
  EXPECT_EQ(Dump(screen, 3, 8) + Dump(screen, 24, 24), Golden("select_list.txt"));
  // The bar is on the first entry.
  EXPECT_EQ(screen.AttrAt(3, 10), PaletteOf(st.colours).bar);
}

// The whole session is queued before w.Run(). The Then steps run in between the keys, at the point
// where the window has dealt with those before them.
TEST_F(SelectTest, KeysOfTheWindow) {
  MakeDemo();
  ScriptBackend term;
  Screen screen(term);
  ReaderState& st = Reader();
  ListingState& l = Listing();
  l.list_dir = Path("list/");
  SelectWindow w(screen, st, l);
  std::string opened;
  // Replaces the action for Enter on a file, so the test sees the path without anything being
  // opened.
  w.open_file = [&](SelectWindow&, const std::string& path) { opened = path; };
  w.List(l.list_dir);
  // Down to SUB, Enter: SUB is listed, ListDir stays.
  term.Keys({kKeyDown, kKeyDown, kKeyEnter});
  term.Then([&] {
    // The directory on view and the one kept in the listing state are two things: Enter on a
    // directory changes the first and leaves the second.
    EXPECT_EQ(w.ShownDir(), Path("list/SUB"));
    EXPECT_EQ(l.list_dir, Path("list/"));
  });
  // The empty SUB lists "." and ".." only: ".." and Enter go back up.
  term.Keys({kKeyDown, kKeyEnter});
  // F1: help, then any key.
  term.Key(kKeyF1);
  term.Then([&] { EXPECT_NE(screen.RowText(5).find(" KELPADD : HELP "), std::string::npos); });
  term.Key(kKeyEsc);
  // Enter on NOTES.TXT opens it whole.
  term.Keys({kKeyEnd, kKeyEnter});
  // Space with tagging on tags; F3, T turns tagging off; Space then moves down.
  term.Keys({kKeyHome, kKeySpace});
  // The bar stays where it is when an entry is tagged: after the option is off, one Space takes it
  // from 0 to 1, and it would have reached 2 if tagging had moved it too.
  term.Then([&] { EXPECT_TRUE(w.entries()[0].tag); });
  term.Keys({kKeyF3}).Type("t").Keys({kKeySpace});
  term.Then([&] {
    EXPECT_FALSE(st.settings.spacebar_tag);
    EXPECT_EQ(w.CurrentIndex(), 1);
  });
  // Esc, Continue; Esc, Quit.
  term.Keys({kKeyEsc}).Type("c");
  term.Then([&] { EXPECT_EQ(screen.RowText(11).find("End Program"), std::string::npos); });
  term.Keys({kKeyEsc}).Type("q");
  w.Run();
  // End went to the last entry, which is NOTES.TXT because NOON.PAS sorts before it.
  EXPECT_EQ(opened, Path("list/NOTES.TXT"));
  EXPECT_EQ(term.starved(), 0);
}

// Clicks are queued like keys and are handled in the same order, so a click can be followed by a
// check and by the key that closes the box.
TEST_F(SelectTest, ClicksOnTheStatusLineActAsTheirKeys) {
  MakeDemo();
  ScriptBackend term;
  Screen screen(term);
  SelectWindow w(screen, Reader(), Listing());
  w.List(Path("list"));
  // The hit ranges are their own: column 1 is F1 (its text starts at 4),
  // columns 10 to 13 belong to no button.
  term.Click(24, 11);
  term.Click(24, 1);
  term.Then([&] { EXPECT_NE(screen.RowText(5).find("KELPADD : HELP"), std::string::npos); });
  term.Key(kKeyEsc);
  term.Click(24, 70);  // Esc
  term.Then([&] { EXPECT_NE(screen.RowText(10).find("End Program"), std::string::npos); });
  term.Type("q");
  w.Run();
  EXPECT_EQ(term.starved(), 0);
}

TEST_F(SelectTest, NewMaskRules) {
  MakeDemo();
  MakeDir(Path("list/SUB/deeper"));
  test::WriteText(Path("list/SUB/A.PAS"), "x");
  // A typed mask is resolved against the current directory and not against the directory on view,
  // so it is set to a place where "../" leads to the demo directory.
  ChangeDir(Path("list/SUB"));
  ScriptBackend term;
  Screen screen(term);
  ListingState& l = Listing();
  l.list_dir = Path("list/SUB/");
  SelectWindow w(screen, Reader(), l);
  w.List(l.list_dir);
  // A plain name is ignored.
  term.Key(kKeyAltM).Key(kKeyCtrlY).Type("NOTES.TXT").Key(kKeyEnter);
  // Ctrl+Y goes ahead of the typing in each round, so the field holds the new text alone. A name
  // with no wildcard is then refused, and mask and directory stay as they were.
  term.Then([&] {
    EXPECT_EQ(l.file_mask, "*.*");
    EXPECT_EQ(w.ShownDir(), Path("list/SUB/"));
  });
  // Esc leaves it too.
  term.Key(kKeyAltM).Key(kKeyCtrlY).Type("*.PAS").Key(kKeyEsc);
  term.Then([&] { EXPECT_EQ(l.file_mask, "*.*"); });
  // The parent with a mask: listed, from the current directory.
  term.Key(kKeyAltM).Key(kKeyCtrlY).Type("../*.PAS").Key(kKeyEnter);
  term.Then([&] {
    // Unlike Enter on a directory, an accepted mask with a path changes the directory in the
    // listing state as well.
    EXPECT_EQ(l.list_dir, Path("list/"));
    EXPECT_EQ(l.file_mask, "*.PAS");
    EXPECT_EQ(w.Title(), " " + Path("list/") + "*.PAS ");
    std::vector<std::string> names;
    for (const auto& e : w.entries()) names.push_back(e.name);
    // SUB is there although it does not match, as the mask applies to files; its own A.PAS is not,
    // because the listing does not go down into directories.
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "SUB", "NOON.PAS"}));
  });
  // A directory that is not there: said so, and the listing stays.
  term.Key(kKeyAltM).Key(kKeyCtrlY).Type("NOSUCH/*.C").Key(kKeyEnter);
  term.Then([&] {
    // The path shows where the name was looked up: in the current directory list/SUB, although the
    // window is showing list by now.
    EXPECT_NE(screen.RowText(12).find(Path("list/SUB/NOSUCH/") + ": no such directory"), std::string::npos)
        << Dump(screen, 1, 25);
  });
  // Space closes the message; after that the mask, the directory and the title must all be the
  // earlier ones.
  term.Key(kKeySpace);
  term.Then([&] {
    EXPECT_EQ(l.list_dir, Path("list/"));
    EXPECT_EQ(l.file_mask, "*.PAS");
    EXPECT_EQ(w.Title(), " " + Path("list/") + "*.PAS ");
  });
  term.Key(kKeyEsc).Type("q");
  w.Run();
  EXPECT_EQ(term.starved(), 0);
}

TEST_F(SelectTest, EnterOnAnEmptyListDoesNothing) {
  ScriptBackend term;
  Screen screen(term);
  SelectWindow w(screen, Reader(), Listing());
  bool opened = false;
  w.open_file = [&](SelectWindow&, const std::string&) { opened = true; };
  // A directory that does not exist gives not even "." and "..", unlike an empty one, so Current()
  // has nothing to point to and Enter must cope with a null entry.
  w.List(Path("gone"));
  EXPECT_EQ(w.Current(), nullptr);
  term.Key(kKeyEnter).Key(kKeyEnter).Key(kKeyEsc).Type("q");
  w.Run();
  EXPECT_FALSE(opened);
  EXPECT_EQ(term.starved(), 0);
}

TEST_F(SelectTest, ColoursFromTheOptionsRedrawTheWindowWithTheSameEntries) {
  MakeDemo();
  ScriptBackend term;
  Screen screen(term);
  ReaderState& st = Reader();
  SelectWindow w(screen, st, Listing());
  w.List(Path("list"));
  // Down to the second entry, then options, Colors, Green. The bar must still be on index 1 after
  // the redraw, which shows that the list was not read again from the top.
  term.Key(kKeyDown).Key(kKeyF3).Type("c").Type("g");
  term.Then([&] {
    EXPECT_EQ(st.colours, BuiltInColourSet(ColourChoice::Green));
    // Background 2, green, with foreground 15, white.
    EXPECT_EQ(screen.AttrAt(2, 1), 0x2F);  // the frame in the new colours
    EXPECT_EQ(w.CurrentIndex(), 1);
  });
  term.Key(kKeyEsc).Type("q");
  w.Run();
}

TEST_F(SelectTest, AfterFiveIdleMinutesTheScreenBlanksAndTheWakingKeyIsSwallowed) {
  MakeDemo();
  ScriptBackend term;
  Screen screen(term);
  SelectWindow w(screen, Reader(), Listing());
  w.List(Path("list"));
  // The program's hooks: the idle check between waits, the idle time
  // restarted by every key.
  IdleHookGuard idle(screen, 500, [&screen] { IdleCheck(screen); });
  // The filter hands the key on unchanged; its one effect is the restart of the idle time.
  KeyFilterGuard filter(screen, [](KeyCode k) {
    RestartIdleTimer();
    return k;
  });
  // Scripted time: a key 20 s after the blanker came, then Esc and Quit.
  int step = 0;
  // Each reading of the clock may queue the next keys. The blanker comes at 300 seconds, the
  // waking key at 320 and the way out at 330. The step counter keeps these apart and lets each
  // happen once.
  SetMonotonicClock([&] {
    int t = term.slept_ms();
    if (step == 0 && t >= 320000) {
      step = 1;
      term.Type("q");  // wakes the blanker; must not quit
    } else if (step == 1 && t >= 330000) {
      step = 2;
      term.Key(kKeyEsc).Type("q");
    }
    return static_cast<int64_t>(t);
  });
  term.RecordFrames(true);
  w.Run();
  bool blanked = false;
  for (const Grid& g : term.Frames())
    if (g.RowText(1).find("KELP .. Any key continues") != std::string::npos) blanked = true;
  EXPECT_TRUE(blanked);
  // Had the "q" reached the window, Run would have returned with the step still at 1.
  EXPECT_EQ(step, 2);  // the "q" that woke it did not end the program
  EXPECT_GE(term.slept_ms(), 330000);
  // The clock refers to local variables and this class's TearDown leaves it alone, so it has to be
  // removed before the test returns.
  SetMonotonicClock({});
}

TEST_F(SelectTest, ATerminationSignalEndsThroughTheExitAction) {
  ScriptBackend term;
  Screen screen(term);
  int got = 0;
  SetTerminationAction([&](int sig) { got = sig; });
  // Must come before the raise: the default action for SIGHUP would end the test program.
  InstallTerminationHandlers();
  ::raise(SIGHUP);
  // The handler merely notes the signal. The action runs later, from IdleCheck, which also clears
  // the note so that it is acted on once.
  EXPECT_EQ(TerminationSignal(), SIGHUP);
  IdleCheck(screen);
  EXPECT_EQ(got, SIGHUP);
  EXPECT_EQ(TerminationSignal(), 0);
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGHUP, SIG_DFL);
  // The action refers to the local variable got, so it must not outlive the test.
  SetTerminationAction({});
}

// ---- Start-up -------------------------------------------------------------------------

TEST_F(SelectTest, StartUpWithAndWithoutReaderIni) {
  {
    // The inner block ends the terminal and the screen before the state is reset, so the second
    // start shares nothing with the first but the files.
    ScriptBackend term;
    Screen screen(term);
    ReaderState& st = Reader();
    StartReader(screen, st, program_);
    // True even though no READER.INI exists yet; the exit below then writes the first one.
    EXPECT_TRUE(st.uses_ini);
    EXPECT_EQ(st.colours, BuiltInColourSet(ColourChoice::LightGray));
    EXPECT_EQ(screen.TextAt(25, 1, 23), "..Searching for KELP ..");
    EXPECT_EQ(st.start_dir, dir_);
    // The packet directory ends in a slash, the start directory does not.
    EXPECT_EQ(st.packet_dir, dir_ + "/");
    EXPECT_EQ(st.text_buffer.size(), kTextBufferSize);
    std::string message;
    ReaderExit(&screen, st, &message);
    EXPECT_EQ(message, "");
    EXPECT_EQ(test::ReadText(Path("bin/READER.INI")).substr(0, 16), "COLOR=LIGHTGRAY\n");
  }
  ResetReader();
  test::WriteText(Path("bin/READER.INI"), "[kelp]\n; comments only\n");
  {
    ScriptBackend term;
    Screen screen(term);
    ReaderState& st = Reader();
    StartReader(screen, st, program_);
    // An INI file that sets no colour gives Cyan, whereas having no file at all gave LightGray.
    EXPECT_EQ(st.colours, BuiltInColourSet(ColourChoice::Cyan));
    ReaderExit(&screen, st, nullptr);
    std::string ini = test::ReadText(Path("bin/READER.INI"));
    // The file is written anew and not patched: it starts with COLOR= where the section line used
    // to be.
    EXPECT_EQ(std::count(ini.begin(), ini.end(), '\n'), 9);
    EXPECT_EQ(ini.substr(0, 11), "COLOR=CYAN\n");
  }
}

TEST_F(SelectTest, KelpWinsAndATextExtensionLosesItsDot) {
  MakeDir(Path("packets"));
  MakeDir(Path("Other"));
  env_.Set("KELP", Path("packets"));
  // KELPDIR is set as well, so the test can tell which of the two wins.
  test::WriteText(Path("bin/READER.INI"), "KELPDIR=" + Path("OTHER") + "\nTEXTEXT=.TXT\nPRINTER=LPT2\n");
  ScriptBackend term;
  Screen screen(term);
  ReaderState& st = Reader();
  StartReader(screen, st, program_);
  EXPECT_EQ(st.packet_dir, Path("packets/"));
  EXPECT_EQ(st.text_ext, "TXT");
  EXPECT_EQ(st.printer_name, "LPT1");  // no second port here
}

TEST_F(SelectTest, AKelpdirWithoutCrtKlpStaysAndIsWrittenBack) {
  MakeDir(Path("mine"));
  test::WriteText(Path("bin/READER.INI"), "KELPDIR=" + Path("mine") + "\n");
  ScriptBackend term;
  Screen screen(term);
  ReaderState& st = Reader();
  StartReader(screen, st, program_);
  EXPECT_EQ(st.packet_dir, Path("mine/"));
  ReaderExit(&screen, st, nullptr);
  // The directory is written back with the slash that start-up added to it.
  EXPECT_NE(test::ReadText(Path("bin/READER.INI")).find("KELPDIR=" + Path("mine/") + "\n"), std::string::npos);
}

TEST_F(SelectTest, AProgramWithoutReadInItsNameNeitherReadsNorWritesTheIni) {
  std::string other = Path("bin/kelpadd");
  test::WriteText(other, FakeElf(400));
  test::WriteText(Path("bin/READER.INI"), "COLOR=RED\n");
  ScriptBackend term;
  Screen screen(term);
  // The reference stays valid for the exit below, which has to leave the INI file alone.
  ReaderState& st = Reader();
  // The scratch directory's own name must not contain the word.
  ASSERT_EQ(UpperAscii(other).find("READ"), std::string::npos);
  StartReader(screen, st, other);
  // Red would mean that the file had been read.
  EXPECT_EQ(st.colours, BuiltInColourSet(ColourChoice::LightGray));
  ReaderExit(&screen, st, nullptr);
  EXPECT_EQ(test::ReadText(Path("bin/READER.INI")), "COLOR=RED\n");
}

// Three starts of the same program file. The first appends the record, the second must find the
// saved directory, colours and sort field in it, and the third sets the record against an INI file
// that disagrees with it.
TEST_F(SelectTest, FirstRunWritesTheRecordAndTheSecondReadsTheSavedDirectory) {
  MakeDemo();
  {
    ScriptBackend term;
    Screen screen(term);
    ReaderState& st = Reader();
    StartReader(screen, st, program_);
    SelectWindow w(screen, st, Listing());
    ASSERT_TRUE(StartAddMode(screen, st, Listing(), w, ""));
    int64_t size = 0;
    FileSize(program_, size);
    // Start-up itself appends the 195 bytes of the record to the 400-byte program, before anything
    // is saved on leaving.
    EXPECT_EQ(size, 400 + 195);
    EXPECT_EQ(Listing().list_dir, dir_);
    EXPECT_EQ(Listing().target_packet, dir_ + "/*.KLP");
    EXPECT_EQ(Listing().header_from, "KELP SUPPORT GROUP");
    EXPECT_EQ(Listing().header_subject, "");
    // The user goes elsewhere with Alt+M and picks blue.
    Listing().list_dir = Path("list/");
    ApplyColourSet(st, BuiltInColourSet(ColourChoice::Blue));
    st.settings.sort_field = kSortDate;
    // Stores the changed listing and settings in the record; READER.INI is written separately by
    // the exit that follows.
    ASSERT_TRUE(FinishAddMode(screen, st, Listing()));
    ReaderExit(&screen, st, nullptr);
  }
  // Without these resets the second start would find the values still in memory, and the test
  // would prove nothing about the files.
  ResetReader();
  Listing() = ListingState();
  {
    ScriptBackend term;
    Screen screen(term);
    ReaderState& st = Reader();
    StartReader(screen, st, program_);
    SelectWindow w(screen, st, Listing());
    ASSERT_TRUE(StartAddMode(screen, st, Listing(), w, ""));
    EXPECT_EQ(Listing().list_dir, Path("list/"));
    EXPECT_EQ(w.ShownDir(), Path("list/"));
    // The record's colours and sort field win over READER.INI's.
    EXPECT_EQ(st.colours, BuiltInColourSet(ColourChoice::Blue));
    EXPECT_EQ(st.settings.sort_field, kSortDate);
  }
  // READER.INI asks for 50 rows, the record (written in 25) wins.
  std::string ini = test::ReadText(Path("bin/READER.INI"));
  test::WriteText(Path("bin/READER.INI"), ini + "43/50=YES\n");
  ResetReader();
  Listing() = ListingState();
  // The terminal needs 50 rows, or the INI file's wish for the tall mode could not be met and
  // there would be nothing for the record to undo.
  ScriptBackend term(50);
  Screen screen(term);
  ReaderState& st = Reader();
  StartReader(screen, st, program_);
  // At this point only READER.INI has been applied; the record is read by StartAddMode and takes
  // the screen back to 25 rows.
  EXPECT_TRUE(screen.TallMode());
  SelectWindow w(screen, st, Listing());
  ASSERT_TRUE(StartAddMode(screen, st, Listing(), w, ""));
  EXPECT_FALSE(screen.TallMode());
  EXPECT_FALSE(st.settings.tall_mode);
}

TEST_F(SelectTest, ArgumentsEndInAMask) {
  MakeDemo();
  struct Case {
    std::string arg, dir, mask;
  };
  // The text after the last slash becomes the mask, even when it names a directory: "list" alone
  // gives its parent and the mask "list", while "list/" gives an empty mask. Relative arguments
  // start from the current directory.
  const Case cases[] = {
      {Path("list/*.PAS"), Path("list/"), "*.PAS"},
      {Path("list/"), Path("list/"), ""},
      {Path("list"), dir_ + "/", "list"},
      {"list/*.txt", Path("list/"), "*.txt"},
  };
  for (const auto& c : cases) {
    // The program file is not renewed between the cases, so from the second one on it already has
    // a record, and the argument must win over the directory saved there.
    ResetReader();
    Listing() = ListingState();
    ScriptBackend term;
    Screen screen(term);
    ReaderState& st = Reader();
    StartReader(screen, st, program_);
    SelectWindow w(screen, st, Listing());
    ASSERT_TRUE(StartAddMode(screen, st, Listing(), w, c.arg));
    EXPECT_EQ(Listing().list_dir, c.dir) << c.arg;
    EXPECT_EQ(Listing().file_mask, c.mask) << c.arg;
  }
}

TEST_F(SelectTest, AProgramInADirectoryThatRefusesWritesUsesTheFallbackOrFails) {
  std::string bin = Path("bin/");
  // Refuses the creation of files below bin and lets all else through. The hook refers to the
  // local variable bin, so it must be gone before the test returns.
  SetFaultHook([&](DosOp op, const std::string& p) -> uint16_t {
    return (op == DosOp::Create && p.rfind(bin, 0) == 0) ? kDosAccessDenied : 0;
  });
  ScriptBackend term;
  Screen screen(term);
  ReaderState& st = Reader();
  StartReader(screen, st, program_);
  SelectWindow w(screen, st, Listing());
  ASSERT_TRUE(StartAddMode(screen, st, Listing(), w, ""));
  // The fallback lies below XDG_CONFIG_HOME, which the fixture points into the scratch directory.
  EXPECT_TRUE(FileExists(Path("config/kelp/reader")));
  // Now nothing can be created anywhere, so the fallback fails as well and FinishAddMode has to
  // report it.
  SetFaultHook([](DosOp op, const std::string&) -> uint16_t { return op == DosOp::Create ? kDosAccessDenied : 0; });
  EXPECT_FALSE(FinishAddMode(screen, st, Listing()));
  // READER.INI that cannot be written gives one line for standard error.
  std::string message;
  ReaderExit(&screen, st, &message);
  EXPECT_EQ(message.rfind("reader: could not write ", 0), 0u) << message;
  SetFaultHook({});
}

TEST_F(SelectTest, ATerminalThatLosesTheTallModeGetsTheWindowAnewAt25Rows) {
  MakeDemo();
  ScriptBackend term(50);
  Screen screen(term);
  ReaderState& st = Reader();
  ASSERT_TRUE(screen.SetTallMode(true));
  st.settings.tall_mode = true;
  // The callback copies the screen's mode into the settings, so that the two agree after the
  // terminal has forced a change.
  KeyFilterGuard filter(screen, [&](KeyCode key) {
    return ProgramKeyFilter(screen, key, [&] { st.settings.tall_mode = screen.TallMode(); });
  });
  SelectWindow w(screen, st, Listing());
  w.List(Path("list/"));
  // The status line is on the last row but one: 49 of 50 here, and 24 of 25 after the change.
  term.Then([&] { EXPECT_NE(screen.RowText(49).find("ESC-Quit"), std::string::npos); });
  term.ResizeTo(30, 80);  // no room for 43 or 50 rows any more: keys would be held
  term.Then([&] {
    // The new terminal has 30 rows, but the screen uses 25 of them.
    EXPECT_EQ(screen.Rows(), 25);
    EXPECT_FALSE(st.settings.tall_mode);
    EXPECT_NE(screen.RowText(24).find("ESC-Quit"), std::string::npos);
  });
  term.Keys({kKeyEsc}).Type("q");
  w.Run();
  EXPECT_EQ(term.starved(), 0);
}

}  // namespace
}  // namespace kelp
