/*
 * Turns clicks and typed letters into the keys that on-screen buttons stand for, and draws those
 * buttons. Add fills the list that drawing and lookup walk in order, so where two buttons overlap
 * or share a key or letter, the one added first wins. Draw and both press paths build a temporary
 * Button through AsButton, which picks the colours anew on each call.
 */
#include "screen/buttonbar.h"

namespace kelp {

ButtonBar& ButtonBar::Add(std::string text, int row, int col, KeyCode key, char letter, int hit_left,
                          int hit_right) {
  BarButton b;
  b.text = std::move(text);
  b.row = row;
  b.col = col;
  b.key = key;
  // Stored in lower case because Translate lowers the typed character before comparing; 0 means no
  // letter.
  b.letter = LowerChar(static_cast<uint8_t>(letter));
  b.hit_left = hit_left;
  b.hit_right = hit_right;
  buttons_.push_back(std::move(b));
  return *this;
}

Button ButtonBar::AsButton(const Screen& screen, const BarButton& b, const PaletteChoice& palette) const {
  const Palette& p = screen.PaletteFor(palette);
  return Button{b.text, b.row, b.col, own_colours_ ? attr_ : p.button, own_colours_ ? hot_ : p.button_hot};
}

void ButtonBar::Draw(Screen& screen, const PaletteChoice& palette) const {
  for (const BarButton& b : buttons_) AsButton(screen, b, palette).Draw(screen);
}

const BarButton* ButtonBar::At(int row, int col) const {
  for (const BarButton& b : buttons_)
    if (b.Hit(row, col)) return &b;
  return nullptr;
}

const BarButton* ButtonBar::Find(KeyCode key) const {
  for (const BarButton& b : buttons_)
    if (b.key == key) return &b;
  return nullptr;
}

KeyCode ButtonBar::Translate(Screen& screen, KeyCode key, bool press) const {
  const BarButton* hit = nullptr;
  if (key == kKeyMouseLeft) {
    MouseClick m = screen.LastMouse();
    hit = At(m.row, m.col);
  } else if (KeyChar(key) != 0 && IsCharKey(key)) {
    char c = LowerChar(KeyChar(key));
    for (const BarButton& b : buttons_)
      if (b.letter != 0 && b.letter == c) {
        hit = &b;
        break;
      }
  }
  // A key that matches no button passes through, so callers can feed all their keys through here.
  if (!hit) return key;
  if (press) AsButton(screen, *hit, {}).Press(screen);
  return hit->key;
}

void ButtonBar::Press(Screen& screen, KeyCode key, const PaletteChoice& palette) const {
  if (const BarButton* b = Find(key)) AsButton(screen, *b, palette).Press(screen);
}

}  // namespace kelp
