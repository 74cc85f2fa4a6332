// File-mask lists: forms, matching, expansion and sorting.
#include "engine/masks.h"

#include "engine/packet.h"
#include "engine_test_util.h"

namespace kelp {
namespace {

// The stored parts are checked directly, because matching and expansion both depend on how a
// string is split. AddMask and AddName differ on a name without a dot: "0077" gets the extension
// "*" from AddMask but an empty one from AddName. A trailing dot, as in "NOEXT.", asks AddMask for
// the empty extension explicitly.
TEST(MaskListTest, WildcardAndExactForms) {
  FileMaskList list;
  InitMaskList(list);
  ASSERT_TRUE(AddMask("*.PAS", list));
  ASSERT_TRUE(AddMask("0077", list));
  // A mask ending in a separator names a directory, so name and extension both become "*". The
  // backslash is stored as a slash, giving "src/lib/".
  ASSERT_TRUE(AddMask("src\\lib/", list));
  ASSERT_TRUE(AddMask("NOEXT.", list));
  ASSERT_TRUE(AddName("0077", list));
  // Only the last dot starts the extension: the name is "A.B", the extension "TXT".
  ASSERT_TRUE(AddName("dir/A.B.TXT", list));
  ASSERT_EQ(list.Size(), 6u);
  const struct {
    const char* dir;
    const char* name;
    const char* ext;
  } want[] = {{"", "*", "PAS"}, {"", "0077", "*"},   {"src/lib/", "*", "*"},
              {"", "NOEXT", ""}, {"", "0077", ""}, {"dir/", "A.B", "TXT"}};
  // The size assertion above ends the test before this loop could index past the nodes.
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(list.nodes[i].directory, want[i].dir) << i;
    EXPECT_EQ(list.nodes[i].name, want[i].name) << i;
    EXPECT_EQ(list.nodes[i].extension, want[i].ext) << i;
  }
  EXPECT_EQ(list.nodes[5].Path(), "dir/A.B.TXT");
  DisposeMaskList(list);
  EXPECT_TRUE(list.Empty());
}

TEST(MaskListTest, Matching) {
  const struct {
    const char* mask;
    // True builds the list with AddName, false with AddMask. This alone turns "0077" against
    // "0077.PAS" from a match into a miss.
    bool exact;
    const char* name;
    bool match;
  } cases[] = {
      // The classic 8.3 results.
      {"*.PAS", false, "0077.PAS", true},
      {"*.PAS", false, "0077.TXT", false},
      {"*.PAS", false, "0077", false},
      {"0077", false, "0077", true},
      {"0077", false, "0077.PAS", true},
      {"0077", false, "0077.TXT", true},
      {"0077", false, "00771.PAS", false},
      {"0077", true, "0077", true},
      {"0077", true, "0077.PAS", false},
      {"NOEXT.", false, "NOEXT", true},
      {"NOEXT.", false, "NOEXT.TXT", false},
      {"00??.PAS", false, "0077.PAS", true},
      {"00??.PAS", false, "00.PAS", true},    // "?" also matches a missing character
      {"00??.PAS", false, "007.PAS", true},
      {"0?7.PAS", false, "07.PAS", false},    // a literal never matches padding
      {"AB", true, "ABC", false},
      {"*.*", false, "ANY.THING", true},
      {"*.*", false, "NODOT", true},
      {"*.?", false, "A.B", true},
      {"*.?", false, "A.BC", false},
      // Case does not matter; "\" is a separator.
      {"*.pas", false, "unit.PAS", true},
      {"0077.PAS", true, "0077.pas", true},
      {"SUB\\*.PAS", false, "sub/X.PAS", true},
      {"SUB/*.PAS", false, "X.PAS", false},
      {"*.PAS", false, "SUB\\X.PAS", true},  // a mask without directory matches any
      // Long names.
      {"*.pascal", false, "my long unit.pascal", true},
      {"my*unit.*", false, "my long unit.pas", true},
      {"my*unit.*", false, "my long units.pas", false},
      {"report-2024?.txt", false, "report-2024.txt", true},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh list, since a mask left from an earlier case could match in its
    // place.
    FileMaskList list;
    if (c.exact) AddName(c.mask, list);
    else AddMask(c.mask, list);
    EXPECT_EQ(MatchesMaskList(c.name, list), c.match) << c.mask << (c.exact ? " (exact) " : " ") << c.name;
  }
  // An empty list means no filter, so it matches every name rather than none.
  FileMaskList empty;
  EXPECT_TRUE(MatchesMaskList("ANYTHING", empty));
  // One matching mask is enough, whatever its place in the list: "A.PAS" fails the first and
  // passes the second.
  FileMaskList two;
  AddMask("*.TXT", two);
  AddMask("*.PAS", two);
  EXPECT_TRUE(MatchesMaskList("A.PAS", two));
  EXPECT_FALSE(MatchesMaskList("A.INC", two));
}

TEST(MaskListTest, SortByDirectoryNameExtension) {
  FileMaskList list;
  // Case is ignored, so "a.inc" falls between "A" and "A.PAS". An empty directory or extension
  // sorts first.
  for (const char* n : {"b.PAS", "A.TXT", "A", "sub/A.PAS", "A.PAS", "AB.PAS", "a.inc"}) AddName(n, list);
  SortFileList(list);
  std::vector<std::string> got;
  for (const auto& n : list.nodes) got.push_back(n.Path());
  EXPECT_EQ(got, (std::vector<std::string>{"A", "a.inc", "A.PAS", "A.TXT", "AB.PAS", "b.PAS", "sub/A.PAS"}));
}

class ExpandMasksTest : public test::EngineDirTest {};

TEST_F(ExpandMasksTest, FindsFilesOnDisk) {
  for (const char* n : {"one.pas", "TWO.PAS", "three.txt", ".hidden.pas", "noext"}) test::WriteText(n, "x");
  ASSERT_EQ(MakeDir("sub"), 0);
  // This directory's name fits "*.PAS", so its absence from the result shows that directories are
  // skipped.
  ASSERT_EQ(MakeDir("dir.pas"), 0);
  test::WriteText("sub/four.pas", "x");
  FileMaskList masks, files;
  AddMask("*.PAS", masks);
  // Results follow the order of the masks and are sorted only within each one, which is why
  // "noext" comes after "sub/four.pas".
  AddMask("sub/*.*", masks);
  AddMask("NOEXT.", masks);
  ASSERT_EQ(ExpandMasks(masks, files), 0);
  std::vector<std::string> got;
  for (const auto& n : files.nodes) got.push_back(n.Path());
  // Hidden files and directories are not found; names keep their case.
  EXPECT_EQ(got, (std::vector<std::string>{"TWO.PAS", "one.pas", "sub/four.pas", "noext"}));

  // The status tells an existing directory without a match from a directory that does not exist.
  FileMaskList none, out;
  AddMask("*.XYZ", none);
  EXPECT_EQ(ExpandMasks(none, out), kDosFileNotFound);
  FileMaskList missing;
  AddMask("nodir/*.*", missing);
  EXPECT_EQ(ExpandMasks(missing, out), kDosPathNotFound);
}

// A name without wildcards names one file: the one spelled so when it
// exists, else every file of that name in another case.
TEST_F(ExpandMasksTest, PlainNamesAndCaseOnlyCollisions) {
  // The two spellings of "dup.pas" must be separate files, so this test needs a case-sensitive
  // file system.
  for (const char* n : {"dup.pas", "DUP.PAS", "Only.Pas", "bare", "many.inc"}) test::WriteText(n, "x");
  // The lookup finds this directory as "sub" too. The result keeps the directory as the caller
  // spelled it, while the file name takes its spelling from the disk: "sub/DEEP.PAS" gives
  // "sub/deep.pas".
  ASSERT_EQ(MakeDir("Sub"), 0);
  test::WriteText("Sub/deep.pas", "x");
  struct Case {
    std::vector<const char*> names;  // exact form (AddName)
    // Expected even when the status is an error. Expansion stops at the first name that fails and
    // keeps what it found before: with "only.pas", "gone.pas", "bare", the list holds "Only.Pas"
    // and "bare" is not reached.
    std::vector<std::string> want;
    uint16_t status;
  } cases[] = {
      {{"dup.pas"}, {"dup.pas"}, 0},
      {{"DUP.PAS"}, {"DUP.PAS"}, 0},
      {{"Dup.Pas"}, {"DUP.PAS", "dup.pas"}, 0},
      {{"ONLY.PAS", "BARE", "sub/DEEP.PAS", "many.inc"}, {"Only.Pas", "bare", "sub/deep.pas", "many.inc"}, 0},
      {{"only.pas", "gone.pas", "bare"}, {"Only.Pas"}, kDosFileNotFound},
      {{"nodir/x.pas"}, {}, kDosPathNotFound},
      {{"sub"}, {}, kDosFileNotFound},  // a directory is not a file
  };
  for (const Case& c : cases) {
    FileMaskList masks, files;
    for (const char* n : c.names) AddName(n, masks);
    // The first name labels a failure, so each case needs at least one.
    EXPECT_EQ(ExpandMasks(masks, files), c.status) << c.names[0];
    std::vector<std::string> got;
    for (const auto& n : files.nodes) got.push_back(n.Path());
    EXPECT_EQ(got, c.want) << c.names[0];
  }
}

}  // namespace
}  // namespace kelp
