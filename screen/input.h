// Turning the bytes a terminal sends into key words and mouse events.  The
// decoder knows the escape sequences of xterm-like terminals, the Linux
// console and rxvt (normal and application cursor and keypad modes, the
// modifier forms such as ESC [ 1 ; 5 D), X10 and SGR mouse reports, UTF-8
// text (mapped to CP437, characters without a CP437 form dropped) and Alt as
// an ESC prefix.  A lone ESC is Esc only once no further byte followed it
// within the ESC delay; the caller tells the decoder so with `final`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "screen/keys.h"

namespace kelp {

inline constexpr int kEscDelayMs = 25;

struct MouseClick {
  int row = 0;     // 1-based screen row
  int col = 0;     // 1-based screen column
  int button = 0;  // 1 left, 2 middle, 3 right
};

struct InputEvent {
  enum class Kind { Key, Mouse, Resize } kind = Kind::Key;
  KeyCode key = kKeyNone;  // for Mouse: kKeyMouseLeft or kKeyMouseRight
  MouseClick mouse;
};

class KeyDecoder {
 public:
  // utf8: bytes of 0x80 and above are UTF-8; else they are Latin-1.
  // backspace_is_ctrl_h: the byte 0x08 is Backspace (terminals whose erase
  // key sends ^H); else 0x08 is Ctrl+H and 0x7F is Backspace.
  explicit KeyDecoder(bool utf8 = true, bool backspace_is_ctrl_h = false)
      : utf8_(utf8), bs_ctrl_h_(backspace_is_ctrl_h) {}

  void Feed(const char* data, size_t n) { buf_.append(data, n); }
  void Feed(const std::string& s) { buf_ += s; }

  // Takes the next event.  false: nothing complete yet (or nothing at all).
  // With final = true an incomplete sequence is taken as it stands (a lone
  // ESC becomes Esc).
  bool Next(InputEvent& ev, bool final);

  bool HasPending() const { return !buf_.empty(); }

 private:
  enum class Parse { Done, Incomplete, Skip };
  Parse ParseEscape(InputEvent& ev, size_t& used, bool final);
  Parse ParseCsi(InputEvent& ev, size_t& used);
  Parse ParseChar(size_t pos, KeyCode& key, size_t& used, bool final) const;
  static bool KeyAlt(uint8_t ch, KeyCode& key);

  std::string buf_;
  bool utf8_;
  bool bs_ctrl_h_;
};

}  // namespace kelp
