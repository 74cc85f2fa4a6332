/*
 * Runs PickFile on a scripted terminal over a real temporary directory tree. PickFile returns only
 * once a file is chosen or Esc is pressed, so each test queues its keys and checks before the
 * call; the queued checks read the list off the screen while the window is open.
 */
#include "screen/filepicker.h"

#include <gtest/gtest.h>

#include "common/dos.h"
#include "screen/script_backend.h"

namespace kelp {
namespace {

class FilePicker : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(tmp.Make(TempRoot(), "kelp-picker-"), 0);
    root = tmp.Path();
    for (const char* f : {"B.KLP", "a.klp", "NOTES.TXT", "SUB/C.KLP", "$$FM$$x/D.KLP", ".hidden.klp"}) {
      std::string path = JoinPath(root, f);
      // Create needs the directory to exist; the substr drops the slash that ends DirPart's
      // result.
      if (std::string(f).find('/') != std::string::npos) MakeDir(DirPart(path).substr(0, DirPart(path).size() - 1));
      DosFile file;
      ASSERT_EQ(file.Create(path), 0) << path;
      file.Write("x", 1);
      file.Close();
    }
    options.exclude = [](const std::string& name, bool) {
      // The second test catches longer names, so "$$FM$$x" stays out of every expected list.
      return std::string("/$$FM$$").find(name) != std::string::npos || name.find("$$FM$$") != std::string::npos;
    };
  }
  // The names shown in the list, one per line, from the window's inside.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (int r = 4; r < screen.Rows() - 2; ++r) {
      std::string line = screen.TextAt(r, 5, 40);
      size_t end = line.find_last_not_of(' ');
      if (end == std::string::npos) continue;
      // Cuts at the first double blank, so a name with single blanks stays whole.
      line = line.substr(0, line.find("  "));
      names.push_back(line);
    }
    return names;
  }
  TempDir tmp;
  std::string root;
  ScriptBackend term;
  // Built on term, so it must be declared after it.
  Screen screen{term};
  FilePickerOptions options;
};

TEST_F(FilePicker, ListsDirectoriesThenMatchingFilesAndEntersDirectories) {
  term.Then([&] {
    // Upper case sorts before lower, yet the mask matches both; NOTES.TXT fails it.
    EXPECT_EQ(Names(), (std::vector<std::string>{"..", "SUB", "B.KLP", "a.klp"}));
    std::string title = screen.TextAt(3, 4, 70);
    EXPECT_NE(title.find(JoinPath(root, "*.KLP")), std::string::npos) << title;
  });
  // The list opens on "..", so one Down reaches SUB.
  term.Keys({kKeyDown, kKeyEnter});  // into SUB
  term.Then([&] { EXPECT_EQ(Names(), (std::vector<std::string>{"..", "C.KLP"})); });
  term.Keys({kKeyDown, kKeyEnter});
  EXPECT_EQ(PickFile(screen, JoinPath(root, "*.KLP"), options), JoinPath(root, "SUB/C.KLP"));
  EXPECT_EQ(term.starved(), 0);
}

TEST_F(FilePicker, SearchParentEscAndDirectoryMask) {
  Grid before = screen.grid();
  term.Type("a.k").Key(kKeyEnter);  // the incremental search finds a.klp
  EXPECT_EQ(PickFile(screen, JoinPath(root, "*.klp"), options), JoinPath(root, "a.klp"));
  EXPECT_EQ(screen.grid(), before);
  term.Key(kKeyEsc);
  EXPECT_EQ(PickFile(screen, JoinPath(root, "*.KLP"), options), "");
  // A directory alone lists all its files; ".." goes up.
  term.Then([&] { EXPECT_EQ(Names(), (std::vector<std::string>{"..", "C.KLP"})); });
  term.Keys({kKeyEnter});  // ".." is current
  term.Then([&] { EXPECT_EQ(Names(), (std::vector<std::string>{"..", "SUB", "B.KLP", "NOTES.TXT", "a.klp"})); });
  term.Keys({kKeyEsc});
  EXPECT_EQ(PickFile(screen, JoinPath(root, "SUB"), options), "");
  // ".." cancels b, "." vanishes and the trailing slash goes; above the root, ".." has no effect.
  EXPECT_EQ(AbsolutePath("/a/b/../c/./d/"), "/a/c/d");
  EXPECT_EQ(AbsolutePath("/.."), "/");
}

}  // namespace
}  // namespace kelp
