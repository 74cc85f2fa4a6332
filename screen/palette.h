// The nine colour roles of the widgets (the reader's colour sets fill them in
// this order).  The defaults are the light gray set.
//
// Every Screen has an active palette (Screen::palette(), SetPalette); a
// widget draws in it unless the caller hands it another one, so a colour set
// chosen once reaches every window.  Widgets take the choice as
// `PaletteChoice`: a Palette, or nothing (std::nullopt, {}) for the screen's.
#pragma once

#include <cstdint>
#include <optional>

namespace kelp {

struct Palette {
  uint8_t body = 0x78;       // window body text
  uint8_t frame = 0x78;      // window frame
  uint8_t label = 0x70;      // labels and status text
  uint8_t title = 0x7F;      // window titles
  uint8_t highlight = 0x7E;  // text between "~" marks, hot letters of menus
  uint8_t bar = 0x2F;        // selection bar of lists and menus
  uint8_t input = 0x3F;      // input fields
  uint8_t button = 0x38;     // button text
  uint8_t button_hot = 0x3F; // button hot letter
  bool operator==(const Palette&) const = default;
};

using PaletteChoice = std::optional<Palette>;

}  // namespace kelp
