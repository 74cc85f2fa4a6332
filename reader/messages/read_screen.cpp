/*
 * Shows one message of the open list at a time and carries out what the user picks. Run loads the
 * message into buffer_, draws the screen and hands the keyboard to the read-only memo; Translate
 * turns raw keys and bar clicks into keys of the memo's table, whose command codes come back to
 * Run and go to Perform. After a command that stays, Run loads number_ again and redraws, so
 * Perform need not repaint. The memo works on buffer_ itself, so Load has to come before drawing
 * or copying the text.
 */
#include "reader/messages/read_screen.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "common/dos.h"
#include "engine/policy.h"
#include "engine/snippet.h"
#include "reader/messages/message_files.h"
#include "reader/messages/read_screen_parts.h"
#include "reader/ui/key_wait.h"
#include "reader/ui/options.h"
#include "screen/lineedit.h"
#include "screen/widgets.h"
#include "viewer/printer.h"

namespace kelp {

namespace {

constexpr int kTextTop = 7;
constexpr char kExtraKeys[] = " ~F2~-Ctrl bar  ~AltM~-Move  ~AltC~-Copy  ~AltH~-Header  ~F5~-Clipboard ";

// The upper-case letters are the codes that the bar buttons, the memo's key table and Translate
// agree on; Translate maps the lower-case letters to them. A new action has to use one code in all
// three places.
KeyCode KeyN() { return CharKey('N'); }
KeyCode KeyV() { return CharKey('V'); }
KeyCode KeyM() { return CharKey('M'); }
KeyCode KeyF() { return CharKey('F'); }
KeyCode KeyE() { return CharKey('E'); }
KeyCode KeyP() { return CharKey('P'); }
KeyCode KeyK() { return CharKey('K'); }
KeyCode KeyQ() { return CharKey('Q'); }

ButtonBar NormalBar(int row) {
  ButtonBar b;
  b.Add(" ~N~ext(+) ", row, 4, KeyN())
      .Add(" pre~V~(-) ", row, 15, KeyV())
      .Add(" ~M~ark ", row, 26, KeyM())
      .Add(" ~F~ind ", row, 34, KeyF())
      .Add(" ~E~xtract ", row, 42, KeyE())
      .Add(" ~P~rint ", row, 53, KeyP())
      .Add(" ~K~ill ", row, 62, KeyK())
      .Add(" ~ESC-~Quit ", row, 70, kKeyEsc);
  return b;
}

// The buttons stand at the same columns as those of the normal bar, which lets ClickOnBar use one
// set of ranges for both. Moving a button means changing both bars and the ranges.
ButtonBar CtrlBar(int row) {
  ButtonBar b;
  b.Add(" ~N~ext(+) ", row, 4, KeyN())
      .Add(" pre~V~(-) ", row, 15, KeyV())
      .Add(" ~M~ove ", row, 26, kKeyCtrlM)
      .Add(" ~C~opy", row, 34, kKeyCtrlC)
      .Add(" ~E~xtract ", row, 42, KeyE())
      .Add(" ~H~eader ", row, 53, kKeyCtrlH)
      .Add(" ~ESC-~Quit ", row, 70, kKeyEsc);
  return b;
}

// Cuts as well as pads: resize drops what lies beyond the width, so a long author cannot run into
// the next field.
std::string Padded(std::string s, size_t width) {
  s.resize(width, ' ');
  return s;
}

std::string TwoDigits(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v % 100);
  return b;
}

std::string FreeMemoryText() {
  long pages = ::sysconf(_SC_AVPHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  // sysconf answers -1 for a value it cannot give, which shows as 0 here. The cast comes before
  // the product, so that it is not computed in a 32-bit long.
  unsigned long long bytes = pages > 0 && page > 0 ? static_cast<unsigned long long>(pages) * page : 0;
  return MemoryFieldText(bytes);
}

}  // namespace

std::string MemoryFieldText(unsigned long long bytes) {
  // Cutting 12345678901 to its first ten digits would show a tenth of it.
  const char* units = "KMGT";
  std::string text = std::to_string(bytes);
  // The length tested includes the unit letter. 12345678901 has 11 digits, so it is divided once
  // and becomes 12056327K; 9999999999 has ten and stays in bytes. Four units are enough for 64
  // bits: the largest value ends as 16777215T.
  for (int u = 0; text.size() > 10 && u < 4; ++u) {
    bytes /= 1024;
    text = std::to_string(bytes) + units[u];
  }
  return text;
}

// The non-ending error message: the beep, the text on the middle row in
// slot 8, a key; the screen as it was.
void ErrorLine(Screen& s, const ReaderState& st, const std::string& text) {
  int row = s.Rows() / 2;
  SavedRect saved = s.Save(row, 1, 1, s.Cols());
  int len = static_cast<int>(text.size());
  s.TwoToneBeep();
  s.Put(row, std::max(1, s.Cols() / 2 - len / 2), text, st.colours[7]);
  // Keys typed ahead are dropped, or one of them would dismiss the message before it could be
  // read.
  s.FlushKeys();
  WaitForInput(s);
  s.Restore(saved);
}

// Blanks the inside of a bar row (columns 2 to 79) and writes a marked text.
void BarText(Screen& s, const ReaderState& st, int row, int col, const std::string& text) {
  s.Fill(row, 2, 1, s.Cols() - 2, ' ', st.colours[0]);
  s.PutMarked(row, col, text, st.colours[2], st.colours[4]);
}

ReadScreen::ReadScreen(MessageListView& list)
    : list_(list),
      screen_(list.screen()),
      state_(list.state()),
      index_(list.index()),
      buffer_(kTextBufferSize + 1, 0),
      memo_(list.screen()) {
  memo_.SetReadOnly(true);
  // Only keys that end memo_.Run with a command stand here. Find, the bar switch, the clipboard
  // and the resize are dealt with in Translate while the memo keeps running.
  memo_.SetKeyTable({{KeyM(), kMark},
                     {KeyN(), kNext},
                     {kKeyGreyPlus, kNext},
                     {kKeySpace, kNext},
                     {KeyV(), kPrev},
                     {kKeyGreyMinus, kPrev},
                     {KeyE(), kExtract},
                     {KeyP(), kPrint},
                     {kKeyCtrlH, kHeader},
                     {KeyK(), kKill},
                     {kKeyCtrlM, kMove},
                     {kKeyCtrlC, kCopy},
                     {KeyQ(), kQuitCmd},
                     {kKeyCtrlS, kShell}});
  memo_.translate_key = [this](KeyCode k, std::vector<KeyCode>& out) { Translate(k, out); };
  memo_.on_status = [this](const MemoStatus& ms) {
    screen_.Put(6, 40, MemoStatusText(ms, true), state_.colours[0]);
  };
  memo_.find_prompt = [this](MemoFind& f) {
    // ResizeKeys watches this flag, so a resize is not delivered as a key while the prompt is
    // reading. It must be set again before control returns to the memo.
    in_memo_ = false;
    LineEditOptions o;
    o.max_length = 60;
    o.history = &NamedHistory("read screen find");
    EditResult r = PromptLine(screen_, " FIND ", " Search : ", f.text, 30, o);
    in_memo_ = true;
    if (!r.Entered() || r.text.empty()) return false;
    f.text = r.text;
    return true;
  };
}

void ReadScreen::Layout() {
  const int rows = screen_.Rows();
  // The window fills the inside of the text frame that Draw puts on rows 7 to rows - 4. With 25
  // rows the frame covers 7 to 21 and the memo gets the 13 rows from 8 to 20. A change to one
  // needs the same change in the other.
  memo_.SetWindow(kTextTop + 1, 2, rows - 12, screen_.Cols() - 2);
  memo_.SetColours(state_.colours[0], state_.colours[4]);
  normal_ = NormalBar(rows - 2);
  ctrl_ = CtrlBar(rows - 2);
}

void ReadScreen::Load(int number) {
  number_ = std::clamp(number, 1, std::max(1, index_.Count()));
  MemoPosition keep = memo_.Position();
  // Loading the same message again, as after a mark or an extraction, keeps the reading position;
  // another message starts afresh. The position has to be taken before Open, which is given the
  // new text.
  bool same = loaded_ == number_;
  MessageText t = index_.LoadText(number_, kTextBufferSize);
  if (t.status) ReportPacketError(screen_, state_, t.status);
  size_t len = t.bytes.size();
  // The copy fits because LoadText is limited to kTextBufferSize and buffer_ is one byte larger.
  // The memo holds a pointer into buffer_, so the vector must not be resized.
  std::copy(t.bytes.begin(), t.bytes.end(), buffer_.begin());
  if (len && buffer_[len - 1] == 0x1A) --len;  // the end mark the text brought
  cut_ = t.cut;
  full_size_ = index_.Header(number_).unpacked_size;
  memo_.Open(buffer_.data(), buffer_.size(), len);
  if (same) memo_.SetPosition(keep);
  loaded_ = number_;
}

void ReadScreen::Draw() {
  Screen& s = screen_;
  SyncPalette(s, state_);
  Layout();
  s.SetCursorShape(CursorShape::Hidden);
  const int rows = s.Rows(), cols = s.Cols();
  s.Fill(1, 1, rows, cols, ' ', state_.colours[0]);
  DrawFrame(s, 1, 1, 6, cols, state_.colours[1]);
  DrawFrame(s, kTextTop, 1, rows - 4 - kTextTop + 1, cols, state_.colours[1]);
  DrawFrame(s, rows - 3, 1, 4, cols, state_.colours[1]);
  DrawHeader();
  DrawBar();
  memo_.Draw();
}

void ReadScreen::DrawHeader() {
  Screen& s = screen_;
  const uint8_t label = state_.colours[2], hi = state_.colours[4];
  const EntryHeader& h = index_.Header(number_);
  s.Fill(2, 2, 4, s.Cols() - 2, ' ', state_.colours[0]);
  DrawFrame(s, 1, 1, 6, s.Cols(), state_.colours[1]);
  // The DOS date packs the year since 1980, the month and the day into 7, 4 and 5 bits, and the
  // time has the hour in its top 5 bits and the minute in the next 6. Date 0x5A21 with time 0x6BC0
  // shows as 01-01-25 (13:30).
  int month = (h.file_date >> 5) & 15, day = h.file_date & 31, year = 1980 + (h.file_date >> 9);
  int hour = h.file_time >> 11, minute = (h.file_time >> 5) & 63;
  s.PutMarked(2, 2,
              "Date : ~" + TwoDigits(month) + "-" + TwoDigits(day) + "-" + TwoDigits(year) + " (" + TwoDigits(hour) +
                  ":" + TwoDigits(minute) + ")",
              label, hi);
  s.Put(2, 28, Padded(index_.Tagged(number_) ? "Marked" : "", 8), label);
  // The two extra characters of the width make up for the two "~" marks inside the padded text,
  // which switch colours and take no column; 15 columns remain visible.
  s.PutMarked(2, 50,
              "Number : ~" + Padded(std::to_string(number_) + "~ of ~" + std::to_string(index_.Count()), 15 + 2),
              label, hi);
  // A label, then a field of the entry as it is: a "~" in an author or a
  // subject is a character, not a colour switch.
  auto field = [&](int row, int col, const std::string& name, const std::string& value) {
    s.Put(row, col, name, label);
    s.Put(row, col + static_cast<int>(name.size()), value, hi);
  };
  field(3, 2, "From : ", Padded(h.author.Str(), 35));
  field(3, 50, "Kelp   : ", Padded(h.packet_name.Str(), 18));
  field(4, 2, "Subj : ", Padded(h.subject.Str(), 40));
  field(4, 50, "Memory : ", Padded(FreeMemoryText(), 10));
  // The keywords end at the frame.
  field(5, 2, "Keys : ", Padded(h.keywords.Str(), 70).substr(0, static_cast<size_t>(s.Cols() - 2 - 8)));
  if (cut_) {
    s.Put(6, 3, " Cut: " + std::to_string(kTextBufferSize) + " of " + std::to_string(full_size_) + " bytes ",
          state_.colours[7]);
  }
  s.Put(6, 40, MemoStatusText(memo_.Status(), true), state_.colours[0]);
}

void ReadScreen::DrawBar() {
  Screen& s = screen_;
  const int row = s.Rows() - 2;
  s.Fill(row, 2, 1, s.Cols() - 2, ' ', state_.colours[0]);
  (ctrl_bar_ ? ctrl_ : normal_).Draw(s);
  s.PutMarked(s.Rows(), 4, kExtraKeys, state_.colours[1], state_.colours[4]);
}

void ReadScreen::SetCtrlBar(bool on) {
  if (ctrl_bar_ == on) return;
  ctrl_bar_ = on;
  DrawBar();
}

// Expects a click on the bar row, which Translate checks. Holding Ctrl selects Move, Copy and
// Header even while the normal bar is shown, and a click outside the ranges counts as Next.
KeyCode ReadScreen::ClickOnBar(const MouseClick& m) const {
  const bool ctrl = ctrl_bar_ || m.ctrl;
  const int c = m.col - 1;  // the bar area starts at screen column 2
  if (c >= 2 && c <= 10) return KeyN();
  if (c >= 13 && c <= 21) return KeyV();
  if (c >= 24 && c <= 29) return ctrl ? kKeyCtrlM : KeyM();
  if (c >= 32 && c <= 37) return ctrl ? kKeyCtrlC : KeyF();
  if (c >= 40 && c <= 48) return KeyE();
  if (c >= 51 && c <= 57) return ctrl ? kKeyCtrlH : KeyP();
  if (c >= 60 && c <= 65) return KeyK();
  if (c >= 68 && c <= 77) return KeyQ();
  return KeyN();
}

// Runs inside the memo's key loop. What is put in out goes on to the memo; a return without
// pushing swallows the key, which is how the bar switch, the clipboard and the resize act without
// ending the memo.
void ReadScreen::Translate(KeyCode key, std::vector<KeyCode>& out) {
  if (key == kKeyMouseLeft) {
    MouseClick m = screen_.LastMouse();
    if (m.row != screen_.Rows() - 2) {
      out.push_back(key);
      return;
    }
    key = ClickOnBar(m);
  }
  const uint8_t ch = KeyChar(key);
  const bool plain = IsCharKey(key) && KeyScan(key) != 0;
  if (key == kKeyEnter || key == kKeyCtrlN || (plain && ch == 'n')) return out.push_back(KeyN());
  if (key == kKeyTab || (plain && ch == '=')) return out.push_back(kKeyGreyPlus);
  if (key == kKeyShiftTab || key == kKeyBackspace) return out.push_back(kKeyGreyMinus);
  if (key == kKeyCtrlV || (plain && ch == 'v')) return out.push_back(KeyV());
  // M depends on the bar: Mark on the normal one, Move on the Ctrl one. C and H are translated
  // just while the Ctrl bar is up and otherwise pass through unchanged.
  if (plain && (ch == 'm' || ch == 'M')) return out.push_back(ctrl_bar_ ? kKeyCtrlM : KeyM());
  if (ctrl_bar_ && plain && (ch == 'c' || ch == 'C')) return out.push_back(kKeyCtrlC);
  if (ctrl_bar_ && plain && (ch == 'h' || ch == 'H')) return out.push_back(kKeyCtrlH);
  if (key == kKeyCtrlE || (plain && ch == 'e')) return out.push_back(KeyE());
  if (key == kKeyDel || (plain && ch == 'k')) return out.push_back(KeyK());
  if (plain && ch == 'p') return out.push_back(KeyP());
  if (plain && ch == 'q') return out.push_back(KeyQ());
  if (key == kKeyMoveAlt) return out.push_back(kKeyCtrlM);
  if (key == kKeyCopyAlt) return out.push_back(kKeyCtrlC);
  if (key == kKeyHeaderAlt) return out.push_back(kKeyCtrlH);
  if (plain && (ch == 'f' || ch == 'F')) {
    (ctrl_bar_ ? ctrl_ : normal_).Press(screen_, KeyF());
    // Find is the memo's own two-key command, so F is replaced by Ctrl+Q and Ctrl+F in the
    // screen's key queue instead of a command code. The memo then asks for the text through
    // find_prompt.
    screen_.PushKey(kKeyCtrlQ);
    screen_.PushKey(kKeyCtrlF);
    return;
  }
  if (key == kKeyBarSwitch) return SetCtrlBar(!ctrl_bar_);
  if (key == kKeyCtrlPressed || key == kKeyCtrlReleased) return SetCtrlBar(key == kKeyCtrlPressed);
  if (key == kKeyClipboard) return CopyToClipboard();
  if (key == kKeyResize) return OnResize();
  out.push_back(key);
}

void ReadScreen::OnResize() {
  // The tall mode follows the terminal: 50 or 43 rows while it has them,
  // else 25.
  FollowTerminalRows(screen_, state_);
  // Draw gives the memo a window of a new height, so the position is put back afterwards and the
  // text painted once more.
  MemoPosition keep = memo_.Position();
  Draw();
  memo_.SetPosition(keep);
  memo_.Draw();
}

void ReadScreen::CopyToClipboard() {
  // Sends what the buffer holds: of a message that was cut on loading, just the loaded part
  // reaches the clipboard.
  screen_.SendControl(ClipboardSequence(std::string_view(buffer_.data(), memo_.Length())));
}

int ReadScreen::Run(int number) {
  // Holds a reference to in_memo_, so resizes arrive as keys only while the flag is true; the
  // dialogs that Perform opens run with it false.
  ResizeKeys resize(screen_, in_memo_);
  ctrl_bar_ = false;
  // No message has number 0, so the first Load does not take over an old position.
  loaded_ = 0;
  Load(number);
  Draw();
  for (;;) {
    in_memo_ = true;
    int code = memo_.Run();
    in_memo_ = false;
    if (code == MemoEditor::kQuit || code == kQuitCmd) break;
    bool stay = Perform(code);
    if (!stay || index_.Count() == 0) break;
    Load(number_);
    SetCtrlBar(false);
    Draw();
  }
  return list_.current();
}

bool ReadScreen::Perform(int code) {
  const ButtonBar& bar = ctrl_bar_ ? ctrl_ : normal_;
  const int count = index_.Count();
  switch (code) {
    case kNext:
      bar.Press(screen_, KeyN());
      // Wraps at both ends: with 12 messages, Next on 12 goes to 1 and Previous on 1 goes to 12.
      // The list's cursor moves along, because Run answers with it when the user quits.
      number_ = number_ >= count ? 1 : number_ + 1;
      list_.SetCurrent(number_);
      return true;
    case kPrev:
      bar.Press(screen_, KeyV());
      number_ = number_ <= 1 ? count : number_ - 1;
      list_.SetCurrent(number_);
      return true;
    case kMark:
      normal_.Press(screen_, KeyM());
      index_.SetTag(number_, !index_.Tagged(number_));
      return true;
    case kExtract:
      bar.Press(screen_, KeyE());
      Extract();
      return true;
    case kPrint:
      normal_.Press(screen_, KeyP());
      Print();
      return true;
    case kKill:
      normal_.Press(screen_, KeyK());
      return !Kill();
    case kHeader:
      // The Ctrl bar has to be on screen before its button is pressed, since Alt+H gets here from
      // the normal bar too. Run switches back afterwards.
      SetCtrlBar(true);
      ctrl_.Press(screen_, kKeyCtrlH);
      EditHeader();
      return true;
    case kMove:
    case kCopy:
      SetCtrlBar(true);
      ctrl_.Press(screen_, code == kMove ? kKeyCtrlM : kKeyCtrlC);
      return !MoveOrCopy(code == kMove);
    case kShell:
      RunDosShell(screen_, state_);
      return true;
    default: return true;
  }
}

void ReadScreen::Error(const std::string& text) { ErrorLine(screen_, state_, text); }

void ReadScreen::Print() {
  PrinterDevice& printer = ThePrinter();
  printer.SetPort(state_.printer_port);
  if (!PrinterReadyPrompt(screen_, printer, state_.colours[0], state_.colours[1], state_.colours[3])) return;
  MessageText whole = index_.LoadWholeText(number_);
  if (whole.status) ReportPacketError(screen_, state_, whole.status);
  std::string failed;
  {
    // The inner block takes the box off the screen before an error is shown.
    MessageBox box(screen_, "Printing ... ESC Quits");
    failed = PrintText(screen_, printer, index_.Header(number_).subject.Str(), whole.bytes);
  }
  if (!failed.empty()) Error(failed);
}

bool ReadScreen::Kill() {
  char c = ChoiceDialog(screen_, " Kill Record !!", "~Y~es", "~N~o ", screen_.Rows() / 2, screen_.Cols() / 2 - 8);
  if (c != 'y') return false;
  // The list's cursor is placed on this message first, so that KillCurrent moves it up from here
  // and Run returns the right place to resume.
  list_.SetCurrent(number_);
  list_.KillCurrent(number_);
  return true;
}

void ReadScreen::EditHeader() {
  // Works on a copy, so leaving the form without accepting changes nothing in the index.
  EntryHeader h = index_.Header(number_);
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08X", h.snippet_crc32);
  screen_.Fill(4, 50, 1, screen_.Cols() - 50, ' ', state_.colours[0]);
  screen_.PutMarked(4, 50, std::string("BufCRC : ~") + crc, state_.colours[2], state_.colours[4]);
  std::vector<FormField> fields(3);
  fields[0] = {"From : ", 3, 2, 35, 35, false, {}, h.author.Str()};
  fields[1] = {"Subj : ", 4, 2, 40, 40, false, {}, h.subject.Str()};
  fields[2] = {"Keys : ", 5, 2, 70, 70, false, {}, h.keywords.Str()};
  FormResult r = RunForm(screen_, fields, state_.colours[2], state_.colours[6]);
  if (!r.Accepted()) return;
  h.author.Set(fields[0].value);
  h.subject.Set(fields[1].value);
  // The stored keywords are what DeriveKeywords makes of the typed line, cut to 70 characters, and
  // can differ from what was typed.
  std::string keys = DeriveKeywords(fields[2].value);
  h.keywords.Set(keys.substr(0, 70));
  h.packet_name.Set(PacketNameField(index_.packet()));
  // The stored CRC-32 stays: it belongs to the whole text, which is unchanged.
  uint16_t st = index_.RewriteHeader(number_, h);
  // A failed rewrite is reported and the read screen goes on, unlike a failed load, which ends the
  // program.
  if (st) Error(PacketErrorText(st));
}

int ReadMessages(MessageListView& list, int number) {
  ReadScreen screen(list);
  return screen.Run(number);
}

}  // namespace kelp
