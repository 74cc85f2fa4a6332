// Turning the bytes a terminal sends into key words and mouse events.  The
// decoder knows the escape sequences of xterm-like terminals, the Linux
// console and rxvt (normal and application cursor and keypad modes, the
// modifier forms such as ESC [ 1 ; 5 D), X10 and SGR mouse reports (clicks
// and the wheel), the keys that only report themselves with their modifiers
// (ESC [ 13 ; 5 u and the xterm modifyOtherKeys form ESC [ 27 ; 5 ; 13 ~ are
// Ctrl+Enter), bracketed paste, UTF-8 text (mapped to CP437, characters
// without a CP437 form dropped) and Alt as an ESC prefix.  A lone ESC is Esc
// only once no further byte followed it within the ESC delay; the caller
// tells the decoder so with `final`.
//
// Bracketed paste: everything between ESC [ 200 ~ and ESC [ 201 ~ becomes one
// Paste event and never a key.  Its text is CP437 (UTF-8 mapped as typed
// characters are); every line end (CR LF, CR or LF) is one "\n", a tab stays,
// other control bytes (escape sequences inside the paste included) are
// dropped.  A paste whose end has not come within kPasteDelayMs of its last
// byte is delivered as far as it came (with `final`), the rest as further
// Paste events; when another such delay passes without a byte, the end mark
// was lost and the paste counts as ended (it cannot swallow the keyboard).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "screen/keys.h"

namespace kelp {

inline constexpr int kEscDelayMs = 25;
// How long an unfinished paste waits for more bytes before it is delivered.
inline constexpr int kPasteDelayMs = 250;

struct MouseClick {
  int row = 0;     // 1-based screen row
  int col = 0;     // 1-based screen column
  int button = 0;  // 1 left, 2 middle, 3 right; 4 wheel
  // Modifier keys the terminal reported with the click (not every terminal
  // reports them, and many keep Shift+click for their own selection).
  bool shift = false, alt = false, ctrl = false;
};

struct InputEvent {
  // Key: a key word.  Mouse: a click (kKeyMouseLeft/Right) or a wheel notch
  // (kKeyWheelUp/Down) at `mouse`.  Paste: `text` (key kKeyPaste).  Resize:
  // the terminal changed its size.
  enum class Kind { Key, Mouse, Paste, Resize } kind = Kind::Key;
  KeyCode key = kKeyNone;
  MouseClick mouse;
  std::string text;  // Paste: CP437 text, line ends as "\n"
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

  // Bytes wait for the rest of a sequence, or a paste has begun and not ended.
  bool HasPending() const { return !buf_.empty() || in_paste_; }
  // Inside a bracketed paste: the caller waits kPasteDelayMs, not the ESC
  // delay, before it says `final`.
  bool InPaste() const { return in_paste_; }

 private:
  enum class Parse { Done, Incomplete, Skip };
  Parse ParseEscape(InputEvent& ev, size_t& used, bool final);
  Parse ParseCsi(InputEvent& ev, size_t& used);
  Parse ParseChar(size_t pos, KeyCode& key, size_t& used, bool final) const;
  static bool KeyAlt(uint8_t ch, KeyCode& key);
  static bool MouseReport(int b, int row, int col, InputEvent& ev);
  bool TakePaste(InputEvent& ev, bool final);
  void PasteBytes(std::string_view raw);

  std::string buf_;
  bool in_paste_ = false;
  std::string paste_;      // the paste's text so far (CP437)
  std::string paste_raw_;  // an unfinished UTF-8 character at the end of what came
  bool paste_cr_ = false;  // the last byte was CR (a following LF belongs to it)
  bool paste_quiet_ = false;  // a delay passed without a byte since the last one
  bool utf8_;
  bool bs_ctrl_h_;
};

}  // namespace kelp
