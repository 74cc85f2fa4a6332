/*
 * Tests the directory tree from the disk scan and its cache file up to the window and the picker
 * drawn from them. Each test builds real directories under a temporary home. Keys and checks are
 * queued on a ScriptBackend before the window is run; the window then consumes them in order, so a
 * check placed between keys sees the screen at that moment. A starved count of zero confirms that
 * the window never asked for a key the script did not hold.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "common/dos.h"
#include "reader/tree/dir_tree.h"
#include "reader/tree/tree_window.h"
#include "screen/script_backend.h"

namespace kelp {
namespace {

// A home directory of its own for each test, with its own cache directory.
class Tree : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/kelp-tree-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base = tmpl;
    home = base + "/home";
    ::mkdir(home.c_str(), 0755);
    // The old values are read before HOME is changed, so that TearDown can put them back.
    old_home = EnvironmentValue("HOME");
    old_cwd = CurrentDir();
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), 1);
  }
  void TearDown() override {
    (void)ChangeDir(old_cwd);
    ::setenv("HOME", old_home.c_str(), 1);
    ::unsetenv("XDG_CACHE_HOME");
    // Write permission is restored first, because rm cannot empty the read-only directories that
    // some tests leave behind.
    std::system(("chmod -R u+w " + base + " 2>/dev/null; rm -rf " + base).c_str());
  }
  // Takes a path below home and makes one level, so parents must be made first; File takes a full
  // path instead.
  void Dir(const std::string& rel) { ASSERT_EQ(::mkdir((home + "/" + rel).c_str(), 0755), 0) << rel; }
  void File(const std::string& path, const std::string& text = "x") { std::ofstream(path) << text; }
  std::string H(const std::string& rel = "") { return home + "/" + rel; }

  std::string base, home, old_home, old_cwd;
};

TEST_F(Tree, ScanListsRealDirectoriesInByteOrderAndNeverFollowsLinks) {
  for (const char* d : {"a", "a/b", "B", ".hidden", "x$$FM$$y", "a/b/c"}) Dir(d);
  ::mkdir((base + "/outside").c_str(), 0755);
  ASSERT_EQ(::symlink((base + "/outside").c_str(), H("link").c_str()), 0);
  File(H("a/file.txt"));
  DirTree tree;
  EXPECT_EQ(TreeRootFor(H("a/b")), H());
  ASSERT_TRUE(ScanDirTree(TreeRootFor(H("a")), tree));
  // Byte order puts B before a. The hidden directory, the one with $$FM$$ in its name and the link
  // are all left out.
  std::vector<std::string> want = {H(), H("B/"), H("a/"), H("a/b/"), H("a/b/c/")};
  EXPECT_EQ(tree.paths, want);
  // The root counts as depth 1, so a/b/c/, three levels below it, is 4.
  EXPECT_EQ(DirDepth(tree, H()), 1);
  EXPECT_EQ(DirDepth(tree, H("a/")), 2);
  EXPECT_EQ(DirDepth(tree, H("a/b/c/")), 4);
  EXPECT_EQ(DirDisplayName(tree, H()), "<ROOT>");
  EXPECT_EQ(DirDisplayName(tree, H("a/b/")), "b");
}

TEST_F(Tree, CacheIsWrittenOnFirstUseAndReadBackInOrder) {
  Dir("src");
  ScriptBackend term;
  Screen screen(term);
  term.Keys({kKeyEsc});
  // Esc hands back the starting path just as it was given, without a slash at the end, but the
  // cache is still written.
  EXPECT_EQ(RunTreeWindow(screen, H("src"), {}), H("src"));
  std::string cache = DirCacheFile(H());
  ASSERT_TRUE(FileExists(cache));
  Dir("later");  // not in the cache until a rebuild
  DirTree tree;
  tree.root = H();
  ASSERT_TRUE(ReadDirCache(cache, tree));
  EXPECT_EQ(tree.paths, (std::vector<std::string>{H(), H("src/")}));
  // F3 rescans the disk and rewrites the cache, which then holds the root, later/ and src/; End
  // moves to the last of them.
  term.Keys({kKeyF3, kKeyEnd, kKeyEnter});
  EXPECT_EQ(RunTreeWindow(screen, H(), {}), H("src/"));  // "later/" < "src/"
  ASSERT_TRUE(ReadDirCache(cache, tree));
  EXPECT_EQ(tree.paths.size(), 3u);
}

TEST_F(Tree, WindowDrawsConnectorsAndMovesByTheKeyTable) {
  for (const char* d : {"alpha", "alpha/deep", "beta", "gamma"}) Dir(d);
  ScriptBackend term;
  Screen screen(term);
  TreeAttrs attrs;
  term.Then([&] {
    // The window's column c is screen column c + 1 (the window starts at 2).
    EXPECT_EQ(screen.TextAt(4, 15, 6), "<ROOT>");
    // The literal is split because a hex escape takes every hex digit that follows, and the a of
    // alpha is one; the same goes for the d of deep. alpha gets a tee since siblings follow, while
    // deep and gamma, each last in its branch, get a corner.
    EXPECT_EQ(screen.TextAt(5, 17, 8), "\xC3\xC4\xC4" "alpha");
    EXPECT_EQ(screen.TextAt(6, 17, 1), "\xB3");
    EXPECT_EQ(screen.TextAt(6, 22, 7), "\xC0\xC4\xC4" "deep");
    EXPECT_EQ(screen.TextAt(8, 17, 8), "\xC0\xC4\xC4" "gamma");  // the last entry
    EXPECT_EQ(screen.AttrAt(4, 15), attrs.current);
  });
  term.Type("g");  // the letter jump: depth 2 only
  term.Then([&] { EXPECT_EQ(screen.AttrAt(8, 20), attrs.current); });
  term.Keys({kKeyPgUp});  // fewer than 13 above: Home
  term.Then([&] { EXPECT_EQ(screen.AttrAt(4, 15), attrs.current); });
  term.Type("d2");  // no top-level "d": unchanged; then 2 = Down
  term.Keys({kKeyEnter});
  // From the root, one step down reaches alpha, which shows that the d moved nothing.
  EXPECT_EQ(RunTreeWindow(screen, H(), attrs), H("alpha/"));
  EXPECT_EQ(term.starved(), 0);
}

// Nothing can be deleted from a directory of mode 0555 until its mode is changed, so removal has
// to do that itself. The link must go as a link, leaving its target's contents in place.
TEST_F(Tree, RemoveTakesReadOnlyFilesAndHiddenDirectoriesButNoFileBehindALink) {
  Dir("old");
  Dir("old/.hidden");
  File(H("old/.hidden/x"));
  File(H("old/ro.txt"));
  ::chmod(H("old/ro.txt").c_str(), 0444);
  ::chmod(H("old/.hidden").c_str(), 0555);
  ::mkdir((base + "/keep").c_str(), 0755);
  File(base + "/keep/precious");
  ASSERT_EQ(::symlink((base + "/keep").c_str(), H("old/link").c_str()), 0);
  ScriptBackend term;
  Screen screen(term);
  // The window opens on the root, so Down selects old before F2 asks to remove it. The prompt is
  // answered three times: the preset N, then y overtyped by n, then y, and only the last may
  // delete.
  term.Keys({kKeyDown, kKeyF2});
  term.Then([&] { EXPECT_NE(screen.RowText(12).find("CAUTION !! ALL FILES AT WILL BE DELETED !!"), std::string::npos); });
  term.Keys({kKeyEnter});  // the preset N
  term.Then([&] { EXPECT_TRUE(DirectoryExists(H("old"))); });
  term.Keys({kKeyF2});
  term.Type("yn");  // the last letter typed is the answer
  term.Keys({kKeyEnter});
  term.Then([&] { EXPECT_TRUE(DirectoryExists(H("old"))); });
  term.Keys({kKeyF2});
  term.Type("y");  // Y replaces the preset N
  term.Then([&] { EXPECT_NE(screen.RowText(12).find("(Y/N) Y"), std::string::npos) << screen.RowText(12); });
  term.Keys({kKeyEnter, kKeyEsc});
  RunTreeWindow(screen, H(), {});
  EXPECT_FALSE(DirectoryExists(H("old")));
  EXPECT_TRUE(FileExists(base + "/keep/precious"));
  EXPECT_EQ(term.starved(), 0);
}

TEST_F(Tree, AFailedRemoveNamesTheDirectoryAsItIs) {
  Dir("a~b");
  // Only removing a directory fails, with error 5, so the scan and the drawing work as usual.
  SetFaultHook([](DosOp op, const std::string&) { return op == DosOp::RemoveDir ? uint16_t{5} : uint16_t{0}; });
  ScriptBackend term;
  Screen screen(term);
  term.Keys({kKeyDown, kKeyF2});
  term.Type("y");
  term.Keys({kKeyEnter});
  term.Then([&] {
    std::string all;
    // All rows are joined so that the check does not depend on where the message box is drawn.
    for (int r = 1; r <= 25; ++r) all += screen.RowText(r) + "\n";
    EXPECT_NE(all.find("ERROR Removing Dir - " + H("a~b/")), std::string::npos) << all;
  });
  term.Keys({kKeyEnter, kKeyEsc});
  RunTreeWindow(screen, H(), {});
  SetFaultHook({});
  EXPECT_TRUE(DirectoryExists(H("a~b")));
  EXPECT_EQ(term.starved(), 0);
}

TEST_F(Tree, MakeCreatesAnUpperCaseDirectoryAndRefusesBadNames) {
  ScriptBackend term;
  Screen screen(term);
  term.Keys({kKeyF1});
  term.Type("new");
  // The first Enter accepts the name and the second chooses the new directory, which is already
  // the current entry.
  term.Keys({kKeyEnter, kKeyEnter});
  EXPECT_EQ(RunTreeWindow(screen, H(), {}), H("NEW/"));
  EXPECT_TRUE(DirectoryExists(H("NEW")));
  // Parent references, slashes and control characters are refused, but a blank inside a name is
  // allowed.
  EXPECT_FALSE(ValidNewDirName(".."));
  EXPECT_FALSE(ValidNewDirName("a/b"));
  EXPECT_FALSE(ValidNewDirName(std::string("a\x1b", 2)));
  EXPECT_TRUE(ValidNewDirName("A B"));
}

TEST_F(Tree, StatusCountsDirectoriesProgramsAndData) {
  Dir("ro");
  ::chmod(H("ro").c_str(), 0555);  // a read-only directory is still a directory
  File(H("TOOL.EXE"), "12345");
  File(H("run.sh"), "12");
  ::chmod(H("run.sh").c_str(), 0755);
  File(H("notes.txt"), std::string(1234567, 'x'));
  DirStatus st;
  ASSERT_EQ(CountDirectory(H(), st), 0);
  EXPECT_EQ(st.subdirs, 1);
  EXPECT_EQ(st.programs, 2);
  // TOOL.EXE counts by its extension and run.sh once it is made executable: 5 + 2 = 7 bytes. With
  // the data file that makes 3 files and 1,234,567 + 7 = 1,234,574 bytes in the totals below.
  EXPECT_EQ(st.program_bytes, 7);
  EXPECT_EQ(st.data_files, 1);
  EXPECT_EQ(WithCommas(st.data_bytes), "1,234,567");
  EXPECT_EQ(WithCommas(999), "999");
  EXPECT_EQ(WithCommas(1000), "1,000");
  ScriptBackend term;
  Screen screen(term);
  term.Keys({kKeyF4});
  term.Then([&] {
    std::string all;
    for (int r = 1; r <= 25; ++r) all += screen.RowText(r) + "\n";
    EXPECT_NE(all.find("Sub Dirs   : 1"), std::string::npos) << all;
    EXPECT_NE(all.find("Data Files : 1       1,234,567"), std::string::npos) << all;
    EXPECT_NE(all.find("Totals     : 3       1,234,574"), std::string::npos) << all;  // files only
    EXPECT_NE(all.find(".. Any Key .."), std::string::npos);
  });
  term.Keys({kKeyEnter, kKeyEsc});
  RunTreeWindow(screen, H(), {});
  EXPECT_EQ(term.starved(), 0);
}

TEST_F(Tree, DeepPathsStayInsideTheFrame) {
  std::string rel;
  // Each pass extends the path by one level and makes it, ending 16 levels below home, where the
  // indentation alone could push a name past the frame.
  for (int i = 0; i < 16; ++i) {
    rel += (i ? "/" : "") + std::string("level") + std::to_string(i);
    Dir(rel);
  }
  ScriptBackend term;
  Screen screen(term);
  term.Keys({kKeyEnd});
  term.Then([&] {
    for (int r = 3; r <= 22; ++r) {
      // Every directory name starts with l, so that letter in a frame column would mean a name had
      // spilled over.
      EXPECT_NE(screen.CharAt(r, 2), 'l') << r;   // left frame untouched
      EXPECT_NE(screen.CharAt(r, 77), 'l') << r;  // right frame untouched
    }
    std::string all;
    for (int r = 1; r <= 25; ++r) all += screen.RowText(r) + "\n";
    EXPECT_NE(all.find("level15"), std::string::npos) << all;
  });
  term.Keys({kKeyEnter});
  EXPECT_EQ(RunTreeWindow(screen, H(), {}), H(rel + "/"));
}

TEST_F(Tree, PickerListsRootHomeAndTheTree) {
  Dir("one");
  ScriptBackend term;
  Screen screen(term);
  // The picker starts on the home entry, not on "/", so a single Down reaches one.
  term.Keys({kKeyDown, kKeyEnter});
  DirPick pick = PickDirectory(screen, H(), {});
  EXPECT_EQ(pick.key, kKeyEnter);
  EXPECT_EQ(pick.path, H("one/"));  // "/", home (current), one
  term.Keys({kKeyEsc});
  pick = PickDirectory(screen, H("one"), {});
  // After Esc the path is the one passed in, unchanged, so callers must look at the key to tell a
  // choice from a cancel.
  EXPECT_EQ(pick.path, H("one"));
  EXPECT_EQ(pick.key, kKeyEsc);
}

}  // namespace
}  // namespace kelp
