// A bar of buttons: each has its text (hot part between "~" marks), its
// place, the key it stands for, optionally a letter that also chooses it,
// and the columns where a click counts as it (its own hit range, which may
// be wider or narrower than its text).  Screens draw the bar once and let it
// turn clicks (and letters) into the buttons' keys:
//
//   ButtonBar bar;
//   bar.Add("~F1~-Help", 23, 2, kKeyF1).Add("~Esc~-Quit", 23, 70, kKeyEsc, 0, 66, 80);
//   bar.Draw(screen);
//   KeyCode k = bar.Translate(screen, screen.ReadKey());  // a click on "F1-Help" is F1
#pragma once

#include <string>
#include <vector>

#include "screen/palette.h"
#include "screen/screen.h"
#include "screen/widgets.h"

namespace kelp {

struct BarButton {
  std::string text;       // "~" marks the hot part
  int row = 1, col = 1;
  KeyCode key = kKeyNone; // what a click (or the letter) gives
  char letter = 0;        // a typed letter (any case) that also gives `key`; 0: none
  int hit_left = 0, hit_right = 0;  // columns a click counts in; 0: the text's own

  int Width() const { return VisibleLength(text); }
  int HitLeft() const { return hit_left > 0 ? hit_left : col; }
  int HitRight() const { return hit_right > 0 ? hit_right : col + Width() - 1; }
  bool Hit(int r, int c) const { return r == row && c >= HitLeft() && c <= HitRight(); }
};

class ButtonBar {
 public:
  // Adds a button; hit_left/hit_right (inclusive columns) give its own hit
  // range (0: the columns of its text).
  ButtonBar& Add(std::string text, int row, int col, KeyCode key, char letter = 0, int hit_left = 0,
                 int hit_right = 0);
  const std::vector<BarButton>& buttons() const { return buttons_; }
  void Clear() { buttons_.clear(); }

  // Colours: text and hot part; none given: the palette's button colours.
  void SetColours(uint8_t attr, uint8_t hot) { attr_ = attr, hot_ = hot, own_colours_ = true; }
  void Draw(Screen& screen, const PaletteChoice& palette = {}) const;

  // The button a click at (row, col) falls on, or nullptr.
  const BarButton* At(int row, int col) const;
  // The button whose key is `key`, or nullptr.
  const BarButton* Find(KeyCode key) const;
  // A left click on a button is its key, a typed letter of a button its key;
  // any other key comes back unchanged (a click beside the buttons too).
  // With `press`, the chosen button first shows the press animation.
  KeyCode Translate(Screen& screen, KeyCode key, bool press = false) const;
  // The press animation of the button for `key` (nothing when there is none).
  void Press(Screen& screen, KeyCode key, const PaletteChoice& palette = {}) const;

 private:
  Button AsButton(const Screen& screen, const BarButton& b, const PaletteChoice& palette) const;
  std::vector<BarButton> buttons_;
  uint8_t attr_ = 0, hot_ = 0;
  bool own_colours_ = false;
};

}  // namespace kelp
