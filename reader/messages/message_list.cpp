/*
 * Shows a packet's messages as a framed pick list and acts on the keys pressed there until the
 * user leaves or no message is left. Run opens the index and loops over the pick list, which hands
 * its keys to OnKey; reading, tagging, searching, sorting and killing all work on the one index
 * that the list's callbacks read. When the loop ends, a modified index goes through Leave and an
 * unmodified one is just closed. Resize keys come through only while the list itself waits, which
 * a shared flag controls. A packet error on opening or resorting ends the program.
 */
#include "reader/messages/message_list.h"

#include <algorithm>
#include <cstdlib>

#include "common/dos.h"
#include "common/errors.h"
#include "reader/messages/read_screen.h"
#include "reader/ui/key_wait.h"
#include "reader/ui/options.h"
#include "screen/lineedit.h"
#include "screen/widgets.h"

namespace kelp {

namespace {

constexpr int kListTop = 2;
constexpr int kListLeft = 3;
constexpr int kListWidth = 78;  // columns 3 to 80: the 79-column lines are cut at the frame
constexpr size_t kSearchMax = 16;
constexpr size_t kSearchSpan = 70;
constexpr uint8_t kBackdrop = 0xB1;

std::function<std::string()>& FatalSaveHook() {
  static std::function<std::string()> hook;
  return hook;
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

ButtonBar ListButtons(int row) {
  ButtonBar bar;
  bar.Add(" ~F1-~Help ", row, 4, kKeyF1)
      .Add(" ~F3-~Options ", row, 16, kKeyF3)
      .Add(" ~AltF~ind ", row, 30, kKeyAltF)
      .Add(" ~\x11\xD9-~ Read  ", row, 41, kKeyEnter)
      .Add(" ~F4-~DoTags ", row, 54, kKeyF4)
      .Add(" ~ESC-~Quit ", row, 67, kKeyEsc);
  return bar;
}

}  // namespace

// Replaces the screen's key filter while this object lives and passes keys on to the filter it
// found. `active` is held by reference and read at each key, so the flag must outlive the object.
// The older filter sees a resize key too, but its answer counts only while the flag is off;
// without an older filter the key then becomes kKeyNone.
ResizeKeys::ResizeKeys(Screen& screen, const bool& active) : screen_(screen), old_(screen.SetKeyFilter({})) {
  screen.SetKeyFilter([this, &active](KeyCode k) {
    KeyCode out = old_ ? old_(k) : (k == kKeyResize ? kKeyNone : k);
    return k == kKeyResize && active ? kKeyResize : out;
  });
}

ResizeKeys::~ResizeKeys() { screen_.SetKeyFilter(std::move(old_)); }

bool FollowTerminalRows(Screen& screen, ReaderState& state) {
  if (!screen.TallMode() || screen.TallRows() == screen.Rows()) return false;
  // Setting tall mode anew takes up the changed row count. With no tall rows on offer the mode
  // goes off, and the setting is read back from the screen.
  screen.SetTallMode(screen.TallRows() > 0);
  state.settings.tall_mode = screen.TallMode();
  return true;
}

MessageListHooks& DefaultMessageListHooks() {
  static MessageListHooks hooks{ReadMessages, ExtractTaggedMessages};
  return hooks;
}

void SetFatalSaveHook(std::function<std::string()> hook) { FatalSaveHook() = std::move(hook); }

// Does not return. The save hook runs before the wait for a key, and its text is shown under the
// error; the exit procedures then run and the program ends with status 1.
void ReportPacketError(Screen& screen, const ReaderState& state, uint16_t status) {
  std::string saved;
  if (FatalSaveHook()) saved = FatalSaveHook()();
  std::string text = PacketErrorText(status);
  int len = static_cast<int>(text.size());
  // Centred, but moved left where needed to end by column 76, and never left of column 1. On 80
  // columns a text of 20 characters starts at column 30.
  int col = std::max(1, std::min(screen.Cols() / 2 - len / 2, 77 - len));
  screen.TwoToneBeep();
  screen.Put(screen.Rows() / 2, col, text, state.colours[7]);
  if (!saved.empty()) screen.Put(screen.Rows() / 2 + 1, std::max(1, screen.Cols() / 2 - static_cast<int>(saved.size()) / 2), saved, state.colours[7]);
  // Keys typed ahead must not dismiss the message before it is read.
  screen.FlushKeys();
  screen.ReadKey();
  RunExitProcs();
  std::exit(1);
}

// The callbacks capture this object and ask the index at each call, so counts and lines are
// current after a kill or a resort. The view must therefore stay at one address. The height of 1
// stands only until Relayout.
MessageListView::MessageListView(Screen& screen, ReaderState& state, MessageListHooks hooks)
    : screen_(&screen),
      state_(&state),
      hooks_(std::move(hooks)),
      list_(screen, kListTop + 1, kListLeft + 1, 1, kListWidth - 2, [this] { return index_.Count(); },
            [this](int n) { return index_.DisplayLine(n, new_since_); }),
      bar_(ListButtons(screen.Rows() - 2)) {
  list_.SetKeyHandler([this](KeyCode key, PickList&) { return OnKey(key); });
}

// Seven rows are kept for what surrounds the list: a 25-row screen shows up to 18 messages. The
// result is at least 1, even for an empty index.
int MessageListView::Visible() const { return std::max(1, std::min(screen_->Rows() - 7, index_.Count())); }

void MessageListView::Relayout() {
  list_.SetLayout(kListTop + 1, kListLeft + 1, Visible(), kListWidth - 2);
  bar_ = ListButtons(BarRow());
}

void MessageListView::Draw() {
  Screen& s = *screen_;
  SyncPalette(s, *state_);
  const Palette& p = s.palette();
  // The height and the button row depend on the screen's rows and the message count, and both may
  // have changed since the last draw.
  Relayout();
  s.SetCursorShape(CursorShape::Hidden);
  s.Fill(1, 1, s.Rows(), s.Cols(), kBackdrop, 0x07);
  int height = Visible() + 2;
  s.Fill(kListTop, kListLeft, height, kListWidth, ' ', p.body);
  DrawFrame(s, kListTop, kListLeft, height, kListWidth, p.frame);
  std::string title = " " + index_.trailer().title.Str() + " ";
  // At most 66 characters, columns 13 to 78, which keeps the title off the frame's right edge.
  s.Put(kListTop, kListLeft + 10, title.substr(0, kListWidth - 12), p.title);
  bar_.Draw(s);
  list_.Draw();
}

void MessageListView::KillCurrent(int number) {
  state_->settings.packet_modified = true;
  index_.Kill(number);
  // The bar goes to the message before the killed one; after killing number 1 it stays at 1.
  list_.SetCurrent(std::max(1, number - 1));
}

void MessageListView::Run(const std::string& packet, uint32_t at) {
  new_since_ = NewSinceDateOf(state_->program_path);
  uint16_t st = index_.Open(packet, static_cast<SortField>(state_->settings.sort_field));
  if (st == kStatusNoEntries) {
    index_.Close();
    ShowMessage(*screen_, "No files in KELP file");
    return;
  }
  if (st != 0) ReportPacketError(*screen_, *state_, st);
  state_->settings.packet_modified = false;
  leave_ = false;
  typed_.clear();
  list_.SetCurrent(1);
  // `at` is a position in the packet, because a message's number depends on the sort order. With
  // 0, or a position that is not found, the bar stays on the first message.
  for (int n = 1; at != 0 && n <= index_.Count(); ++n) {
    if (index_.Node(n).position == at) {
      list_.SetCurrent(n);
      break;
    }
  }
  Draw();
  ResizeKeys resize(*screen_, in_list_);
  while (!leave_ && index_.Count() > 0) {
    in_list_ = true;
    KeyCode key = list_.Run();
    in_list_ = false;
    if (key == kKeyEsc) {
      bar_.Press(*screen_, kKeyEsc);
      break;
    }
    if (key == kCmdResort || key == kCmdRedraw) Draw();
  }
  // The index's own flag decides here, not the setting. An error from Leave is shown and the
  // program goes on.
  bool modified = index_.Modified();
  if (modified) {
    MessageBox box(*screen_, "Cleaning Up ..");
    MessageIndex::LeaveOutcome out = index_.Leave();
    box.Close();
    if (out.status != 0) ShowMessage(*screen_, PacketErrorText(out.status));
  } else {
    index_.Close();
  }
  state_->settings.packet_modified = false;
}

PickAction MessageListView::OnKey(KeyCode key) {
  if (key == kKeyMouseLeft) {
    MouseClick m = screen_->LastMouse();
    const BarButton* b = bar_.At(m.row, m.col);
    // A click on a button continues as that button's key; a click elsewhere is left to the list.
    if (!b) return PickAction::Pass;
    key = b->key;
  }
  if (key == kKeyResize) {
    FollowTerminalRows(*screen_, *state_);
    Draw();
    return PickAction::Handled;
  }
  in_list_ = false;  // the dialogs and screens a key opens take no resize keys
  // Raises the flag again whichever return below is taken.
  struct Back {
    bool& flag;
    ~Back() { flag = true; }
  } back{in_list_};
  uint8_t ch = KeyChar(key);
  bool printable = IsCharKey(key) && key != kKeySpace && ch != 0x0D;
  // A key that is not printable ends the typed search, and so does Space; the next letter starts a
  // new one.
  if (!printable) typed_.clear();
  switch (key) {
    case kKeyEnter: {
      bar_.Press(*screen_, kKeyEnter);
      if (hooks_.read) {
        int resume = hooks_.read(*this, list_.current());
        // Reading may have killed the last message. This check must come before the clamp, whose
        // upper bound may not be below 1.
        if (index_.Count() == 0) return PickAction::End;
        list_.SetCurrent(std::clamp(resume, 1, index_.Count()));
      }
      Draw();
      return PickAction::Handled;
    }
    case kKeyEsc: return PickAction::End;
    case kKeyF1:
      bar_.Press(*screen_, kKeyF1);
      ShowReaderHelp(*screen_);
      Draw();
      return PickAction::Handled;
    case kKeyF3:
      bar_.Press(*screen_, kKeyF3);
      Options();
      return PickAction::Handled;
    case kKeyF4:
      bar_.Press(*screen_, kKeyF4);
      SelectAction();
      return index_.Count() == 0 ? PickAction::End : PickAction::Handled;
    case kKeyAltF:
      bar_.Press(*screen_, kKeyAltF);
      Find();
      return PickAction::Handled;
    case kKeyAltS:
      SortWindow();
      return PickAction::Handled;
    case kKeyAltT:
      index_.SetAllTags(true);
      Draw();
      return PickAction::Handled;
    case kKeyAltU:
      index_.SetAllTags(false);
      Draw();
      return PickAction::Handled;
    case kKeyCtrlS:
      RunDosShell(*screen_, *state_);
      Draw();
      return PickAction::Handled;
    case kKeySpace:
      if (state_->settings.spacebar_tag) {
        int n = list_.current();
        index_.SetTag(n, !index_.Tagged(n));
        list_.Draw();
      } else {
        // With space tagging off, Space acts as the Down key.
        screen_->PushKey(kKeyDown);
      }
      return PickAction::Handled;
    default: break;
  }
  if (printable) {
    IncrementalSearch(ch);
    list_.Draw();
    return PickAction::Handled;
  }
  return PickAction::Pass;
}

bool MessageListView::IncrementalSearch(uint8_t c) {
  // Once 16 characters are typed, further ones are ignored until typed_ is cleared.
  if (typed_.size() >= kSearchMax) return false;
  typed_ += static_cast<char>(c);
  std::string want = Upper(typed_);
  const int count = index_.Count();
  for (int k = 0; k < count; ++k) {
    // Starts on the bar's own line, so a longer text keeps a line that still matches, and wraps
    // round. With 5 lines and the bar on 4 the order is 4, 5, 1, 2, 3.
    int n = (list_.current() - 1 + k) % count + 1;
    std::string line = Upper(index_.DisplayLine(n, new_since_).substr(0, kSearchSpan));
    if (line.find(want) != std::string::npos) {
      list_.SetCurrent(n);
      return true;
    }
  }
  screen_->Bell();
  return false;
}

void MessageListView::Find() {
  LineEditOptions o;
  o.max_length = 25;
  int width = 42;
  // Centres the prompt on the list: 18 visible lines give row 11, and the width gives column 21.
  int row = kListTop + (Visible() + 2) / 2 - 1;
  int col = kListLeft + (kListWidth - width) / 2;
  EditResult r = PromptLine(*screen_, " FIND ", "Search For : ", find_text_, 25, o, {}, row, col, width);
  Draw();
  if (!r.Entered()) return;
  find_text_ = r.text;
  std::string want = Upper(find_text_);
  if (want.empty()) return;  // an empty text is in no line: the bar stays
  const int count = index_.Count();
  // Starts one line below the bar, so repeating a search steps to the next hit, and the bar's own
  // line comes last. With 5 lines and the bar on 4 the order is 5, 1, 2, 3, 4.
  for (int k = 1; k <= count; ++k) {
    int n = (list_.current() - 1 + k) % count + 1;
    if (Upper(index_.DisplayLine(n, new_since_)).find(want) != std::string::npos) {
      list_.SetCurrent(n);
      list_.Draw();
      return;
    }
  }
  // After a miss the next prompt starts empty; a hit keeps the text for repeating.
  find_text_.clear();
}

void MessageListView::SortWindow() {
  Chirp(*screen_);
  const ColourSet& c = state_->colours;
  char key = 0;
  {
    // The inner block ends the window's life before Resort or Draw paints the list.
    Window w(*screen_, 7, 26, 11, 30, c[0], c[1], true);
    screen_->Put(9, 29, "Select Sort Field : ", c[2]);
    const char* lines[] = {"       N - ~NUMBER ", "       F - ~FROM", "       S - ~SUBJECT", "       D - ~DATE"};
    for (int i = 0; i < 4; ++i) screen_->PutMarked(12 + i, 29, lines[i], c[2], c[4]);
    screen_->SetCursorShape(CursorShape::Underline);
    screen_->GotoXY(9, 49);
    key = LowerChar(KeyChar(WaitForInput(*screen_)));
    screen_->SetCursorShape(CursorShape::Hidden);
  }
  switch (key) {
    case 'n': Resort(kSortNumber); break;
    case 'f': Resort(kSortFrom); break;
    case 's': Resort(kSortSubject); break;
    case 'd': Resort(kSortDate); break;
    default: Draw(); break;
  }
}

void MessageListView::Resort(SortField field) {
  // Kept in the settings, from which Run takes the order for the next packet it opens.
  state_->settings.sort_field = static_cast<uint8_t>(field);
  uint16_t st = index_.Resort(field);
  if (st != 0 && st != kStatusNoEntries) ReportPacketError(*screen_, *state_, st);
  list_.SetCurrent(1);
  Draw();
}

void MessageListView::SelectAction() {
  if (index_.CountTagged() == 0) return;
  char c = ChoiceDialog(*screen_, " Select Action ", "~Z~apTags", "~E~xtractTags", screen_->Rows() / 2, 25);
  if (c == 'e' && hooks_.extract_tagged) hooks_.extract_tagged(*this);
  if (c == 'z') Zap();
  // Zapping may have emptied the index; OnKey then ends the list, so nothing is drawn.
  if (index_.Count() > 0) Draw();
}

void MessageListView::Zap() {
  char c = ChoiceDialog(*screen_, " Be Sure !! ", "~C~ontinue", "  ~Q~uit  ", screen_->Rows() / 2, 27);
  if (c == 'c') {
    state_->settings.packet_modified = true;
    index_.KillTagged();
    list_.SetCurrent(1);
  }
  // Runs after either answer, so quitting the question drops the tags as well.
  index_.SetAllTags(false);
}

void MessageListView::Options() {
  OptionsActions actions = DefaultOptionsActions(*screen_, *state_);
  bool resort = false;
  // The choice is only noted here; the sort window opens after the menu has returned and the list
  // is redrawn. Option numbers start at 1, the actions at 0.
  actions[kOptSort - 1] = [&resort] {
    resort = true;
    return OptionsResult::None;
  };
  OptionsResult r = menu_.Run(*screen_, *state_, actions);
  // The line mode is switched only when the screen reports tall rows.
  if (r == OptionsResult::ToggleLines && screen_->TallRows() > 0) {
    screen_->SetTallMode(!screen_->TallMode());
    state_->settings.tall_mode = screen_->TallMode();
  }
  Draw();
  if (resort) SortWindow();
}

void OpenMessageList(Screen& screen, ReaderState& state, const std::string& packet, uint32_t at) {
  MessageListView view(screen, state, DefaultMessageListHooks());
  view.Run(packet, at);
}

}  // namespace kelp
