// The widgets every program uses: framed windows, buttons, message boxes,
// the choice dialogs and the vertical menu.  Positions are 1-based screen
// rows and columns of the top-left frame corner.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "screen/palette.h"
#include "screen/screen.h"

namespace kelp {

enum class FrameKind { Double, Single, None };

// ---- Framed window ------------------------------------------------------------------
// Saves what it covers (the shadow included) when it opens and puts it back
// when it closes (Close, or when it goes out of scope).
class Window {
 public:
  Window(Screen& screen, int top, int left, int height, int width, uint8_t body, uint8_t frame,
         bool shadow = false, FrameKind kind = FrameKind::Double);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // A title in the top (or bottom) frame line: centred when offset < 0, else
  // starting `offset` columns right of the left corner.  "~" marks switch to
  // `highlight` (0: no marks).
  void SetTitle(std::string_view title, uint8_t attr, int offset = -1, uint8_t highlight = 0);
  void SetBottomTitle(std::string_view title, uint8_t attr, int offset = -1, uint8_t highlight = 0);
  // Blanks the inside.
  void ClearInside();
  void Close();
  bool IsOpen() const { return open_; }

  int top() const { return top_; }
  int left() const { return left_; }
  int height() const { return height_; }
  int width() const { return width_; }
  Screen& screen() { return *screen_; }

 private:
  void TitleOn(int row, std::string_view title, uint8_t attr, int offset, uint8_t highlight);
  Screen* screen_;
  int top_, left_, height_, width_;
  uint8_t body_, frame_;
  bool open_ = true;
  SavedRect saved_;
  int saved_row_, saved_col_;
  CursorShape saved_shape_;
};

// Draws a frame (corners, lines) without saving anything.
void DrawFrame(Screen& screen, int top, int left, int height, int width, uint8_t attr,
               FrameKind kind = FrameKind::Double);

// ---- Button --------------------------------------------------------------------------
// One line of text; the part between "~" marks is drawn in the hot attribute.
// Pressing it (its key or a click) first shows a short press animation.
struct Button {
  std::string text;
  int row = 1, col = 1;
  uint8_t attr = 0x38, hot = 0x3F;

  int Width() const { return VisibleLength(text); }
  // The first character of the hot part, in lower case ("~Y~es" -> 'y').
  char HotKey() const;
  bool Hit(int r, int c) const { return r == row && c >= col && c < col + Width(); }
  void Draw(Screen& screen) const;
  // The press animation: the button drawn in inverted colours for a moment.
  void Press(Screen& screen) const;
};
inline constexpr int kPressMs = 120;

// ---- Message box ------------------------------------------------------------------
// A framed one-line message centred on the screen (or at `row`), shown until
// the object closes.
class MessageBox {
 public:
  MessageBox(Screen& screen, std::string_view text, const PaletteChoice& palette = {}, int row = 0);
  void Close() { window_.Close(); }

 private:
  static int WidthOf(std::string_view text) { return VisibleLength(text) + 4; }
  Window window_;
};
// Shows the message, waits for a key, closes; returns the key.
KeyCode ShowMessage(Screen& screen, std::string_view text, const PaletteChoice& palette = {});

// ---- Choice dialogs ----------------------------------------------------------------
// A framed window of 5 rows with its title and the buttons on its middle
// row.  The two-tone beep sounds before it opens (when sound is on); it waits
// for one key, whatever it is, and returns its character in lower case (0
// for keys without one).  When the key is a button's hot letter, that button
// shows its press animation first; a click on a button counts as its hot
// letter, other clicks are ignored.  28 columns wide, or the button texts
// plus 5 per button when that is more.
char ChoiceDialog(Screen& screen, std::string_view title, std::string_view button1, std::string_view button2,
                  int row, int col, const PaletteChoice& palette = {});
// The three-choice form: the choices come in one text, separated by commas
// ("~O~verwrite, ~A~ppend, ~V~iew ").
char ChoiceDialog3(Screen& screen, std::string_view title, std::string_view choices, int row, int col,
                   const PaletteChoice& palette = {});
char ChoiceDialogOf(Screen& screen, std::string_view title, const std::vector<std::string>& buttons, int row,
                    int col, const PaletteChoice& palette = {});
int ChoiceDialogWidth(const std::vector<std::string>& buttons);

// ---- Vertical menu -----------------------------------------------------------------
// Entries mark their hot letter with "^" and a highlighted part with "~".
// Up and Down move the bar (wrapping), Home and End go to the ends, a hot
// letter chooses its entry at once, Enter chooses the barred entry, a click
// on an entry's line chooses it, Esc closes with no choice.  The bar stays
// where it was from one Run to the next.
//
// A submenu: SetOnChoose's function runs when an entry is chosen, while this
// menu is still drawn; it can run another Menu over it (at EntryRow(n), from
// RightCol()) and answer true to keep this one open (Esc in the submenu comes
// back here), or false to end Run with the entry.
class Menu {
 public:
  Menu(std::string title, std::vector<std::string> entries);

  using ChooseFn = std::function<bool(int entry)>;
  void SetOnChoose(ChooseFn on_choose) { on_choose_ = std::move(on_choose); }
  // While Run shows the menu: the screen row of entry n, and the column of
  // the frame's right edge.
  int EntryRow(int entry) const { return row_ + entry; }
  int RightCol() const { return col_ + Width() - 1; }

  void SetEntries(std::vector<std::string> entries);
  const std::vector<std::string>& entries() const { return entries_; }
  int current() const { return current_; }  // 1-based
  void SetCurrent(int entry);

  // Returns the chosen entry (1-based) or 0 after Esc.  Colours: body and
  // frame, title, label (entry text), highlight (hot letters and "~" parts),
  // bar.
  int Run(Screen& screen, int row, int col, const PaletteChoice& palette = {});
  int Width() const;

 private:
  void DrawEntry(Screen& screen, int row, int col, int index, bool barred, const Palette& p) const;
  bool Chosen(int entry);
  std::string title_;
  std::vector<std::string> entries_;
  int current_ = 1;
  int row_ = 1, col_ = 1;
  ChooseFn on_choose_;
};

}  // namespace kelp
