// READER.INI: line cleaning, the key table, loading and the nine lines
// written back; the colour sets and the printer check.
#include "reader/core/settings.h"

#include <algorithm>
#include <functional>

#include "reader_fixture.h"

namespace kelp {
namespace {

using test::ReadText;
using test::WriteText;

// Key and value are compared exactly, so a blank inside an expected string is part of what the row
// demands.
struct CleanCase {
  const char* line;
  const char* key;
  const char* value;
};

TEST(IniLineTest, CleansCommentsAndSplitsAtTheFirstEquals) {
  // Blanks are trimmed from the ends of the line, after the comment is cut, not around the equals
  // sign: "KEY = V" gives the key "KEY " and the value " V". A bracketed part is dropped but text
  // after it still counts, so "[Settings] SORT=F" sets SORT. An opening bracket with no partner
  // cuts the rest, while a lone closing one is plain text.
  const CleanCase cases[] = {
      {"COLOR=blue", "COLOR", "BLUE"},
      {"  sort=date   ", "SORT", "DATE"},
      {"COLOR=RED ; a comment", "COLOR", "RED"},
      {"; only a comment", "", ""},
      {"[Settings]", "", ""},
      {"[Settings] SORT=F", "SORT", "F"},
      {"TEXTEXT=TXT [rest", "TEXTEXT", "TXT"},
      {"KEY = V", "KEY ", " V"},
      {"A=B=C", "A", "B=C"},
      {"no equals", "NO EQUALS", ""},
      {"PRINTER=LPT2]", "PRINTER", "LPT2]"},
      {"SORT=D\r", "SORT", "D"},
  };
  for (const auto& c : cases) {
    IniLine l = CleanIniLine(c.line);
    EXPECT_EQ(l.key, c.key) << c.line;
    EXPECT_EQ(l.value, c.value) << c.line;
  }
}

TEST(IniLineTest, KeyTable) {
  struct Case {
    const char* line;
    // A predicate for each row lets one table check colours, flags and strings alike.
    std::function<bool(const ReaderState&)> holds;
  };
  // COLOR = BLUE stays light gray because its key keeps the blank and matches nothing. Unknown
  // words are not errors: KELPADDS=maybe leaves the flag on, SHOWSTATS=1 and 43/50=ON leave theirs
  // off. CPLUSPLUS has nine letters and is cut to eight; LPT3X is cut to four.
  const Case cases[] = {
      {"COLOR=MAGENTA", [](const ReaderState& s) { return s.colours == BuiltInColourSet(ColourChoice::Magenta); }},
      {"COLOR=PURPLE", [](const ReaderState& s) { return s.colours == BuiltInColourSet(ColourChoice::LightGray); }},
      {"COLOR = BLUE", [](const ReaderState& s) { return s.colours == BuiltInColourSet(ColourChoice::LightGray); }},
      {"SORT=date", [](const ReaderState& s) { return s.settings.sort_field == kSortDate; }},
      {"SORT=Subject", [](const ReaderState& s) { return s.settings.sort_field == kSortSubject; }},
      {"SORT=xyz", [](const ReaderState& s) { return s.settings.sort_field == kSortNumber; }},
      {"KELPADDS=false", [](const ReaderState& s) { return !s.settings.kelp_adds; }},
      {"KELPADDS=maybe", [](const ReaderState& s) { return s.settings.kelp_adds; }},
      {"SHOWSTATS=yes", [](const ReaderState& s) { return s.settings.show_stats; }},
      {"SHOWSTATS=1", [](const ReaderState& s) { return !s.settings.show_stats; }},
      {"43/50=TRUE", [](const ReaderState& s) { return s.tall_requested; }},
      {"43/50=ON", [](const ReaderState& s) { return !s.tall_requested; }},
      {"TEXTEXT=cplusplus", [](const ReaderState& s) { return s.text_ext == "CPLUSPLU"; }},
      {"TEXTEXT=", [](const ReaderState& s) { return s.text_ext == "PAS"; }},
      {"PRINTER=lpt3x", [](const ReaderState& s) { return s.printer_name == "LPT3"; }},
  };
  for (const auto& c : cases) {
    // A fresh state for each row keeps one line's effect out of the next, so defaults can be
    // checked too.
    ReaderState s;
    ApplyIniLine(s, CleanIniLine(c.line));
    EXPECT_TRUE(c.holds(s)) << c.line;
  }
  // A leading dot or wildcard goes, and so does a trailing wildcard; only the bare extension
  // remains.
  EXPECT_EQ(CleanTextExt(".TXT"), "TXT");
  EXPECT_EQ(CleanTextExt("*.C*"), "C");
}

TEST(ColourTest, MonochromeReplacesEveryChoiceAndTheNameComesFromSlotOne) {
  ReaderState s;
  // The flag has to be set before the line is applied: colours then takes the monochrome set,
  // while chosen_colours keeps blue for saving.
  s.monochrome = true;
  ApplyIniLine(s, CleanIniLine("COLOR=BLUE"));
  EXPECT_EQ(s.colours, kMonochromeSet);
  EXPECT_EQ(s.chosen_colours, BuiltInColourSet(ColourChoice::Blue));
  // The set written back is what the user chose.
  EXPECT_EQ(ConfigurationLines(s)[0], "COLOR=BLUE");
  // Each built-in set must map back to its own name, or saving would write a different COLOR than
  // the one loaded.
  for (int i = 0; i < kColourChoices; ++i) {
    auto c = static_cast<ColourChoice>(i);
    EXPECT_EQ(ColourSetName(BuiltInColourSet(c)), ColourChoiceName(c));
  }
}

// A named port that is not installed falls back to LPT1, even when LPT2 is installed, and LPT1
// stands even when nothing is installed.
TEST(PrinterTest, OnlyAnInstalledPortIsKept) {
  struct Case {
    const char* name;
    std::vector<int> installed;
    const char* result;
  };
  const Case cases[] = {
      {"LPT2", {1}, "LPT1"},      // second port named, one installed
      {"LPT2", {2}, "LPT2"},      // only KELP_LPT2 set
      {"LPT3", {1, 2}, "LPT1"},
      {"LPT3", {1, 2, 3}, "LPT3"},
      {"LPT1", {}, "LPT1"},
      {"PRN", {1, 2}, "LPT1"},
      {"LPT9", {1, 2, 3}, "LPT1"},
  };
  for (const auto& c : cases) {
    ReaderState s;
    s.printer_name = c.name;
    // The check asks about ports through a callback taking the port number, so the test needs no
    // real printer or environment setting.
    CheckPrinterPort(s, [&](int p) {
      return std::find(c.installed.begin(), c.installed.end(), p) != c.installed.end();
    });
    EXPECT_EQ(s.printer_name, c.result) << c.name;
    // The name and the number must agree: the fourth character of "LPT3" is '3', which less '0'
    // gives port 3.
    EXPECT_EQ(s.printer_port, s.printer_name[3] - '0');
  }
}

// Places a program file in a bin directory of the test's own, because the INI is looked for beside
// program_path; each test then decides whether one exists there.
class IniFileTest : public test::ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    MakeDir(Path("bin"));
    state_.program_path = Path("bin/reader");
    test::WriteText(state_.program_path, "program");
  }
  ReaderState state_;
};

TEST_F(IniFileTest, CommentsOnlyGiveCyanAndTheNineLinesAreWrittenBack) {
  WriteText(Path("bin/READER.INI"), "[Reader]\n; nothing set\n;COLOR=RED\n");
  EXPECT_TRUE(LoadConfiguration(state_));
  EXPECT_EQ(state_.config_path, Path("bin/READER.INI"));
  // A file that sets no colour gives cyan, unlike having no file at all, where light gray stays.
  EXPECT_EQ(state_.colours, BuiltInColourSet(ColourChoice::Cyan));
  EXPECT_EQ(state_.settings.sort_field, kSortNumber);
  EXPECT_EQ(state_.text_ext, "PAS");
  ASSERT_EQ(SaveConfiguration(state_), 0);
  // The whole text is compared, so the order of the lines counts, as do the slash that ends each
  // directory and the defaults written for keys the file never set.
  EXPECT_EQ(ReadText(Path("bin/READER.INI")),
            "COLOR=CYAN\n43/50=NO\nSORT=NUMBER\nTEXTEXT=PAS\nEXTRACTDIR=" + dir_ +
                "/\nPRINTER=LPT1\nKELPDIR=" + dir_ + "/\nKELPADDS=YES\nSHOWSTATS=NO\n");
}

TEST_F(IniFileTest, WithoutAFileTheDefaultsStayAndOneIsWrittenBesideTheProgram) {
  EXPECT_FALSE(LoadConfiguration(state_));
  EXPECT_EQ(state_.colours, BuiltInColourSet(ColourChoice::LightGray));
  // The failed load does not prevent saving; the path for the new file is still worked out from
  // the program's place.
  ASSERT_EQ(SaveConfiguration(state_), 0);
  EXPECT_NE(ReadText(Path("bin/READER.INI")).find("COLOR=LIGHTGRAY\n"), std::string::npos);
}

TEST_F(IniFileTest, LaterLinesWinAndDirectoriesAreFoundWhateverTheirCase) {
  MakeDir(Path("Packets"));
  WriteText(Path("bin/READER.INI"),
            "COLOR=RED\nCOLOR=green\nKELPDIR=" + dir_ + "/PACKETS\nEXTRACTDIR=/no/such/dir\nSORT=F\n");
  LoadConfiguration(state_);
  EXPECT_EQ(state_.colours, BuiltInColourSet(ColourChoice::Green));
  // PACKETS is matched to the directory on disk and stored with its real spelling, since a
  // case-sensitive file system would not open the other one.
  EXPECT_EQ(state_.packet_dir, dir_ + "/Packets");
  // A directory that does not exist is not kept; the setting ends up as dir_.
  EXPECT_EQ(state_.extract_dir, dir_);
  EXPECT_EQ(state_.settings.sort_field, kSortFrom);
}

TEST_F(IniFileTest, AProgramDirectoryThatRefusesTheFileSendsItToTheUserDirectory) {
  std::string bin = Path("bin/");
  // The hook returns a DOS error to make a call fail, or 0 to let it through. Searching backwards
  // from position 0 is a prefix test, so just files created under bin/ are refused and the user
  // directory still works.
  SetFaultHook([&](DosOp op, const std::string& p) -> uint16_t {
    return (op == DosOp::Create && p.rfind(bin, 0) == 0) ? kDosAccessDenied : 0;
  });
  LoadConfiguration(state_);
  ASSERT_EQ(SaveConfiguration(state_), 0);
  EXPECT_EQ(state_.config_path, Path("config/kelp/READER.INI"));
  EXPECT_FALSE(FileExists(Path("bin/READER.INI")));
  EXPECT_NE(ReadText(Path("config/kelp/READER.INI")).find("SORT=NUMBER"), std::string::npos);
  // The hook refers to the local bin, so it must be cleared before the test returns.
  SetFaultHook({});
  // Read from where it was written.
  EXPECT_EQ(IniPathFor(state_.program_path), Path("config/kelp/READER.INI"));
}

TEST_F(IniFileTest, AFailedWriteLeavesTheOldFileWhole) {
  WriteText(Path("bin/READER.INI"), "COLOR=RED\n");
  LoadConfiguration(state_);
  // Opening and creating still succeed here; the failure comes once a file is already being
  // written, when overwriting in place could have lost the old settings.
  SetFaultHook([&](DosOp op, const std::string&) -> uint16_t {
    return op == DosOp::Write ? kDosDiskFull : 0;
  });
  std::string where;
  EXPECT_EQ(SaveConfiguration(state_, &where), kDosDiskFull);
  SetFaultHook({});
  // The path is reported on failure as well, so the user can be told which file could not be
  // written.
  EXPECT_EQ(where, Path("bin/READER.INI"));
  EXPECT_EQ(ReadText(Path("bin/READER.INI")), "COLOR=RED\n");
  SearchRec rec;
  // A nonzero result means that nothing matched, so the unfinished new file was removed.
  EXPECT_NE(FindFirst(Path("bin/.READER.INI.kelp-new*"), kAttrAnyFile, rec), 0);  // no copy left behind
}

// XDG_CONFIG_HOME is used if it is absolute, then HOME with .config added; with neither, the
// result is empty and there is nowhere else to save.
TEST_F(IniFileTest, WithoutAHomeThereIsNoPerUserPlace) {
  env_.Unset("XDG_CONFIG_HOME");
  env_.Unset("HOME");
  EXPECT_EQ(UserConfigDir(), "");
  env_.Set("HOME", Path("home"));
  EXPECT_EQ(UserConfigDir(), Path("home/.config/kelp/"));
  env_.Set("XDG_CONFIG_HOME", "relative/dir");  // not absolute: ignored
  EXPECT_EQ(UserConfigDir(), Path("home/.config/kelp/"));
  // XDG_CONFIG_HOME is still the relative path, so no usable variable is left. With creation
  // refused as well, saving has to report an error.
  env_.Unset("HOME");
  SetFaultHook([](DosOp op, const std::string&) -> uint16_t { return op == DosOp::Create ? kDosAccessDenied : 0; });
  LoadConfiguration(state_);
  EXPECT_NE(SaveConfiguration(state_), 0);
  SetFaultHook({});
  EXPECT_FALSE(DirectoryExists("/tmp/.config/kelp") && FileExists("/tmp/.config/kelp/READER.INI"));
}

// The match ignores case and covers the whole path, not just the last name: /opt/Readers/kelp
// passes because of its directory.
TEST(ProgramNameTest, OnlyAPathWithReadUsesTheIni) {
  EXPECT_TRUE(ProgramUsesIni("/usr/bin/reader"));
  EXPECT_TRUE(ProgramUsesIni("/opt/Readers/kelp"));
  EXPECT_FALSE(ProgramUsesIni("/usr/local/bin/kelpadd"));
}

TEST(MemoryTest, IndexLimitFromTheAvailableMemory) {
  EXPECT_EQ(IndexLimitFor(0), 0);
  // 74000 bytes are set aside and the rest is divided by 281: 2815 / 281 gives 10, and the 5 spare
  // bytes add nothing. Zero memory gives 0 rather than wrapping round, and a huge amount stops at
  // 65535.
  EXPECT_EQ(IndexLimitFor(74000 + 281 * 10 + 5), 10);
  EXPECT_EQ(IndexLimitFor(uint64_t(1) << 40), 65535);
  ReaderState s;
  AllocateBuffers(s);
  EXPECT_EQ(s.text_buffer.size(), kTextBufferSize);
}

}  // namespace
}  // namespace kelp
