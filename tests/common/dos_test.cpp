/*
 * Checks a file layer that behaves like DOS on top of a POSIX file system: wildcards, paths, time
 * stamps, names found whatever their case, error codes, searches, simulated faults and temporary
 * directories. Tests on plain values stand alone, while those that touch files use the fixture
 * with a scratch directory of their own. File operations return 0 or a DOS error code, so
 * ASSERT_EQ(0, ...) guards the steps that later ones build on. Some changes are made on purpose
 * past the layer, with streams or shell commands, to show that it notices them. The fault hook is
 * shared by the whole process and has to be cleared after use.
 */
#include "common/dos.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace kelp {
namespace {

// A scratch directory that the test works in.
class DosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion in SetUp keeps the test body from running, so no test works with an empty
    // root_.
    ASSERT_EQ(0, dir_.Make(TempRoot(), "dos-test-"));
    root_ = dir_.Path();
  }
  // A hook may hold references to locals of the test body, as in FaultHookFailsChosenCalls. It is
  // cleared here even when an assertion ends that test early, and before dir_ is destroyed.
  void TearDown() override { SetFaultHook(nullptr); }

  // Writes with a standard stream instead of DosFile, so the layer is not told about the new file.
  // An existing file is overwritten, and the parent directory must exist, because a stream creates
  // none.
  std::string Touch(const std::string& rel, const std::string& content = "x") {
    std::string p = JoinPath(root_, rel);
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  // Returns the names in the order in which they are found, so comparing the lists also checks the
  // sorting. Any status other than 0 ends the loop: a missing directory gives an empty list just
  // as a search without a match does.
  std::vector<std::string> Find(const std::string& pattern, uint8_t filter) {
    std::vector<std::string> names;
    SearchRec rec;
    for (uint16_t st = FindFirst(JoinPath(root_, pattern), filter, rec); st == 0; st = FindNext(rec)) {
      names.push_back(rec.name);
    }
    return names;
  }

  // Owns the scratch directory and removes it with its contents when the fixture is destroyed;
  // root_ is only a copy of its path.
  TempDir dir_;
  std::string root_;
};

TEST(DosPattern, WildcardsOnShortAndLongNames) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "0077.PAS", true},
      {"*.*", "README", true},
      {"*", "notes.txt", true},
      {"*.PAS", "0077.PAS", true},
      {"*.PAS", "0077.pas", true},  // case does not matter
      {"*.PAS", "0077.TXT", false},
      {"*.PAS", "0077", false},
      {"0077", "0077", true},  // no dot in the pattern: only names without an extension
      {"0077", "0077.PAS", false},
      {"0077.", "0077", true},
      {"0077.*", "0077.TXT", true},
      {"0077.*", "0077", true},
      {"A?", "A", true},  // "?" at the end also matches nothing
      {"A?", "AB", true},
      {"A?", "ABC", false},
      {"A?C", "AC", false},  // "?" in the middle needs a character
      {"A?C", "ABC", true},
      {"????????.???", "0077.PAS", true},
      {"????.???", "12345.PAS", false},
      {"*.P?", "X.P", true},
      {"*.P?", "X.PAS", false},
      {"long*name.*", "Long File Name.txt", true},  // long names, blanks kept
      {"*.gz", "archive.tar.gz", true},             // the extension is behind the last dot
      {"*.tar", "archive.tar.gz", false},
      {"archive.tar.*", "archive.tar.gz", true},
      {"b*", "ab", false},
      {"*b", "ab", true},
      {"a*c*e", "abcde", true},
      {"a*c*e", "abcdf", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.match, MatchDosPattern(c.pattern, c.name)) << c.pattern << " vs " << c.name;
  }
}

TEST(DosPaths, SplitJoinAndBackslashes) {
  EXPECT_EQ("a/b/c.txt", FromDosPath("a\\b\\c.txt"));
  EXPECT_EQ("dir/sub/", DirPart("dir/sub/FILE.PAS"));
  EXPECT_EQ("", DirPart("FILE.PAS"));
  EXPECT_EQ("FILE.PAS", NamePart("dir/sub/FILE.PAS"));
  EXPECT_EQ("dir/x", JoinPath("dir", "x"));
  EXPECT_EQ("dir/x", JoinPath("dir/", "x"));
  // A slash is added only where one is needed: not after the root or a trailing slash, nor after
  // an empty directory, where it would turn a relative name into an absolute one.
  EXPECT_EQ("/x", JoinPath("/", "x"));
  EXPECT_EQ("x", JoinPath("", "x"));
  std::string base, ext;
  bool dot = false;
  SplitExtension("A.B.TXT", base, ext, &dot);
  EXPECT_EQ("A.B", base);
  EXPECT_EQ("TXT", ext);
  SplitExtension("NAME.", base, ext, &dot);
  EXPECT_EQ("NAME", base);
  // The flag tells "NAME." from "NAME", as both have an empty extension.
  EXPECT_TRUE(dot);
  EXPECT_EQ("", ext);
  SplitExtension(".profile", base, ext, &dot);
  // A dot at the very start belongs to the name and does not begin an extension.
  EXPECT_EQ(".profile", base);
  EXPECT_FALSE(dot);
}

TEST(DosTime, RoundTripAndClamps) {
  // 1996-08-30 09:36:12 local, as in a packet's header.
  struct tm tm {};
  tm.tm_year = 96;
  // Months count from 0, so 7 is August; years count from 1900.
  tm.tm_mon = 7;
  tm.tm_mday = 30;
  tm.tm_hour = 9;
  tm.tm_min = 36;
  tm.tm_sec = 13;  // odd seconds are halved
  // With -1 mktime works out for itself whether daylight saving time applies, so the local clock
  // time stays 09:36:13.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  uint32_t packed = UnixToDosDateTime(t);
  EXPECT_EQ(0x211E, DosDateOf(packed));
  EXPECT_EQ(0x4C86, DosTimeOf(packed));
  // 13 seconds are stored as 6 units of two and read back as 12, one second less than t.
  EXPECT_EQ(t - 1, DosDateTimeToUnix(packed));

  struct tm old {};
  old.tm_year = 70;
  // The second of January keeps the Unix time positive in every time zone, while the date is still
  // before 1980. It is raised to 1 January 1980, whose year bits are 0.
  old.tm_mday = 2;
  old.tm_isdst = -1;
  EXPECT_EQ(MakeDosDateTime((1 << 5) | 1, 0), UnixToDosDateTime(std::mktime(&old)));

  struct tm late {};
  // 2110 lies beyond 2107, the last year that seven bits can hold from 1980 on. Date and time both
  // go to their last value, 23:59:58, with the seconds as 29 units of two.
  late.tm_year = 2110 - 1900;
  late.tm_mday = 1;
  late.tm_isdst = -1;
  uint32_t clamped = UnixToDosDateTime(std::mktime(&late));
  EXPECT_EQ((127 << 9) | (12 << 5) | 31, DosDateOf(clamped));
  EXPECT_EQ((23 << 11) | (59 << 5) | 29, DosTimeOf(clamped));
}

TEST_F(DosTest, FileTimeStampsSetAndRead) {
  std::string p = Touch("STAMP.TXT");
  // This stamp has an even second, so it can come back exactly.
  uint32_t want = MakeDosDateTime(0x211E, 0x4C86);
  ASSERT_EQ(0, SetFileDosTime(p, want));
  uint32_t got = 0;
  ASSERT_EQ(0, GetFileDosTime(p, got));
  EXPECT_EQ(want, got);
}

// Needs a file system that tells upper from lower case, since Pascal.KLP and PASCAL.KLP must exist
// side by side.
TEST_F(DosTest, NamesResolveWhateverTheirCase) {
  ASSERT_EQ(0, MakeDir(JoinPath(root_, "Snippets")));
  Touch("Snippets/Pascal.KLP", "data");
  // Backslashes are accepted as separators, and each part comes back as it is spelled on disk.
  EXPECT_EQ(JoinPath(root_, "Snippets/Pascal.KLP"), ResolvePath(JoinPath(root_, "SNIPPETS\\PASCAL.klp")));
  // An exact match wins over a case-insensitive one.
  Touch("Snippets/PASCAL.KLP", "other");
  EXPECT_EQ(JoinPath(root_, "Snippets/PASCAL.KLP"), ResolvePath(JoinPath(root_, "snippets/PASCAL.KLP")));
  // A missing component keeps the rest as written.
  EXPECT_EQ(JoinPath(root_, "Snippets/New/FILE.TXT"), ResolvePath(JoinPath(root_, "SNIPPETS/New/FILE.TXT")));

  DosFile f;
  // This spelling matches neither file exactly. Capital "A" (0x41) sorts before "a" (0x61), so
  // PASCAL.KLP is opened.
  ASSERT_EQ(0, f.Open(JoinPath(root_, "snippets/pascal.klp"), OpenMode::Read));
  char buf[8];
  size_t got = 0;
  ASSERT_EQ(0, f.Read(buf, sizeof buf, got));
  EXPECT_EQ(got, 5u);  // "other": of two case-insensitive matches, the first in byte order
}

// A directory is read at each of its first lookups, then its names are kept;
// every change, through these calls or by another process, must show in the
// next lookup, before the names are kept, as they are kept and after.
TEST_F(DosTest, CaseLookupFollowsEveryChangeOfTheDirectory) {
  const std::string d = JoinPath(root_, "Lib");
  ASSERT_EQ(0, MakeDir(d));
  Touch("Lib/first.pas");
  // Gives only the last part of the resolved path: the spelling on disk if a file matches,
  // otherwise the name as it was asked for. A changed spelling thus proves that the file was
  // found.
  auto resolve = [&](const std::string& name) { return NamePart(ResolvePath(JoinPath(d, name))); };
  EXPECT_EQ("first.pas", resolve("FIRST.PAS"));
  EXPECT_EQ("NEW.PAS", resolve("NEW.PAS"));  // not there: kept as spelled
  // Across the change from reading to keeping, with a name coming and going.
  for (int i = 0; i < 80; ++i) {
    if (i % 10 == 3) Touch("Lib/come.pas");
    if (i % 10 == 7) {
      // rm runs as a separate process, so the layer can learn of the deletion only from the
      // directory itself.
      ASSERT_EQ(0, std::system(("rm '" + d + "/come.pas'").c_str()));
    }
    // The file is created in pass 3 of each ten and removed in pass 7, both before the lookup, so
    // it must be found in passes 3 to 6. Eighty passes repeat this eight times.
    const bool there = i % 10 >= 3 && i % 10 < 7;
    ASSERT_EQ(there ? "come.pas" : "COME.PAS", resolve("COME.PAS")) << i;
    // A file that stays must be found in each pass too, whatever happens to its neighbour.
    ASSERT_EQ("first.pas", resolve("First.Pas")) << i;
  }

  // Renamed, created and deleted through this layer.
  ASSERT_EQ(0, RenameFile(JoinPath(d, "FIRST.PAS"), JoinPath(d, "Second.pas")));
  // The old name no longer matches anything and comes back as asked, so nothing remembered from
  // before the rename may be used.
  EXPECT_EQ("FIRST.PAS", resolve("FIRST.PAS"));
  EXPECT_EQ("Second.pas", resolve("SECOND.PAS"));
  {
    // The block ends the life of f before the file is deleted below.
    DosFile f;
    ASSERT_EQ(0, f.Create(JoinPath(d, "third.pas")));
  }
  EXPECT_EQ("third.pas", resolve("THIRD.PAS"));
  ASSERT_EQ(0, DeleteFile(JoinPath(d, "THIRD.PAS")));
  EXPECT_EQ("THIRD.PAS", resolve("THIRD.PAS"));

  // A case-only collision: the first in byte order, then the other once it goes.
  Touch("Lib/dup.pas");
  Touch("Lib/DUP.PAS");
  // "D" (0x44) sorts before "d" (0x64), so the name in capitals is chosen while both exist.
  EXPECT_EQ("DUP.PAS", resolve("Dup.Pas"));
  ASSERT_EQ(0, DeleteFile(JoinPath(d, "DUP.PAS")));
  EXPECT_EQ("dup.pas", resolve("Dup.Pas"));

  // Another process creates, renames and deletes.
  const std::string q = "'" + d + "'";
  // q holds the path in single quotes, so that the shell takes it as one word even with blanks in
  // it.
  ASSERT_EQ(0, std::system(("touch " + q + "/Foreign.pas").c_str()));
  EXPECT_EQ("Foreign.pas", resolve("FOREIGN.PAS"));
  ASSERT_EQ(0, std::system(("mv " + q + "/Foreign.pas " + q + "/moved.pas").c_str()));
  EXPECT_EQ("FOREIGN.PAS", resolve("FOREIGN.PAS"));
  EXPECT_EQ("moved.pas", resolve("MOVED.PAS"));
  ASSERT_EQ(0, std::system(("rm " + q + "/moved.pas").c_str()));
  EXPECT_EQ("MOVED.PAS", resolve("MOVED.PAS"));

  // The directory replaced by another of the same name.
  ASSERT_EQ(0, RemoveTree(d));
  ASSERT_EQ(0, MakeDir(d));
  Touch("Lib/other.pas");
  // Second.pas was in the removed directory. Finding it here would mean that names kept for the
  // old directory were used for the new one with the same path.
  EXPECT_EQ("SECOND.PAS", resolve("SECOND.PAS"));
  EXPECT_EQ("other.pas", resolve("OTHER.PAS"));
  // Reached through another path (a renamed parent): the same names.
  ASSERT_EQ(0, RenameFile(d, JoinPath(root_, "Moved")));
  // The parent is spelled in another case as well, so both parts of the path have to be looked up.
  EXPECT_EQ("other.pas", NamePart(ResolvePath(JoinPath(root_, "moved/OTHER.PAS"))));
  EXPECT_EQ("OTHER.PAS", resolve("OTHER.PAS"));  // Lib itself is gone
}

TEST_F(DosTest, ErrorCodesOfFailedCalls) {
  DosFile f;
  EXPECT_EQ(kDosFileNotFound, f.Open(JoinPath(root_, "MISSING.TXT"), OpenMode::Read));
  // A missing directory on the way has a code of its own, different from that of a missing file in
  // an existing directory.
  EXPECT_EQ(kDosPathNotFound, f.Open(JoinPath(root_, "NODIR/MISSING.TXT"), OpenMode::Read));
  EXPECT_EQ(kDosPathNotFound, f.Create(JoinPath(root_, "NODIR/NEW.TXT")));
  EXPECT_EQ(kDosFileNotFound, DeleteFile(JoinPath(root_, "MISSING.TXT")));
  EXPECT_EQ(kDosFileNotFound, RenameFile(JoinPath(root_, "MISSING.TXT"), JoinPath(root_, "X")));
  EXPECT_EQ(kDosPathNotFound, ChangeDir(JoinPath(root_, "NODIR")));
  ASSERT_EQ(0, MakeDir(JoinPath(root_, "D")));
  EXPECT_EQ(kDosAccessDenied, MakeDir(JoinPath(root_, "D")));  // exists: DOS says 5
  // A directory cannot be opened as a file, not even for reading.
  EXPECT_EQ(kDosAccessDenied, f.Open(JoinPath(root_, "D"), OpenMode::Read));
  std::string p = Touch("EXISTS.TXT");
  EXPECT_EQ(kDosFileExists, f.CreateNew(p));
  if (::geteuid() != 0) {  // root writes through permissions
    ::chmod(JoinPath(root_, "D").c_str(), 0555);
    // A check that does not end the test, so the permissions are restored after a failure too and
    // the scratch directory can be emptied.
    EXPECT_EQ(kDosAccessDenied, f.Create(JoinPath(root_, "D/NEW.TXT")));
    ::chmod(JoinPath(root_, "D").c_str(), 0755);
  }
  // The last two codes are checked on the mapping alone, as nothing here fills a disk or mounts
  // one read-only.
  EXPECT_EQ(kDosDiskFull, DosErrorFromErrno(ENOSPC));
  EXPECT_EQ(kDosWriteProtected, DosErrorFromErrno(EROFS));
}

TEST_F(DosTest, ReadWriteSeekTruncate) {
  std::string p = JoinPath(root_, "DATA.BIN");
  DosFile f;
  ASSERT_EQ(0, f.Create(p));
  ASSERT_EQ(0, f.Write("hello world", 11));
  // Truncate cuts at the current position. The write left it at 11; moving it to 5 keeps just
  // "hello".
  ASSERT_EQ(0, f.Seek(5));
  ASSERT_EQ(0, f.Truncate());
  int64_t size = 0;
  ASSERT_EQ(0, f.Size(size));
  EXPECT_EQ(5, size);
  ASSERT_EQ(0, f.Seek(0));
  char buf[16];
  // Only 5 bytes are left for the 6 requested. ReadExact reports that as an error and not as a
  // shorter success.
  EXPECT_EQ(kDosShortRead, f.ReadExact(buf, 6));
  // Goes back to the start, since the failed read may have moved the position.
  ASSERT_EQ(0, f.Seek(0));
  ASSERT_EQ(0, f.ReadExact(buf, 5));
  EXPECT_EQ("hello", std::string(buf, 5));
  ASSERT_EQ(0, f.Flush());
  ASSERT_EQ(0, f.Close());
  // A closed file answers with an error code, so a late write shows up as a normal failure.
  EXPECT_EQ(kDosInvalidHandle, f.Write("x", 1));
}

TEST_F(DosTest, FindFirstFiltersByAttribute) {
  Touch("B.PAS");
  Touch("a.pas");
  Touch("C.TXT");
  Touch(".hidden.pas");
  ASSERT_EQ(0, MakeDir(JoinPath(root_, "SUB.PAS")));
  std::string ro = Touch("RO.PAS");
  ASSERT_EQ(0, SetAttributes(ro, kAttrReadOnly));
  uint8_t attr = 0;
  ASSERT_EQ(0, GetAttributes(ro, attr));
  // The file reports the archive attribute as well, although only read-only was set.
  EXPECT_EQ(kAttrReadOnly | kAttrArchive, attr);

  using V = std::vector<std::string>;
  // Plain files only: directories and hidden files are never found.
  EXPECT_EQ((V{"B.PAS", "RO.PAS", "a.pas"}), Find("*.PAS", kAttrReadOnly | kAttrArchive));
  // Directories when asked, with "." and "..".
  EXPECT_EQ((V{".", "..", "B.PAS", "C.TXT", "RO.PAS", "SUB.PAS", "a.pas"}), Find("*.*", kAttrDirectory));
  // The directory attribute adds directories to the plain files and does not select them alone.
  // "." and ".." are missing this time because they do not match "*.PAS". The order is by bytes,
  // with capitals before small letters.
  V dirs = Find("*.PAS", kAttrDirectory);
  EXPECT_EQ((V{"B.PAS", "RO.PAS", "SUB.PAS", "a.pas"}), dirs);
  // Names with a leading dot count as hidden and are found only on request. SUB.PAS stays out, as
  // directories were not asked for.
  EXPECT_EQ((V{".hidden.pas", "B.PAS", "RO.PAS", "a.pas"}), Find("*.PAS", kAttrHidden));
  EXPECT_EQ(V{}, Find("*.*", kAttrVolumeId));  // no volume labels here

  SearchRec rec;
  // A search without a match and a search in a missing directory end with different codes.
  EXPECT_EQ(kDosNoMoreFiles, FindFirst(JoinPath(root_, "*.ZZZ"), kAttrAnyFile, rec));
  EXPECT_EQ(kDosPathNotFound, FindFirst(JoinPath(root_, "NODIR/*.*"), kAttrAnyFile, rec));
  ASSERT_EQ(0, FindFirst(JoinPath(root_, "c.txt"), kAttrArchive, rec));
  EXPECT_EQ("C.TXT", rec.name);  // the real name on disk
  EXPECT_EQ(1, rec.size);
  ASSERT_EQ(0, SetAttributes(ro, 0));
}

TEST_F(DosTest, FaultHookFailsChosenCalls) {
  std::string p = JoinPath(root_, "F.TXT");
  std::vector<std::string> seen;
  // The hook is asked with the operation and its path. A result other than 0 becomes the result of
  // the call, and 0 lets it go ahead. This hook also records what it is asked.
  SetFaultHook([&](DosOp op, const std::string& path) -> uint16_t {
    seen.push_back(std::string(DosOpName(op)) + " " + NamePart(path));
    return op == DosOp::Write ? kDosDiskFull : 0;
  });
  DosFile f;
  ASSERT_EQ(0, f.Create(p));
  EXPECT_EQ(kDosDiskFull, f.Write("abc", 3));
  // The failed write does not spoil the file object; it can still be closed normally.
  EXPECT_EQ(0, f.Close());
  SetFaultHook([](DosOp op, const std::string&) -> uint16_t {
    return op == DosOp::Rename ? kDosAccessDenied : 0;
  });
  EXPECT_EQ(kDosAccessDenied, RenameFile(p, JoinPath(root_, "G.TXT")));
  // The simulated failure comes instead of the rename, so the file keeps its old name.
  EXPECT_TRUE(FileExists(p));
  SetFaultHook(nullptr);
  EXPECT_EQ(0, RenameFile(p, JoinPath(root_, "G.TXT")));
  // The second hook records nothing and the third call removes it, so the list ends with the close
  // and holds no rename.
  EXPECT_EQ((std::vector<std::string>{"create F.TXT", "write F.TXT", "close F.TXT"}), seen);
}

TEST_F(DosTest, TempDirAndRemoveTreeKeepLinkedFiles) {
  std::string outside = Touch("KEEP.TXT", "precious");
  std::string tree;
  {
    TempDir t;
    ASSERT_EQ(0, t.Make(root_, "$$FM$$"));
    // The path is copied because t is gone when the check below needs it.
    tree = t.Path();
    EXPECT_NE(std::string::npos, NamePart(tree).find("$$FM$$"));
    ASSERT_EQ(0, MakeDir(JoinPath(tree, "inner")));
    std::ofstream(JoinPath(tree, "inner/x.txt")) << "x";
    // The link points to root_, which contains this very tree and KEEP.TXT. Following it during
    // removal would delete files outside the tree.
    ASSERT_EQ(0, ::symlink(root_.c_str(), JoinPath(tree, "inner/up").c_str()));
  }
  EXPECT_FALSE(DirectoryExists(tree));
  EXPECT_TRUE(FileExists(outside));  // the link was removed, not followed
}

TEST_F(DosTest, CopyLinkFreeSpaceAndOwnPath) {
  std::string a = Touch("A.TXT", "content");
  ASSERT_EQ(0, SetFileDosTime(a, MakeDosDateTime(0x211E, 0x4C86)));
  std::string b = JoinPath(root_, "B.TXT");
  ASSERT_EQ(0, CopyFile(a, b));
  uint32_t stamp = 0;
  ASSERT_EQ(0, GetFileDosTime(b, stamp));
  // A copy takes over the time stamp of its source and not the time of copying.
  EXPECT_EQ(MakeDosDateTime(0x211E, 0x4C86), stamp);
  ASSERT_EQ(0, LinkFile(a, JoinPath(root_, "C.TXT")));
  int64_t size = 0;
  // Asks for the linked file in small letters, so the lookup by case also applies to FileSize. The
  // 7 bytes are those of "content".
  ASSERT_EQ(0, FileSize(JoinPath(root_, "c.txt"), size));
  EXPECT_EQ(7, size);
  EXPECT_GT(FreeDiskSpace(root_), 0);
  EXPECT_FALSE(OwnProgramPath().empty());
  EXPECT_EQ('/', OwnProgramPath()[0]);
  EXPECT_FALSE(DriveRoot(root_).empty());
  ::setenv("KELP_TEST_VALUE", "42", 1);
  EXPECT_EQ("42", EnvironmentValue("KELP_TEST_VALUE"));
  // A variable that is not set reads as empty text and is not an error.
  EXPECT_EQ("", EnvironmentValue("KELP_TEST_UNSET_VALUE"));
}

}  // namespace
}  // namespace kelp
