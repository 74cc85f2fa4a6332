/*
 * Draws framed windows, buttons, message boxes, choice dialogs and menus on a Screen, and runs the
 * key loops of the interactive ones. Window is the base of the rest: it saves the covered cells
 * and the cursor before drawing and puts them back on closing, so overlapping windows must close
 * in the reverse order of their opening. Dialogs and menus open a Window, hide the cursor, then
 * read keys and clicks until there is an answer. Both compare hot letters in lower case.
 */
#include "screen/widgets.h"

#include <algorithm>

namespace kelp {

namespace {

// One code for each corner, one shared by the top and bottom lines, and one shared by both sides.
struct FrameChars { uint8_t tl, tr, bl, br, h, v; };
constexpr FrameChars kDouble{0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA};
constexpr FrameChars kSingle{0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3};

constexpr uint8_t kShadowAttr = 0x08;

// Swaps the two halves of the attribute, so foreground and background change places: 0x38 becomes
// 0x83.
uint8_t Inverted(uint8_t a) { return static_cast<uint8_t>(((a & 0x0F) << 4) | ((a >> 4) & 0x0F)); }

}  // namespace

// Below two rows or columns there is no room for the corners, so nothing is drawn. At exactly 2 by
// 2 both loops are empty and only the corners appear.
void DrawFrame(Screen& s, int top, int left, int height, int width, uint8_t attr, FrameKind kind) {
  if (kind == FrameKind::None || height < 2 || width < 2) return;
  const FrameChars& f = kind == FrameKind::Double ? kDouble : kSingle;
  int bottom = top + height - 1, right = left + width - 1;
  s.PutChar(top, left, f.tl, attr);
  s.PutChar(top, right, f.tr, attr);
  s.PutChar(bottom, left, f.bl, attr);
  s.PutChar(bottom, right, f.br, attr);
  for (int c = left + 1; c < right; ++c) {
    s.PutChar(top, c, f.h, attr);
    s.PutChar(bottom, c, f.h, attr);
  }
  for (int r = top + 1; r < bottom; ++r) {
    s.PutChar(r, left, f.v, attr);
    s.PutChar(r, right, f.v, attr);
  }
}

// ---- Window ------------------------------------------------------------------------

Window::Window(Screen& screen, int top, int left, int height, int width, uint8_t body, uint8_t frame,
               bool shadow, FrameKind kind)
    : screen_(&screen), top_(top), left_(left), height_(height), width_(width), body_(body), frame_(frame) {
  // The saved area must take in the shadow, one row below and two columns to the right. A 3 by 20
  // window at row 5, column 10 saves rows 5 to 8 and columns 10 to 31; its shadow covers columns
  // 30 and 31 of rows 6 to 8, and columns 12 to 31 of row 8.
  saved_ = screen.Save(top, left, height + (shadow ? 1 : 0), width + (shadow ? 2 : 0));
  saved_row_ = screen.CursorRow();
  saved_col_ = screen.CursorCol();
  saved_shape_ = screen.GetCursorShape();
  screen.Fill(top, left, height, width, ' ', body);
  DrawFrame(screen, top, left, height, width, frame, kind);
  if (shadow) {
    screen.FillAttr(top + 1, left + width, height, 2, kShadowAttr);
    screen.FillAttr(top + height, left + 2, 1, width, kShadowAttr);
  }
}

Window::~Window() { Close(); }

void Window::Close() {
  // The destructor calls this again after an explicit Close; a second restore would overwrite
  // whatever has been drawn since.
  if (!open_) return;
  open_ = false;
  screen_->Restore(saved_);
  screen_->GotoXY(saved_row_, saved_col_);
  screen_->SetCursorShape(saved_shape_);
}

// Without a highlight the title is measured and written as it is, marks included. Centring a title
// of 6 in a width of 20 starts it 7 columns right of the corner; one wider than the window starts
// at the corner.
void Window::TitleOn(int row, std::string_view title, uint8_t attr, int offset, uint8_t highlight) {
  int len = highlight ? VisibleLength(title) : static_cast<int>(title.size());
  int col = offset < 0 ? left_ + std::max(0, (width_ - len) / 2) : left_ + offset;
  if (highlight) screen_->PutMarked(row, col, title, attr, highlight);
  else screen_->Put(row, col, title, attr);
}

void Window::SetTitle(std::string_view title, uint8_t attr, int offset, uint8_t highlight) {
  TitleOn(top_, title, attr, offset, highlight);
}

void Window::SetBottomTitle(std::string_view title, uint8_t attr, int offset, uint8_t highlight) {
  TitleOn(top_ + height_ - 1, title, attr, offset, highlight);
}

// Stays one cell away from each edge, which keeps the frame and its titles.
void Window::ClearInside() { screen_->Fill(top_ + 1, left_ + 1, height_ - 2, width_ - 2, ' ', body_); }

// ---- Button ------------------------------------------------------------------------

char Button::HotKey() const {
  size_t p = text.find('~');
  if (p == std::string::npos || p + 1 >= text.size() || text[p + 1] == '~') return 0;
  return LowerChar(static_cast<uint8_t>(text[p + 1]));
}

void Button::Draw(Screen& screen) const { screen.PutMarked(row, col, text, attr, hot); }

// Saves the cells under the button and puts them back after the delay, so the button need not be
// drawn again. The final Flush brings the restored look to the screen.
void Button::Press(Screen& screen) const {
  SavedRect under = screen.Save(row, col, 1, Width());
  screen.PutMarked(row, col, text, Inverted(attr), Inverted(hot));
  screen.Delay(kPressMs);
  screen.Restore(under);
  screen.Flush();
}

// ---- Message box -------------------------------------------------------------------

MessageBox::MessageBox(Screen& screen, std::string_view text, const PaletteChoice& palette, int row)
    : window_(screen, row > 0 ? row : screen.Rows() / 2 - 1, std::max(1, (screen.Cols() - WidthOf(text)) / 2 + 1), 3,
              WidthOf(text), screen.PaletteFor(palette).body, screen.PaletteFor(palette).frame, true) {
  const Palette& p = screen.PaletteFor(palette);
  screen.PutMarked(window_.top() + 1, window_.left() + 2, text, p.body, p.highlight);
  screen.Flush();
}

// The key is read before the box goes out of scope, and its window then restores what was covered.
KeyCode ShowMessage(Screen& screen, std::string_view text, const PaletteChoice& palette) {
  MessageBox box(screen, text, palette);
  return screen.ReadKey();
}

// ---- Choice dialogs -----------------------------------------------------------------

int ChoiceDialogWidth(const std::vector<std::string>& buttons) {
  int need = 0;
  for (const std::string& b : buttons) need += VisibleLength(b) + 5;
  return std::max(28, need);
}

char ChoiceDialogOf(Screen& screen, std::string_view title, const std::vector<std::string>& texts, int row, int col,
                    const PaletteChoice& palette) {
  const Palette p = screen.PaletteFor(palette);
  screen.TwoToneBeep();
  int width = ChoiceDialogWidth(texts);
  Window w(screen, row, col, 5, width, p.body, p.frame);
  w.SetTitle(title, p.title);
  // The buttons share the inside evenly.
  int total = 0;
  for (const std::string& t : texts) total += VisibleLength(t);
  // One gap before each button and one after the last. With width 28 and lengths 3 and 2 it is (28
  // - 2 - 5) / 3 = 7, which puts the buttons at col + 8 and col + 18. The 5 spare columns per
  // button keep the gap at 1 or more.
  int gap = (width - 2 - total) / static_cast<int>(texts.size() + 1);
  std::vector<Button> buttons;
  int c = col + 1 + gap;
  for (const std::string& t : texts) {
    buttons.push_back(Button{t, row + 2, c, p.button, p.button_hot});
    buttons.back().Draw(screen);
    c += VisibleLength(t) + gap;
  }
  // Hidden only after the window has opened, so that closing it brings back the caller's cursor
  // shape.
  screen.SetCursorShape(CursorShape::Hidden);
  char answer = 0;
  for (;;) {
    KeyCode k = screen.ReadKey();
    if (IsMouseKey(k)) {
      MouseClick m = screen.LastMouse();
      const Button* hit = nullptr;
      for (const Button& b : buttons)
        if (b.Hit(m.row, m.col)) hit = &b;
      if (!hit) continue;
      hit->Press(screen);
      // A button without a hot letter gives 0 here, the same answer as a key without a character.
      answer = hit->HotKey();
      break;
    }
    answer = KeyChar(k) ? LowerChar(KeyChar(k)) : 0;
    for (const Button& b : buttons)
      if (answer != 0 && b.HotKey() == answer) b.Press(screen);
    break;
  }
  w.Close();
  return answer;
}

char ChoiceDialog(Screen& screen, std::string_view title, std::string_view button1, std::string_view button2,
                  int row, int col, const PaletteChoice& palette) {
  return ChoiceDialogOf(screen, title, {std::string(button1), std::string(button2)}, row, col, palette);
}

// Spaces before a choice are dropped, but those after it stay and become part of the button. An
// empty text, or one ending in a comma, gives a button with no text.
char ChoiceDialog3(Screen& screen, std::string_view title, std::string_view choices, int row, int col,
                   const PaletteChoice& palette) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t comma = choices.find(',', start);
    std::string_view part = choices.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    parts.emplace_back(part);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return ChoiceDialogOf(screen, title, parts, row, col, palette);
}

// ---- Menu ---------------------------------------------------------------------------

Menu::Menu(std::string title, std::vector<std::string> entries) : title_(std::move(title)), entries_(std::move(entries)) {}

void Menu::SetEntries(std::vector<std::string> entries) {
  entries_ = std::move(entries);
  SetCurrent(current_);
}

// An entry outside the list goes to the first one, not the nearest: with 3 entries, 5 becomes 1.
// An empty list also gives 1, which Run never uses because it returns first.
void Menu::SetCurrent(int entry) {
  int n = static_cast<int>(entries_.size());
  current_ = (entry < 1 || entry > n) ? 1 : entry;
}

int Menu::Width() const {
  int w = VisibleLength(title_);
  for (const std::string& e : entries_) w = std::max(w, VisibleLength(e));
  return w + 2;
}

// The marks take no column: "~" switches the highlight on or off, while "^" colours only the next
// character.
void Menu::DrawEntry(Screen& s, int row, int col, int index, bool barred, const Palette& p) const {
  const std::string& e = entries_[index];
  uint8_t plain = barred ? p.bar : p.label;
  // Keeps the bar's background under the highlight's foreground: bar 0x70 with highlight 0x3E
  // gives 0x7E.
  uint8_t high = barred ? static_cast<uint8_t>((p.bar & 0xF0) | (p.highlight & 0x0F)) : p.highlight;
  int c = col;
  bool marked = false, hot = false;
  for (char ch : e) {
    if (ch == '~') { marked = !marked; continue; }
    if (ch == '^') { hot = true; continue; }
    s.PutChar(row, c++, static_cast<uint8_t>(ch), (marked || hot) ? high : plain);
    hot = false;
  }
  // Padding to the full inside width makes the bar reach from frame to frame, and wipes what the
  // last drawing left there.
  for (int end = col + Width() - 2; c < end; ++c) s.PutChar(row, c, ' ', plain);
}

// True means that Run ends. The answer of the function is turned round, since its true keeps the
// menu open; without a function every choice ends Run.
bool Menu::Chosen(int entry) {
  current_ = entry;
  return !on_choose_ || !on_choose_(entry);
}

int Menu::Run(Screen& screen, int row, int col, const PaletteChoice& palette) {
  const Palette p = screen.PaletteFor(palette);
  int n = static_cast<int>(entries_.size());
  if (n == 0) return 0;
  // Kept for EntryRow and RightCol, which a submenu opened from the choose function uses to find
  // its place.
  row_ = row;
  col_ = col;
  SetCurrent(current_);
  Window w(screen, row, col, n + 2, Width(), p.body, p.frame);
  w.SetTitle(title_, p.title);
  screen.SetCursorShape(CursorShape::Hidden);
  auto hot_of = [&](int i) -> char {
    size_t pos = entries_[i].find('^');
    return pos + 1 < entries_[i].size() ? LowerChar(static_cast<uint8_t>(entries_[i][pos + 1])) : 0;
  };
  for (;;) {
    // All entries are drawn again on each round, so moving the bar only has to change current_.
    for (int i = 0; i < n; ++i) DrawEntry(screen, row + 1 + i, col + 1, i, i + 1 == current_, p);
    KeyCode k = screen.ReadKey();
    switch (k) {
      case kKeyUp: case kKeyWheelUp: current_ = current_ == 1 ? n : current_ - 1; continue;
      case kKeyDown: case kKeyWheelDown: current_ = current_ == n ? 1 : current_ + 1; continue;
      case kKeyHome: case kKeyPgUp: current_ = 1; continue;
      case kKeyEnd: case kKeyPgDn: current_ = n; continue;
      case kKeyEnter:
        if (Chosen(current_)) return current_;
        // The choose function may have changed the cursor shape while it ran.
        screen.SetCursorShape(CursorShape::Hidden);
        continue;
      case kKeyEsc: current_ = 1; return 0;
      default: break;
    }
    if (IsMouseKey(k)) {
      MouseClick m = screen.LastMouse();
      // Only the cells inside the frame count. The row difference is the entry number itself: with
      // the frame at row 5 and 3 entries, rows 6 to 8 give 1 to 3.
      if (m.row > row && m.row <= row + n && m.col > col && m.col < col + Width() - 1) {
        if (Chosen(m.row - row)) return current_;
        screen.SetCursorShape(CursorShape::Hidden);
      }
      continue;
    }
    char ch = KeyChar(k) ? LowerChar(KeyChar(k)) : 0;
    if (ch == 0) continue;
    for (int i = 0; i < n; ++i)
      if (hot_of(i) == ch) {
        if (Chosen(i + 1)) return current_;
        screen.SetCursorShape(CursorShape::Hidden);
        // When entries share a hot letter, the first one takes it. This leaves only the search,
        // and the menu is drawn again.
        break;
      }
  }
}

}  // namespace kelp
