// The selection window's list: SelectLine, the excluded names, the order,
// and the listing state's path rules.
#include "reader/select/select_list.h"

#include <utime.h>

#include <ctime>

#include "reader_fixture.h"

namespace kelp {
namespace {

// Packs a local date and time the DOS way: years since 1980 from bit 9, the month from bit 5 and
// the day; then the hour from bit 11 and the minute from bit 5, with seconds left at 0. May 31,
// 1994 gives (14 << 9) | (5 << 5) | 31 = 7359. Years before 1980 do not fit.
uint32_t DosTime(int y, int mo, int d, int h, int mi) {
  return MakeDosDateTime(static_cast<uint16_t>(((y - 1980) << 9) | (mo << 5) | d),
                         static_cast<uint16_t>((h << 11) | (mi << 5)));
}

TEST(SelectLineTest, TimeColumnInTwelveHourForm) {
  // Midnight and noon have marks of their own, M and N, but only on the full hour: 0:05 is already
  // 1205Am and 12:30 is 1230Pm. Hour 0 shows as 12, hour 13 as 01.
  const std::pair<std::pair<int, int>, const char*> cases[] = {
      {{0, 0}, "1200M "}, {{0, 5}, "1205Am"},  {{9, 5}, "0905Am"}, {{11, 59}, "1159Am"},
      {{12, 0}, "1200N "}, {{12, 30}, "1230Pm"}, {{13, 7}, "0107Pm"}, {{23, 0}, "1100Pm"},
  };
  for (const auto& [t, text] : cases) EXPECT_EQ(TimeColumn(t.first, t.second), text) << t.first << ":" << t.second;
}

// The picture: name 12, 8 blanks, size 8, 9 blanks, date, 9 blanks, time,
// 7 blanks, attributes 4.
std::string Line(std::string name, std::string size, std::string date, std::string time, std::string attrs) {
  name.resize(12, ' ');
  // The padding goes on the right, which suits "<DIR>"; a number has to be handed in already
  // right-aligned to 8 columns.
  size.resize(8, ' ');
  // With an 8-column date and a 7-column time the parts add up to 12 + 8 + 8 + 9 + 8 + 9 + 7 + 7 +
  // 4 = 72, the length checked below.
  return name + std::string(8, ' ') + size + std::string(9, ' ') + date + std::string(9, ' ') + time +
         std::string(7, ' ') + attrs;
}

TEST(SelectLineTest, ThePictureFilled) {
  // Here the time has a colon, 09:05Am, which TimeColumn leaves out.
  EXPECT_EQ(SelectLine("HELLO.PAS", kAttrArchive, 1234, DosTime(1994, 5, 31, 9, 5)),
            Line("HELLO.PAS", "    1234", "05/31/94", "09:05Am", "   A"));
  EXPECT_EQ(SelectLine("NOON.TXT", kAttrArchive | kAttrReadOnly, 7, DosTime(2026, 12, 1, 12, 0)),
            Line("NOON.TXT", "       7", "12/01/26", "12:00N ", "R  A"));
  EXPECT_EQ(SelectLine("MIDNIGHT", kAttrArchive, 0, DosTime(2000, 1, 2, 0, 0)),
            Line("MIDNIGHT", "       0", "01/02/00", "12:00M ", "   A"));
  // A plain directory shows no letter in the attribute column, and its size gives way to <DIR>.
  EXPECT_EQ(SelectLine("SUB", kAttrDirectory, 0, DosTime(1999, 1, 2, 3, 4)),
            Line("SUB", "<DIR>", "01/02/99", "03:04Am", "    "));
  std::string longer = SelectLine("a long file name.txt", kAttrArchive, 1, 0);
  EXPECT_EQ(longer.size(), 72u);
  // A name over 12 characters keeps its first 11 and ends in a mark, so the columns behind it do
  // not shift.
  EXPECT_EQ(longer.substr(0, 12), "a long file\xAF");
}

TEST(SelectLineTest, SizesThatDoNotFitShowInKOrM) {
  EXPECT_EQ(SizeColumn(99999999), "99999999");
  // One more than 8 digits can show, so the size is divided by 1024 and rounded down: 100000000 /
  // 1024 = 97656.25.
  EXPECT_EQ(SizeColumn(100000000), "  97656K");
  // In K this would be 20971520K, nine columns, so the next unit is used.
  EXPECT_EQ(SizeColumn(int64_t(20) << 30), "  20480M");  // above the K range
  // The largest value that still fits in K; it fills all 8 columns.
  EXPECT_EQ(SizeColumn(int64_t(9999999) * 1024), "9999999K");
}

TEST(SelectLineTest, ExcludedFragmentsMatchAnywhereInTheName) {
  for (const char* n : {"GAME.EXE", "sheet.wks", "x.wk1", "old.zip", "A.KLP.BAK", "tool.com"})
    EXPECT_TRUE(IsExcludedName(n)) << n;
  for (const char* n : {"notes.txt", "WORK", "unit.pas", "readme"}) EXPECT_FALSE(IsExcludedName(n)) << n;
}

class ListingTest : public test::ReaderTest {
 protected:
  // With no time given, the file keeps the one it got when it was written.
  void Touch(const std::string& name, std::time_t when = 0) {
    test::WriteText(Path("list/" + name), "12345");
    if (when) {
      utimbuf t{when, when};
      ::utime(Path("list/" + name).c_str(), &t);
    }
  }
  // Keeps the order of the listing, so the comparisons below check the sorting as well as the
  // choice of names.
  std::vector<std::string> Names(const std::string& mask) {
    std::vector<std::string> out;
    for (const auto& e : ListDirectory(Path("list"), mask)) out.push_back(e.name);
    return out;
  }
  void SetUp() override {
    ReaderTest::SetUp();
    MakeDir(Path("list"));
  }
};

TEST_F(ListingTest, DirectoriesFirstThenFilesByLineOnlyWhatMayBeListed) {
  Touch("PROG.EXE");
  Touch("SHEET.WKS");
  Touch("notes.txt");
  Touch(".hidden");
  Touch("unit.pas");
  MakeDir(Path("list/sub"));
  MakeDir(Path("list/pack.zip"));
  MakeDir(Path("list/.git"));
  // The program, the spreadsheet and both names with a leading dot are left out. So is pack.zip,
  // although it is a directory: the excluded fragments apply to directories too.
  EXPECT_EQ(Names("*.*"), (std::vector<std::string>{".", "..", "sub", "notes.txt", "unit.pas"}));
  // Directories whatever the mask.
  EXPECT_EQ(Names("*.PAS"), (std::vector<std::string>{".", "..", "sub", "unit.pas"}));
  // An empty mask lists every file.
  EXPECT_EQ(Names(""), (std::vector<std::string>{".", "..", "sub", "notes.txt", "unit.pas"}));
  auto entries = ListDirectory(Path("list"), "*.*");
  // The name is padded to 12 columns and followed by 8 blanks, so <DIR> starts after 20
  // characters.
  EXPECT_EQ(entries[2].text.substr(0, 25), "sub                 <DIR>");
  // Without the cast a signed char would compare as -1 and never equal 0xFF.
  EXPECT_EQ(static_cast<uint8_t>(entries[2].text.back()), 0xFF);  // a plain directory's end mark
  EXPECT_TRUE(entries[2].IsDirectory());
  EXPECT_EQ(entries[3].text.back(), 'A');
}

TEST_F(ListingTest, AReadOnlyDirectorySortsAmongTheFiles) {
  Touch("alpha.txt");
  Touch("zulu.txt");
  MakeDir(Path("list/middle"));
  ASSERT_EQ(SetAttributes(Path("list/middle"), kAttrDirectory | kAttrReadOnly), 0);
  std::vector<std::string> names = Names("*.*");
  // Taken off as soon as the names are read, so the scratch directory is cleaned up with an
  // ordinary directory in it.
  SetAttributes(Path("list/middle"), kAttrDirectory);
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "alpha.txt", "middle", "zulu.txt"}));
}

TEST_F(ListingTest, TheOrderIsTheByteOrderOfTheLine) {
  Touch("apple.txt");
  Touch("Zed.txt");
  Touch("BANANA.TXT");
  // Capitals come before small letters in ASCII, so Zed.txt stands ahead of apple.txt; sorting
  // without regard to case would put it last.
  EXPECT_EQ(Names("*.TXT"), (std::vector<std::string>{".", "..", "BANANA.TXT", "Zed.txt", "apple.txt"}));
}

TEST_F(ListingTest, NamesWithBlanksAndLongNamesKeepTheirWholeName) {
  Touch("my notes of today.txt");
  auto entries = ListDirectory(Path("list"), "*.TXT");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].name, "my notes of today.txt");
  EXPECT_EQ(entries[2].text.substr(0, 12), "my notes of\xAF");
  // The path is built from the whole name; the shortened text of the line would lead to no file.
  EXPECT_EQ(EntryPath(Path("list"), entries[2]), Path("list/my notes of today.txt"));
  EXPECT_EQ(EntryPath(Path("list"), entries[1]), dir_);  // ".." is the parent
}

TEST(ListStateTest, PathsAndMasks) {
  std::string cwd = CurrentDir();
  std::string dir, mask;
  // The relative path is resolved against the current directory, so the expected value is worked
  // out from that.
  SplitListPath("../*.PAS", dir, mask);
  EXPECT_EQ(dir, DirPart(cwd));
  EXPECT_EQ(mask, "*.PAS");
  SplitListPath("/tmp/", dir, mask);
  EXPECT_EQ(dir, "/tmp/");
  EXPECT_EQ(mask, "");
  SplitListPath("/usr/share", dir, mask);  // a bare directory: its parent, its name as the mask
  EXPECT_EQ(dir, "/usr/");
  EXPECT_EQ(mask, "share");
  // The slash between directory and mask is put in when the directory does not end in one.
  EXPECT_EQ(SelectTitle("/usr", "*.*"), " /usr/*.* ");
  EXPECT_TRUE(AcceptNewMask("*.PAS", "*.*"));
  EXPECT_TRUE(AcceptNewMask("../*.C", "*.*"));
  EXPECT_FALSE(AcceptNewMask("NOTES.TXT", "*.*"));  // no wildcard
  EXPECT_FALSE(AcceptNewMask("*.*", "*.*"));        // unchanged
  EXPECT_FALSE(AcceptNewMask("   ", "*.*"));
  EXPECT_TRUE(AcceptNewMask("*.pas", "*.PAS"));     // exact comparison
}

}  // namespace
}  // namespace kelp
