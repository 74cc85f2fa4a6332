/*
 * Lets the user choose a directory, either in a tree window or in a plain pick list. RunTreeWindow
 * fills a DirTree from the cache file or a scan and lends it to TreeView, whose Run loop draws,
 * reads a key and acts on it until Enter, Esc or a click on the current entry ends it. Moves go
 * through SetCurrent, which keeps the scroll position valid; making, removing and rebuilding scan
 * the disk again and replace the whole list. The list is written back to the cache at the end,
 * whereas PickDirectory scans each time and leaves the cache alone.
 */
#include "reader/tree/tree_window.h"

#include <algorithm>
#include <memory>
#include <cstdio>

#include "common/dos.h"
#include "reader/tree/dir_tree.h"
#include "screen/lineedit.h"
#include "screen/picklist.h"
#include "screen/widgets.h"

namespace kelp {

namespace {

// Page keys move by this many entries, whatever number of rows is shown.
constexpr int kPageStep = 12;
constexpr int kMinRows = 6;
constexpr int kWindowTop = 3;
constexpr int kWindowLeft = 2;
constexpr int kWindowWidth = 76;
constexpr uint8_t kVertical = 0xB3, kTee = 0xC3, kCorner = 0xC0, kHorizontal = 0xC4;

// Each "~" switches between the normal and the highlighted attribute when PutMarked draws the
// line, so the marks must stay paired.
std::string KeyLine() {
  std::string s = " ~F1~-Make ~F2~-Remove ~F3~-ReBuild ~F4~-Status ~";
  s += "\x18\x19";
  s += "~-Up/Dn ~";
  s += "\x11\xD9";
  s += "~-Select ~Esc~-Quit ";
  return s;
}

Palette PaletteOf(const TreeAttrs& a) {
  Palette p;
  p.body = a.normal;
  p.frame = a.frame;
  p.label = a.normal;
  p.title = a.frame;
  p.highlight = a.current;
  p.bar = a.current;
  p.input = a.current;
  return p;
}

// Stops a scan when Esc is waiting; shows how far it got.
ScanProgress ScanFeedback(Screen& screen, const TreeAttrs& attrs, int row, int col) {
  // The attributes are copied into the callback, but the screen is held by reference and must
  // outlive it.
  return [&screen, attrs, row, col](size_t found) {
    char text[40];
    std::snprintf(text, sizeof text, "%8zu dirs", found);
    screen.Put(row, col, text, attrs.normal);
    screen.Flush();
    // The key is peeked at first so that only Esc is consumed; another key stays waiting for the
    // screen that follows.
    if (screen.KeyPressed() && screen.PeekKey() == kKeyEsc) {
      screen.ReadKey();
      return false;
    }
    return true;
  };
}

// A message box whose text is shown as it is (a path may hold a "~"); a key
// closes it.
void PlainMessage(Screen& screen, const TreeAttrs& attrs, const std::string& text) {
  // The 4 extra columns are the two frame sides and a blank inside each; longer text is cut to fit
  // the screen.
  int width = std::min(screen.Cols(), static_cast<int>(text.size()) + 4);
  Window box(screen, screen.Rows() / 2 - 1, std::max(1, (screen.Cols() - width) / 2 + 1), 3, width, attrs.normal,
             attrs.frame, true);
  screen.Put(box.top() + 1, box.left() + 2, text.substr(0, static_cast<size_t>(width - 4)), attrs.normal);
  screen.ReadKey();
}

void ScanWithBox(Screen& screen, const TreeAttrs& attrs, const std::string& root, DirTree& tree,
                 const char* text) {
  int width = 32;
  Window box(screen, screen.Rows() / 2 - 1, (screen.Cols() - width) / 2 + 1, 3, width, attrs.normal, attrs.frame, true);
  screen.Put(box.top() + 1, box.left() + 2, text, attrs.normal);
  // The counter is 13 columns wide and starts right after "DIRS", so the first count replaces the
  // dots. The result is ignored: a scan stopped by Esc leaves a shorter list that is used as it
  // is.
  ScanDirTree(root, tree, ScanFeedback(screen, attrs, box.top() + 1, box.left() + width - 15));
}

class TreeView {
 public:
  TreeView(Screen& screen, const TreeAttrs& attrs, DirTree& tree) : s_(screen), a_(attrs), tree_(tree) {}

  std::string Run(const std::string& start);

 private:
  int Count() const { return static_cast<int>(tree_.paths.size()); }
  // On 25 rows at most 15 entries show; a list of 4 still gets 6 rows, of which Shown() counts
  // only the 4 in use.
  int ListRows() const { return std::max(kMinRows, std::min(s_.Rows() - 10, Count())); }
  int Shown() const { return std::min(ListRows(), Count()); }
  // Five columns a level: names start at column 14 for the root, 19 at depth 2 and 24 at depth 3.
  int NameCol(int depth) const { return depth * 5 + 8 + 1; }
  void Layout();
  void Draw();
  void DrawRow(int index, int row);
  void Clip();
  void SetCurrent(int index);
  void Rescan(std::string make_current);
  void MakeDir();
  void RemoveDir();
  void Status();
  bool JumpToLetter(char letter);

  Screen& s_;
  TreeAttrs a_;
  DirTree& tree_;
  std::unique_ptr<Window> win_;
  int top_ = 0;      // first entry shown
  int current_ = 0;  // current entry
  int shift_ = 0;    // columns the rows are scrolled to the left (deep paths)
};

void TreeView::Layout() {
  // The old window must be gone before the new one opens; the assignment alone would build the new
  // one first and destroy the old one afterwards.
  win_.reset();
  // The 3 extra rows are the two frame lines and the key line.
  int height = ListRows() + 3;
  win_ = std::make_unique<Window>(s_, kWindowTop, kWindowLeft, height, kWindowWidth, a_.normal, a_.frame, true);
  win_->SetTitle(" DIRS : " + tree_.root + " ", a_.frame, 2);
}

// Brings current_ into the list first, then moves top_ so that it shows: with 40 entries, 15 shown
// and top_ 0, current_ 20 gives top_ 6, rows 6 to 20. It has to run after each change of the list
// or of current_.
void TreeView::Clip() {
  if (current_ >= Count()) current_ = Count() - 1;
  if (current_ < 0) current_ = 0;
  if (current_ < top_) top_ = current_;
  if (current_ >= top_ + Shown()) top_ = current_ - Shown() + 1;
  // After the list has become shorter, top_ is pulled back so that no rows stay empty below the
  // last entry.
  if (top_ > Count() - Shown()) top_ = std::max(0, Count() - Shown());
  // Deep entries scroll the whole tree left so that the current name shows.
  int inner = kWindowWidth - 2;
  int need = 0;
  if (Count() > 0) {
    const std::string& p = tree_.paths[current_];
    int visible_name = std::min<int>(static_cast<int>(DirDisplayName(tree_, p).size()), 20);
    need = NameCol(DirDepth(tree_, p)) + visible_name - inner;
  }
  // Rounded up to whole levels of 5: depth 16 with an 8-letter name needs 89 + 8 - 74 = 23 columns
  // and shifts by 25. Names count with at most 20 letters.
  shift_ = need > 0 ? (need + 4) / 5 * 5 : 0;
}

void TreeView::SetCurrent(int index) {
  current_ = index;
  Clip();
}

void TreeView::DrawRow(int index, int row) {
  int left = win_->left() + 1, inner = kWindowWidth - 2;
  // The row is blanked before the index is tested, so rows below the end of the list lose their
  // old text.
  s_.Fill(row, left, 1, inner, ' ', a_.normal);
  if (index >= Count()) return;
  const std::string& p = tree_.paths[index];
  int depth = DirDepth(tree_, p);
  bool last = index == Count() - 1;
  // Column c of the window (1 = the frame) goes to screen column left - 2 + c - shift.
  auto put = [&](int col, uint8_t ch, uint8_t attr) {
    int x = col - shift_;
    // Columns 2 to 75 are the inside of the frame; what the shift moves outside is dropped instead
    // of overwriting the frame.
    if (x >= 2 && x <= inner + 1) s_.PutChar(row, win_->left() + x - 1, ch, attr);
  };
  int connector = NameCol(2) - 3;
  if (depth >= 2) {
    int c = NameCol(depth) - 3;
    // Only directories directly below the root get a tee, and the very last entry of the list
    // closes the line with a corner.
    put(c, depth == 2 && !last ? kTee : kCorner, a_.normal);
    put(c + 1, kHorizontal, a_.normal);
    put(c + 2, kHorizontal, a_.normal);
    // Deeper rows carry on the vertical line of the first level, which would otherwise break
    // between two of its directories.
    if (depth > 2 && !last) put(connector, kVertical, a_.normal);
  }
  std::string name = DirDisplayName(tree_, p);
  uint8_t attr = index == current_ ? a_.current : a_.normal;
  for (size_t i = 0; i < name.size(); ++i) put(NameCol(depth) + static_cast<int>(i), static_cast<uint8_t>(name[i]), attr);
}

void TreeView::Draw() {
  int first = win_->top() + 1;
  for (int r = 0; r < ListRows(); ++r) DrawRow(top_ + r, first + r);
  int keys = win_->top() + ListRows() + 1;
  s_.Fill(keys, win_->left() + 1, 1, kWindowWidth - 2, ' ', a_.normal);
  s_.PutMarked(keys, win_->left() + 1, KeyLine(), a_.normal, a_.current);
  s_.GotoXY(first + current_ - top_, win_->left() + 1);
}

// make_current is taken by value on purpose: callers pass an element of tree_.paths, and the scan
// replaces that list before the path is looked up.
void TreeView::Rescan(std::string make_current) {
  std::string root = tree_.root;
  win_.reset();
  ScanWithBox(s_, a_, root, tree_, ".. Reading DIRS ...");
  Layout();
  int at = FindDirPath(tree_, make_current);
  // A path no longer listed leaves the old position, limited to the new last entry.
  SetCurrent(at >= 0 ? at : std::min(current_, Count() - 1));
}

bool TreeView::JumpToLetter(char letter) {
  // Only directories directly below the root can match; the letter has to be passed in lower case.
  auto matches = [&](int i) {
    const std::string& p = tree_.paths[i];
    std::string name = DirDisplayName(tree_, p);
    return DirDepth(tree_, p) == 2 && !name.empty() && LowerChar(static_cast<uint8_t>(name[0])) == letter;
  };
  for (int i = current_ + 1; i < Count(); ++i)
    if (matches(i)) return SetCurrent(i), true;
  // The search wraps to the start and includes the current entry last, so repeated presses cycle
  // through all directories with that letter.
  for (int i = 0; i <= current_ && i < Count(); ++i)
    if (matches(i)) return SetCurrent(i), true;
  return false;
}

void TreeView::MakeDir() {
  const std::string& p = tree_.paths[current_];
  int row = win_->top() + 1 + current_ - top_;
  int depth = DirDepth(tree_, p);
  int col = win_->left() - 1 + NameCol(depth) + static_cast<int>(DirDisplayName(tree_, p).size()) - shift_;
  // Keeps the two dashes and the 8-column field inside the frame when the name ends far to the
  // right; they then cover part of the name.
  col = std::min(col, win_->left() + kWindowWidth - 2 - 12);
  s_.PutChar(row, col, kHorizontal, a_.normal);
  s_.PutChar(row, col + 1, kHorizontal, a_.normal);
  LineEditOptions opt;
  opt.max_length = 8;
  opt.upper_case = true;
  EditResult r = EditField(s_, row, col + 2, 8, a_.current, "", opt);
  if (!r.Entered() || r.text.empty()) return Draw();
  std::string made = p + r.text;
  // The name is checked before anything is created, so a typed "/" cannot reach another directory.
  // The kelp:: prefix is needed because the member MakeDir hides the function.
  if (!ValidNewDirName(r.text) || kelp::MakeDir(made) != 0) {
    ShowMessage(s_, " Can Not Create Directory !!", PaletteOf(a_));
    return Draw();
  }
  Rescan(WithSlash(made));
}

void TreeView::RemoveDir() {
  // The root of the tree cannot be removed from here.
  if (current_ == 0) return;
  // A copy, because the path is still needed after the list has been scanned again.
  std::string p = tree_.paths[current_];
  std::string title = " " + p + " ";
  std::string question = "CAUTION !! ALL FILES AT WILL BE DELETED !!  Continue ?? (Y/N) ";
  int width = std::max<int>(static_cast<int>(question.size()) + 6, std::min<int>(static_cast<int>(title.size()) + 4, 78));
  int left = std::max(1, (s_.Cols() - width) / 2 + 1);
  int row = s_.Rows() / 2 - 1;
  bool yes = false;
  {
    Window box(s_, row, left, 3, width, a_.normal, a_.frame, true);
    box.SetTitle(title.size() + 4 > static_cast<size_t>(width) ? title.substr(0, width - 4) : title, a_.frame);
    s_.Put(row + 1, left + 2, question, a_.normal);
    // A one-letter answer field, N preset: a typed Y or N replaces the
    // answer (a full field would refuse it), Backspace clears it, Enter
    // takes it, Esc is No.
    const int answer_col = left + 2 + static_cast<int>(question.size());
    std::string answer = "N";
    for (;;) {
      s_.Put(row + 1, answer_col, answer.empty() ? " " : answer, a_.current);
      s_.GotoXY(row + 1, answer_col);
      KeyCode key = s_.ReadKey();
      const uint8_t ch = KeyChar(key);
      if (key == kKeyEnter || key == kKeyEsc) {
        // Only Enter with Y in the field means yes; an emptied field counts as No.
        yes = key == kKeyEnter && answer == "Y";
        break;
      }
      if (key == kKeyBackspace || key == kKeyDel) answer.clear();
      else if (IsCharKey(key) && (ch == 'y' || ch == 'Y')) answer = "Y";
      else if (IsCharKey(key) && (ch == 'n' || ch == 'N')) answer = "N";
    }
  }
  if (!yes) return Draw();
  std::string cwd = WithSlash(CurrentDir());
  // The program steps out to the parent first when its current directory lies in the tree to be
  // removed. Both paths end in "/", so "/a/bc/" is not taken for a part of "/a/b/".
  if (cwd.rfind(p, 0) == 0) (void)ChangeDir(DirPart(p.substr(0, p.size() - 1)));
  std::string failed;
  if (RemoveDirectoryTree(p, failed) != 0) {
    PlainMessage(s_, a_, "ERROR Removing Dir - " + failed);
    // Part of the tree may already be gone after a failure, so the list is read again here as
    // well.
    Rescan(p);
    return;
  }
  // The entry above becomes current. For current_ 1 this names the removed directory itself, which
  // Rescan does not find, so the position stays at 1 or at the last entry.
  std::string previous = tree_.paths[std::max(1, current_ - 1)];
  Rescan(previous);
}

void TreeView::Status() {
  const std::string& p = tree_.paths[current_];
  // A failed listing is not reported: CountDirectory clears the counts first, so the box then
  // shows zeros.
  DirStatus st;
  (void)CountDirectory(p, st);
  auto count = [](int n) {
    char b[16];
    // Counts are padded to 5 and sizes to 12 columns so that the figures line up under the
    // headings.
    std::snprintf(b, sizeof b, "%-5d", n);
    return std::string(b);
  };
  auto size = [](int64_t n) {
    char b[32];
    std::snprintf(b, sizeof b, "%12s", WithCommas(n).c_str());
    return std::string(b);
  };
  std::vector<std::string> lines = {
      "             FILES       SPACE",
      "Sub Dirs   : ~" + count(st.subdirs),
      "Programs   : ~" + count(st.programs) + size(st.program_bytes),
      "Data Files : ~" + count(st.data_files) + size(st.data_bytes),
      "",
      // The totals are the files': subdirectories are counted on their own row only.
      "Totals     : ~" + count(st.programs + st.data_files) +
          size(st.program_bytes + st.data_bytes),
  };
  std::string title = " " + p + " ";
  int width = std::max(40, std::min(78, static_cast<int>(title.size()) + 4));
  int left = std::max(1, (s_.Cols() - width) / 2 + 1);
  int top = std::max(1, s_.Rows() / 2 - 4);
  Window box(s_, top, left, 8, width, a_.normal, a_.frame, true);
  box.SetTitle(title.size() + 4 > static_cast<size_t>(width) ? title.substr(0, width - 4) : title, a_.frame);
  box.SetBottomTitle(" .. Any Key .. ", a_.frame);
  for (size_t i = 0; i < lines.size(); ++i)
    s_.PutMarked(top + 1 + static_cast<int>(i), left + 3, lines[i], a_.normal, a_.current);
  s_.ReadKey();
}

std::string TreeView::Run(const std::string& start) {
  Layout();
  int at = FindDirPath(tree_, WithSlash(start));
  // A start path that is not in the list begins at the root.
  SetCurrent(at >= 0 ? at : 0);
  for (;;) {
    Draw();
    KeyCode key = s_.ReadKey();
    uint8_t ch = KeyChar(key);
    // In this switch "continue" goes back to drawing, while "break" passes the key on to the
    // digits and letters below.
    switch (key) {
      case kKeyEnter: return tree_.paths[current_];
      // Esc gives back the caller's text as it came, without adding a "/".
      case kKeyEsc: return start;
      case kKeyDown: SetCurrent(std::min(current_ + 1, Count() - 1)); continue;
      case kKeyUp: SetCurrent(std::max(current_ - 1, 0)); continue;
      case kKeyPgDn: SetCurrent(std::min(current_ + kPageStep, Count() - 1)); continue;
      case kKeyPgUp: SetCurrent(current_ < kPageStep + 1 ? 0 : current_ - kPageStep); continue;
      case kKeyHome: SetCurrent(0); continue;
      case kKeyEnd: SetCurrent(Count() - 1); continue;
      case kKeyWheelDown: SetCurrent(std::min(current_ + 3, Count() - 1)); continue;
      case kKeyWheelUp: SetCurrent(std::max(current_ - 3, 0)); continue;
      case kKeyF1: MakeDir(); continue;
      case kKeyF2: RemoveDir(); continue;
      case kKeyF3: Rescan(tree_.paths[current_]); continue;
      case kKeyF4: Status(); continue;
      case kKeyMouseLeft: {
        MouseClick m = s_.LastMouse();
        // The first list row is one below the window's top, so a click there gives top_ itself.
        // The first click on an entry makes it current, a second one chooses it.
        int index = top_ + m.row - (win_->top() + 1);
        if (m.row > win_->top() && m.row <= win_->top() + Shown() && index < Count()) {
          if (index == current_) return tree_.paths[current_];
          SetCurrent(index);
        }
        continue;
      }
      default: break;
    }
    // The digits act like the keys of a numeric pad: 8 and 2 up and down, 9 and 3 by pages, 7 and
    // 1 to the ends.
    switch (ch) {
      case '2': SetCurrent(std::min(current_ + 1, Count() - 1)); continue;
      case '8': SetCurrent(std::max(current_ - 1, 0)); continue;
      case '3': SetCurrent(std::min(current_ + kPageStep, Count() - 1)); continue;
      case '9': SetCurrent(current_ < kPageStep + 1 ? 0 : current_ - kPageStep); continue;
      case '7': SetCurrent(0); continue;
      case '1': SetCurrent(Count() - 1); continue;
      default: break;
    }
    char lower = static_cast<char>(LowerChar(ch));
    if (lower >= 'a' && lower <= 'z') JumpToLetter(lower);
  }
}

}  // namespace

std::string RunTreeWindow(Screen& screen, const std::string& start, const TreeAttrs& attrs) {
  std::string before = CurrentDir();
  DirTree tree;
  // The root has to be set before the cache is read, since ReadDirCache keeps only the lines that
  // begin with it.
  tree.root = TreeRootFor(start);
  std::string cache = DirCacheFile(tree.root);
  bool had_cache = ReadDirCache(cache, tree);
  if (!had_cache) {
    ScanWithBox(screen, attrs, tree.root, tree, ".. Reading DIRS ...");
    (void)WriteDirCache(cache, tree);
  }
  // Reached with an empty list when the cache file held no usable line or the scan above found
  // nothing.
  if (tree.paths.empty()) ScanWithBox(screen, attrs, tree.root, tree, ".. Reading DIRS ...");
  std::string chosen = start;
  if (!tree.paths.empty()) {
    TreeView view(screen, attrs, tree);
    chosen = view.Run(start);
  }
  // RemoveDir may have changed the current directory or deleted this one; the closing "/" is cut
  // off so that DirPart yields the parent.
  if (ChangeDir(before) != 0) (void)ChangeDir(DirPart(WithSlash(before).substr(0, WithSlash(before).size() - 1)));
  // Saves directories made or removed in the window. If the cache file could not be created
  // earlier, it is not tried again.
  if (FileExists(cache) && !tree.paths.empty()) (void)WriteDirCache(cache, tree);
  return chosen;
}

DirPick PickDirectory(Screen& screen, const std::string& start, const TreeAttrs& attrs) {
  DirTree tree;
  std::vector<std::string> items;
  {
    // The block closes this message before the list window opens.
    MessageBox box(screen, " Reading paths ..", PaletteOf(attrs));
    ScanDirTree(TreeRootFor(start), tree, ScanFeedback(screen, attrs, screen.Rows() / 2, 1));
  }
  items.push_back("/");
  std::string home = EnvironmentValue("HOME");
  if (!home.empty() && WithSlash(home) != "/") items.push_back(WithSlash(home));
  for (const std::string& p : tree.paths)
    if (std::find(items.begin(), items.end(), p) == items.end()) items.push_back(p);

  int rows = std::max(3, std::min(static_cast<int>(items.size()), screen.Rows() - 8));
  int width = 60;
  int top = std::max(2, (screen.Rows() - rows - 2) / 2);
  int left = (screen.Cols() - width) / 2 + 1;
  Window win(screen, top, left, rows + 2, width, attrs.normal, attrs.frame, true);
  win.SetTitle(" DIRS ", attrs.frame);
  // The list counts from 1, hence items[i - 1]. Both callbacks refer to items, which must stay
  // alive and unchanged while the list runs.
  PickList list(
      screen, top + 1, left + 1, rows, width - 2, [&] { return static_cast<int>(items.size()); },
      [&](int i) { return " " + items[i - 1]; }, PaletteOf(attrs));
  std::string want = WithSlash(start);
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i] == want) list.SetCurrent(static_cast<int>(i) + 1);
  KeyCode key = list.Run();
  DirPick pick;
  pick.key = key;
  pick.path = key == kKeyEnter ? items[list.current() - 1] : start;
  return pick;
}

}  // namespace kelp
