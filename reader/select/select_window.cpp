/*
 * Runs the selection window: it shows one directory's entries and turns keys and clicks into
 * commands. Run waits in the pick list until the key handler ends it, then passes the key to
 * Press, which looks it up in the command table and runs the command found. List refills the
 * entries and title but draws nothing, so a Draw has to follow before the user sees the change.
 * List positions count from 1 and entries_ from 0, hence the "- 1" in the code that links them.
 */
#include "reader/select/select_window.h"

#include <algorithm>

#include "common/dos.h"
#include "reader/core/paths.h"
#include "reader/ui/key_wait.h"
#include "screen/lineedit.h"
#include "screen/widgets.h"

namespace kelp {

ListingState& Listing() {
  static ListingState* state = new ListingState;  // never destroyed, as Reader()
  return *state;
}

// The F1 command copies this table with its length written out as 13, so a new line means changing
// the size in both places and in the declaration.
const char* const kSelectHelp[13] = {
    "       Snipet Select Window",
    "<ENTER>     ~Read Item",
    "F1          ~Help",
    "F3          ~Program Options",
    "Alt M       ~Snipet Mask",
    "ESC         ~Quit Program",
    "",
    "       Edit Window    ",
    "Alt S       ~Save Snipet",
    "Alt F       ~Edit Kelp File ",
    "Alt G       ~Grep Items in Snipet",
    "Alt C       ~Check for Duplicate",
    "",
};

namespace {

constexpr int kListLeft = 2;
constexpr int kListWidth = 78;

// The status line's buttons; a click counts in the columns given, which
// are not quite where the texts are drawn.
ButtonBar StatusButtons(int row) {
  ButtonBar bar;
  bar.Add(" ~F1-~Help ", row, 4, kKeyF1, 0, 1, 9)
      .Add(" ~F3-~Options ", row, 18, kKeyF3, 0, 14, 26)
      .Add(" ~AltM-~Mask ", row, 35, kKeyAltM, 0, 31, 42)
      .Add(" ~\x11\xD9-~ Read  ", row, 51, kKeyEnter, 0, 47, 58)
      .Add(" ~ESC-~Quit ", row, 67, kKeyEsc, 0, 63, 73);
  return bar;
}

// A title that does not fit the frame keeps its end (the mask and the
// innermost directories).
std::string FitTitle(const std::string& title, int width) {
  if (static_cast<int>(title.size()) <= width) return title;
  // The four characters of " ..." and the last width - 4 of the title fill the width exactly: at
  // 76, a title of 100 keeps its last 72.
  return " ..." + title.substr(title.size() - static_cast<size_t>(width - 4));
}

}  // namespace

// The list's callbacks and key handler hold `this`, so the window must stay at one address while
// it is in use. The list's height, rows less 10, is the same as Relayout works out.
SelectWindow::SelectWindow(Screen& screen, ReaderState& state, ListingState& listing)
    : screen_(&screen),
      state_(&state),
      listing_(&listing),
      list_(screen, 3, kListLeft, std::max(1, screen.Rows() - 10), kListWidth,
            [this] { return static_cast<int>(entries_.size()); }, [this](int item) { return LineOf(item); }),
      bar_(StatusButtons(screen.Rows() - 1)) {
  InstallCommands();
  list_.SetKeyHandler([this](KeyCode key, PickList&) {
    if (key == kKeyMouseLeft) {
      MouseClick m = screen_->LastMouse();
      // A click on the status row has to end the list, because the buttons are looked up in Press;
      // other clicks are left to the list.
      return m.row == StatusRow() ? PickAction::End : PickAction::Pass;
    }
    // Space is settled before the command table is searched, so a command set for it is not
    // reached while the list runs.
    if (key == kKeySpace && state_->settings.spacebar_tag && !entries_.empty()) {
      entries_[static_cast<size_t>(list_.current() - 1)].tag ^= true;
      return PickAction::Handled;
    }
    if (key == kKeySpace) {
      // Without tagging, Space acts as the Down key, queued here for the list to read next.
      screen_->PushKey(kKeyDown);
      return PickAction::Handled;
    }
    for (const auto& c : commands_)
      if (c.first == key) return PickAction::End;
    return PickAction::Pass;
  });
}

void SelectWindow::InstallCommands() {
  commands_.clear();
  SetCommand(kKeyEnter, [](SelectWindow& w) { return w.Enter(); });
  SetCommand(kKeyEsc, [](SelectWindow& w) { return w.Quit(); });
  SetCommand(kKeyF1, [](SelectWindow& w) {
    ShowHelp(*w.screen_, " KELPADD : HELP ", std::vector<std::string>(kSelectHelp, kSelectHelp + 13));
    return Flow::Continue;
  });
  SetCommand(kKeyF3, [](SelectWindow& w) { return w.Options(); });
  // The terminal took the 43/50-line mode away: the window anew.
  SetCommand(kKeyResize, [](SelectWindow& w) {
    w.Draw();
    return Flow::Continue;
  });
  SetCommand(kKeyAltM, [](SelectWindow& w) { return w.NewMask(); });
}

void SelectWindow::SetCommand(KeyCode key, Command command) {
  // A key has at most one entry, so setting it again replaces the old command in place; this is
  // how a built-in key gets a new meaning.
  for (auto& c : commands_) {
    if (c.first == key) {
      c.second = std::move(command);
      return;
    }
  }
  commands_.emplace_back(key, std::move(command));
}

SelectWindow::Flow SelectWindow::Press(KeyCode key) {
  if (key == kKeyMouseLeft) {
    MouseClick m = screen_->LastMouse();
    const BarButton* b = bar_.At(m.row, m.col);
    if (!b) return Flow::Continue;
    // From here on a click on a button is the same as its key; a click between buttons has already
    // returned.
    key = b->key;
  }
  for (auto& c : commands_) {
    if (c.first != key) continue;
    bar_.Press(*screen_, key);
    Command command = c.second;  // a command may replace the table
    return command(*this);
  }
  return Flow::Continue;
}

void SelectWindow::List(const std::string& dir) {
  shown_dir_ = dir;
  title_ = SelectTitle(dir, listing_->file_mask);
  // The entries are replaced before the cursor is set, because the list gets its item count from
  // entries_ through a callback.
  entries_ = ListDirectory(dir, listing_->file_mask);
  list_.SetCurrent(1);
}

const SelectEntry* SelectWindow::Current() const {
  if (entries_.empty()) return nullptr;
  // The pointer returned points into entries_ and is no longer valid after the next List.
  int i = std::clamp(list_.current(), 1, static_cast<int>(entries_.size()));
  return &entries_[static_cast<size_t>(i - 1)];
}

void SelectWindow::ReplaceCurrentText(const std::string& text) {
  if (entries_.empty()) return;
  entries_[static_cast<size_t>(list_.current() - 1)].text = text;
}

std::string SelectWindow::LineOf(int item) const {
  const SelectEntry& e = entries_[static_cast<size_t>(item - 1)];
  std::string line = " " + e.text;
  // The text is padded or cut to 76 columns, which leaves the last two of the 78 for the tag mark.
  line.resize(kListWidth - 2, ' ');
  line += e.tag ? "\xFB " : "  ";
  return line;
}

void SelectWindow::Relayout() {
  // The frame takes rows 2 to Rows() - 7 and the list the rows between: with 25 rows the frame
  // ends at 18 and the list gets 15 lines from row 3.
  list_.SetLayout(3, kListLeft, std::max(1, FrameBottom() - 3), kListWidth);
}

void SelectWindow::Draw() {
  Screen& s = *screen_;
  // The palette is brought up to date before its colours are read below.
  SyncPalette(s, *state_);
  const Palette& p = s.palette();
  Relayout();
  // The row count may have changed since the last drawing, so the buttons are built again for the
  // present status row.
  bar_ = StatusButtons(StatusRow());
  s.SetCursorShape(CursorShape::Hidden);
  s.Clear(p.body);
  int height = FrameBottom() - FrameTop() + 1;
  DrawFrame(s, FrameTop(), 1, height, 80, p.frame);
  std::string title = FitTitle(title_, 76);
  // The title is centred over 80 columns: 40 characters start at column 21.
  s.Put(FrameTop(), 1 + (80 - static_cast<int>(title.size())) / 2, title, p.title);
  std::string packets = " Packets: " + state_->packet_dir;
  s.Put(FrameBottom() + 2, 3, packets.substr(0, 76), p.label);
  bar_.Draw(s);
  list_.Draw();
}

SelectWindow::Flow SelectWindow::Enter() {
  const SelectEntry* e = Current();
  if (!e) return Flow::Continue;  // an empty list: nothing to take
  // The path is taken before List runs, since List replaces the entries that `e` points into.
  std::string path = EntryPath(shown_dir_, *e);
  if (e->IsDirectory()) {
    List(path);
    Draw();
  } else if (open_file) {
    // The handler may leave other things on the screen, so the window is drawn again afterwards.
    // With no handler set, Enter on a file does nothing.
    open_file(*this, path);
    Draw();
  }
  return Flow::Continue;
}

SelectWindow::Flow SelectWindow::Quit() {
  std::vector<std::string> buttons = {"~C~ontinue", "  ~Q~uit  "};
  int width = ChoiceDialogWidth(buttons);
  char c = ChoiceDialog(*screen_, " End Program ", buttons[0], buttons[1], screen_->Rows() / 2 - 2,
                        (screen_->Cols() - width) / 2 + 1);
  // Only the answer 'q' ends the program; any other one goes back to the list.
  return c == 'q' ? Flow::Quit : Flow::Continue;
}

SelectWindow::Flow SelectWindow::NewMask() {
  LineEditOptions o;
  o.max_length = 255;
  o.history = &NamedHistory("FileMask");
  EditResult r = PromptLine(*screen_, " New File Mask ", " Mask : ", listing_->file_mask, 40, o);
  if (!r.Entered() || !AcceptNewMask(r.text, listing_->file_mask)) return Flow::Continue;
  std::string dir, mask;
  SplitListPath(r.text, dir, mask);
  // The listing state is changed only after this test, so a wrong directory leaves the old list
  // and mask in force.
  if (!DirectoryExists(dir)) {
    // A mistyped directory would list nothing and say nothing.
    ShowMessage(*screen_, " " + dir + ": no such directory ");
    Draw();
    return Flow::Continue;
  }
  listing_->list_dir = dir;
  listing_->file_mask = mask;
  List(listing_->list_dir);
  Draw();
  return Flow::Continue;
}

SelectWindow::Flow SelectWindow::Options() {
  OptionsActions actions = DefaultOptionsActions(*screen_, *state_);
  // Option numbers start at 1 and the actions at 0.
  actions[kOptSort - 1] = [] { return OptionsResult::None; };  // no sorting in the adding mode
  OptionsResult r = options_.Run(*screen_, *state_, actions);
  if (r == OptionsResult::ToggleLines && screen_->TallRows() > 0) {
    screen_->SetTallMode(!screen_->TallMode());
    // The setting is read back from the screen, so it records the mode the screen reports and not
    // the one asked for.
    state_->settings.tall_mode = screen_->TallMode();
  }
  // The options can change the colours and the row count, and Draw takes up both.
  Draw();
  return Flow::Continue;
}

void SelectWindow::Run() {
  Draw();
  for (;;) {
    KeyCode key;
    // The pick list is not run without items; the wait here still lets Press handle keys such as
    // Alt+M and Esc.
    if (entries_.empty()) {
      list_.Draw();
      key = WaitForInput(*screen_);
    } else {
      key = list_.Run();
    }
    if (Press(key) == Flow::Quit) return;
  }
}

}  // namespace kelp
