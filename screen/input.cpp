/*
 * Decodes the terminal bytes waiting in buf_ into key, mouse and paste events. Next works from the
 * front of the buffer: ParseEscape takes what starts with ESC and passes ESC [ on to ParseCsi, and
 * ParseChar takes the rest. Each parser answers Done with an event, Skip for bytes to drop, or
 * Incomplete, which leaves the buffer as it is until more bytes come or the caller passes final. A
 * paste's begin mark sets in_paste_, and from then on TakePaste collects text until the end mark,
 * or until the input stays quiet.
 */
#include "screen/input.h"

#include <algorithm>
#include <vector>

#include "common/cp437.h"

namespace kelp {

namespace {

// The key of a cursor-block or function key with an xterm modifier number
// (1 none, 2 Shift, 3 Alt, 4 Shift+Alt, 5 Ctrl, 6 Shift+Ctrl, 7 Alt+Ctrl ...).
enum class Base { Up, Down, Left, Right, Home, End, PgUp, PgDn, Ins, Del, F };

// The modifier less one is a bit mask: 1 Shift, 2 Alt, 4 Ctrl. When several are held one wins, Alt
// first for function keys but Ctrl first for the others: modifier 7 gives mask 6, so F1 becomes
// Alt+F1 and Up becomes Ctrl+Up. Modifiers 0 and 1 both mean none.
KeyCode WithModifier(Base b, int fn, int modifier) {
  int m = modifier > 1 ? modifier - 1 : 0;
  bool shift = m & 1, alt = m & 2, ctrl = m & 4;
  if (b == Base::F) {
    if (alt) return AltFunctionKey(fn);
    if (ctrl) return CtrlFunctionKey(fn);
    if (shift) return ShiftFunctionKey(fn);
    return FunctionKey(fn);
  }
  struct Row { KeyCode plain, ctrl, alt, shift; };
  // The rows must stay in the order of Base, whose value is the index. F has no row because it has
  // returned by now. Ins and Del give the plain key for Shift.
  static constexpr Row kRows[] = {
      {kKeyUp, kKeyCtrlUp, 0x9800, kKeyShiftUp},       {kKeyDown, kKeyCtrlDown, 0xA000, kKeyShiftDown},
      {kKeyLeft, kKeyCtrlLeft, 0x9B00, kKeyShiftLeft}, {kKeyRight, kKeyCtrlRight, 0x9D00, kKeyShiftRight},
      {kKeyHome, kKeyCtrlHome, 0x9700, kKeyShiftHome}, {kKeyEnd, kKeyCtrlEnd, 0x9F00, kKeyShiftEnd},
      {kKeyPgUp, kKeyCtrlPgUp, 0x9900, kKeyShiftPgUp}, {kKeyPgDn, kKeyCtrlPgDn, 0xA100, kKeyShiftPgDn},
      {kKeyIns, kKeyCtrlIns, 0xA200, kKeyIns},         {kKeyDel, kKeyCtrlDel, 0xA300, kKeyDel},
  };
  const Row& r = kRows[static_cast<int>(b)];
  if (ctrl) return r.ctrl;
  if (alt) return r.alt;
  if (shift) return r.shift;
  return r.plain;
}

// Expects a byte below 0x20 or 0x7F. What reaches the default are the control letters, where 0x01
// gives 'a' and 0x1A gives 'z'.
KeyCode ControlByteKey(uint8_t b, bool bs_ctrl_h) {
  switch (b) {
    case 0x0D: return kKeyEnter;
    case 0x0A: return kKeyCtrlEnter;
    case 0x09: return kKeyTab;
    case 0x7F: return kKeyBackspace;
    // Terminals differ in what Backspace sends, so bs_ctrl_h decides whether this byte is
    // Backspace or Ctrl+H.
    case 0x08: return bs_ctrl_h ? kKeyBackspace : kKeyCtrlH;
    case 0x00: return 0x0300;  // Ctrl+@ / Ctrl+Space
    case 0x1B: return kKeyEsc;
    case 0x1C: return 0x2B1C;
    case 0x1D: return 0x1B1D;
    case 0x1E: return 0x071E;
    case 0x1F: return 0x0C1F;
    default: return CtrlKey(static_cast<char>('a' + b - 1));
  }
}

// A key reported by its character code and an xterm modifier number (CSI u
// and modifyOtherKeys): Ctrl+Enter, Shift+Tab, Ctrl+letter ...
// kKeyNone when the code has no key here.
KeyCode ModifiedKey(int code, int modifier) {
  int m = modifier > 1 ? modifier - 1 : 0;
  bool shift = m & 1, alt = m & 2, ctrl = m & 4;
  switch (code) {
    case 13: return ctrl ? kKeyCtrlEnter : alt ? kKeyAltEnter : kKeyEnter;
    case 9: return ctrl ? KeyCode(0x9400) : alt ? KeyCode(0xA500) : shift ? kKeyShiftTab : kKeyTab;
    case 27: return kKeyEsc;
    case 8: case 127: return ctrl ? KeyCode(0x0E7F) : alt ? KeyCode(0x0E00) : kKeyBackspace;
    default: break;
  }
  // Ctrl and Alt keys are looked up by lower-case letter, so 'A' (65) becomes 'a' (97) first.
  // Without either modifier a capital stays as it is and is taken as a plain character further
  // down.
  if (code >= 'A' && code <= 'Z' && (ctrl || alt)) code += 32;
  if (code >= 'a' && code <= 'z') {
    if (ctrl) return CtrlKey(static_cast<char>(code));
    if (alt) return AltKey(static_cast<char>(code));
    return CharKey(static_cast<uint8_t>(shift ? code - 32 : code));
  }
  if (code >= 0x20 && code < 0x7F) {
    // A character without an Alt form falls back to the plain character, as it does after a bare
    // ESC in ParseEscape.
    if (alt && AltKey(static_cast<char>(code)) != kKeyNone) return AltKey(static_cast<char>(code));
    return CharKey(static_cast<uint8_t>(code));
  }
  if (code >= 0x80) {
    int c = UnicodeToCp437(static_cast<char32_t>(code));
    if (c >= 0) return CharKey(static_cast<uint8_t>(c));
  }
  return kKeyNone;
}

constexpr std::string_view kPasteEnd = "\033[201~";

}  // namespace

// Decodes the single character at pos without changing the buffer; `used` counts bytes from pos,
// so ParseEscape can call it behind an ESC. Incomplete is possible only for a UTF-8 character that
// is cut off while final is false. Without UTF-8 a high byte is taken as the code point of the
// same value.
KeyDecoder::Parse KeyDecoder::ParseChar(size_t pos, KeyCode& key, size_t& used, bool final) const {
  auto b = static_cast<uint8_t>(buf_[pos]);
  if (b < 0x20 || b == 0x7F) {
    key = ControlByteKey(b, bs_ctrl_h_);
    used = 1;
    return Parse::Done;
  }
  if (b < 0x80) {
    key = CharKey(b);
    used = 1;
    return Parse::Done;
  }
  char32_t u = b;
  used = 1;
  if (utf8_) {
    size_t n;
    // The lead byte gives the length and the top bits, and each further byte adds six bits: C3 A9
    // starts with 0x03 and ends as 0xE9.
    if (b >= 0xF0 && b < 0xF8) { u = b & 0x07; n = 4; }
    else if (b >= 0xE0) { u = b & 0x0F; n = 3; }
    else if (b >= 0xC0) { u = b & 0x1F; n = 2; }
    else return Parse::Skip;  // a stray continuation byte
    // While more input may come the bytes stay in the buffer; on the final call the cut-off
    // character is dropped.
    if (pos + n > buf_.size()) {
      if (!final) return Parse::Incomplete;
      used = buf_.size() - pos;
      return Parse::Skip;
    }
    for (size_t k = 1; k < n; ++k) {
      auto c = static_cast<uint8_t>(buf_[pos + k]);
      // Stops before the byte that does not fit, so that it is decoded by itself: C3 41 loses C3
      // and still yields 'A'.
      if ((c & 0xC0) != 0x80) { used = k; return Parse::Skip; }
      u = (u << 6) | (c & 0x3F);
    }
    used = n;
  }
  int c = UnicodeToCp437(u);
  // No CP437 form: the character is refused (the screen rings the bell).
  key = c < 0 ? kKeyNoCp437 : CharKey(static_cast<uint8_t>(c));
  return Parse::Done;
}

// Works on the whole sequence each time: nothing is kept between calls, so after Incomplete the
// parse starts again from the ESC. An unknown sequence is skipped as a unit, or its tail would
// appear as typed characters.
KeyDecoder::Parse KeyDecoder::ParseCsi(InputEvent& ev, size_t& used) {
  // buf_ starts with ESC [.
  size_t i = 2;
  if (i >= buf_.size()) return Parse::Incomplete;
  // Linux console F1..F5: ESC [ [ A..E.
  if (buf_[i] == '[') {
    if (i + 1 >= buf_.size()) return Parse::Incomplete;
    char f = buf_[i + 1];
    used = i + 2;
    if (f >= 'A' && f <= 'E') { ev.key = FunctionKey(f - 'A' + 1); return Parse::Done; }
    return Parse::Skip;
  }
  // X10 mouse: ESC [ M b x y.
  if (buf_[i] == 'M') {
    if (buf_.size() < 6) return Parse::Incomplete;
    // The three bytes carry their values plus 32, so "!" (33) stands for column or row 1.
    int b = static_cast<uint8_t>(buf_[3]) - 32;
    int x = static_cast<uint8_t>(buf_[4]) - 32;
    int y = static_cast<uint8_t>(buf_[5]) - 32;
    used = 6;
    return MouseReport(b, y, x, ev) ? Parse::Done : Parse::Skip;
  }
  bool sgr_mouse = false;
  if (buf_[i] == '<' || buf_[i] == '?' || buf_[i] == '>') {
    sgr_mouse = buf_[i] == '<';
    ++i;
  }
  // Starting with one zero makes params[0] valid even for a bare ESC [ A. Each ";" adds another
  // zero, so "1;5" gives {1, 5} and an omitted number reads as 0.
  std::vector<int> params(1, 0);
  bool have_param = false;
  for (;; ++i) {
    if (i >= buf_.size()) return Parse::Incomplete;
    char c = buf_[i];
    if (c >= '0' && c <= '9') {
      params.back() = params.back() * 10 + (c - '0');
      have_param = true;
    } else if (c == ';') {
      params.push_back(0);
    } else if (c >= 0x20 && c <= 0x3F) {
      // other parameter or intermediate bytes: ignored
    } else {
      break;
    }
    // Bounds a sequence that has no end, which could otherwise hold back all later keys as
    // Incomplete.
    if (i > 40) { used = i; return Parse::Skip; }  // garbage
  }
  char final_byte = buf_[i];
  used = i + 1;
  // The byte that broke the sequence is not counted in `used`, so an ESC arriving in the middle
  // can start a sequence of its own.
  if (static_cast<uint8_t>(final_byte) < 0x40 || static_cast<uint8_t>(final_byte) > 0x7E) {
    used = i;  // not a sequence after all: drop what was read
    return Parse::Skip;
  }
  int p1 = params[0];
  int mod = params.size() > 1 ? params[1] : 1;
  if (sgr_mouse) {
    if (final_byte != 'M' || params.size() < 3) return Parse::Skip;  // release 'm'
    // The report gives the column before the row, while MouseReport takes the row first.
    return MouseReport(params[0], params[2], params[1], ev) ? Parse::Done : Parse::Skip;
  }
  if (final_byte == 'u') {  // CSI code ; modifier u
    ev.key = have_param ? ModifiedKey(p1, mod) : kKeyNone;
    return ev.key != kKeyNone ? Parse::Done : Parse::Skip;
  }
  switch (final_byte) {
    case 'A': ev.key = WithModifier(Base::Up, 0, mod); return Parse::Done;
    case 'B': ev.key = WithModifier(Base::Down, 0, mod); return Parse::Done;
    case 'C': ev.key = WithModifier(Base::Right, 0, mod); return Parse::Done;
    case 'D': ev.key = WithModifier(Base::Left, 0, mod); return Parse::Done;
    case 'H': ev.key = WithModifier(Base::Home, 0, mod); return Parse::Done;
    case 'F': ev.key = WithModifier(Base::End, 0, mod); return Parse::Done;
    case 'Z': ev.key = kKeyShiftTab; return Parse::Done;
    case 'P': case 'Q': case 'R': case 'S':
      ev.key = WithModifier(Base::F, final_byte - 'P' + 1, mod);
      return Parse::Done;
    case '~': break;
    default: return Parse::Skip;  // focus reports and the like
  }
  if (!have_param) return Parse::Skip;
  // Nothing is delivered yet: Skip makes Next remove the begin mark, and its loop then sees
  // in_paste_ and treats what follows as pasted text.
  if (p1 == 200) {  // a paste begins
    in_paste_ = true;
    return Parse::Skip;
  }
  if (p1 == 27 && params.size() >= 3) {  // modifyOtherKeys: CSI 27 ; modifier ; code ~
    ev.key = ModifiedKey(params[2], params[1]);
    return ev.key != kKeyNone ? Parse::Done : Parse::Skip;
  }
  switch (p1) {
    case 1: case 7: ev.key = WithModifier(Base::Home, 0, mod); return Parse::Done;
    case 4: case 8: ev.key = WithModifier(Base::End, 0, mod); return Parse::Done;
    case 2: ev.key = WithModifier(Base::Ins, 0, mod); return Parse::Done;
    case 3: ev.key = WithModifier(Base::Del, 0, mod); return Parse::Done;
    case 5: ev.key = WithModifier(Base::PgUp, 0, mod); return Parse::Done;
    case 6: ev.key = WithModifier(Base::PgDn, 0, mod); return Parse::Done;
    // The numbering has gaps, hence a different offset for each group: 15 is F5, 17 is F6, 21 is
    // F10 and 23 is F11.
    case 11: case 12: case 13: case 14: case 15:
      ev.key = WithModifier(Base::F, p1 - 10, mod);
      return Parse::Done;
    case 17: case 18: case 19: case 20: case 21:
      ev.key = WithModifier(Base::F, p1 - 11, mod);
      return Parse::Done;
    case 23: case 24:
      ev.key = WithModifier(Base::F, p1 - 12, mod);
      return Parse::Done;
    case 25: case 26: ev.key = ShiftFunctionKey(p1 - 22); return Parse::Done;  // rxvt Shift+F3/F4
    case 28: case 29: ev.key = ShiftFunctionKey(p1 - 23); return Parse::Done;
    case 31: case 32: case 33: case 34: ev.key = ShiftFunctionKey(p1 - 24); return Parse::Done;
    default: return Parse::Skip;
  }
}

// A lone ESC may be the Esc key or the start of a sequence whose rest is still on its way. Only
// `final` settles it, so the caller must pass it once no more bytes have come for a while, or Esc
// is not reported.
KeyDecoder::Parse KeyDecoder::ParseEscape(InputEvent& ev, size_t& used, bool final) {
  // buf_[0] is ESC.
  if (buf_.size() == 1) {
    if (!final) return Parse::Incomplete;
    ev.key = kKeyEsc;
    used = 1;
    return Parse::Done;
  }
  char c = buf_[1];
  if (c == '[') {
    Parse p = ParseCsi(ev, used);
    if (p == Parse::Incomplete && final) {
      ev = InputEvent{};
      ev.key = kKeyEsc;  // take the ESC alone; the rest follows as typed
      used = 1;
      return Parse::Done;
    }
    return p;
  }
  if (c == 'O') {
    // ESC O is both the start of a keypad or function key and what Alt+O sends; without a third
    // byte on the final call it counts as Alt+O.
    if (buf_.size() < 3) {
      if (!final) return Parse::Incomplete;
      ev.key = kKeyAltO;
      used = 2;
      return Parse::Done;
    }
    char f = buf_[2];
    used = 3;
    switch (f) {
      case 'A': ev.key = kKeyUp; return Parse::Done;
      case 'B': ev.key = kKeyDown; return Parse::Done;
      case 'C': ev.key = kKeyRight; return Parse::Done;
      case 'D': ev.key = kKeyLeft; return Parse::Done;
      case 'H': ev.key = kKeyHome; return Parse::Done;
      case 'F': ev.key = kKeyEnd; return Parse::Done;
      case 'P': case 'Q': case 'R': case 'S': ev.key = FunctionKey(f - 'P' + 1); return Parse::Done;
      case 'k': ev.key = kKeyGreyPlus; return Parse::Done;
      case 'm': ev.key = kKeyGreyMinus; return Parse::Done;
      case 'j': ev.key = kKeyGreyStar; return Parse::Done;
      case 'o': ev.key = kKeyGreySlash; return Parse::Done;
      case 'M': ev.key = kKeyEnter; return Parse::Done;  // keypad Enter is Enter
      default:
        // Keypad digits run from 'p' for 0 to 'y' for 9, so 'r' gives '2'.
        if (f >= 'p' && f <= 'y') { ev.key = CharKey(static_cast<uint8_t>('0' + f - 'p')); return Parse::Done; }
        if (f == 'n') { ev.key = CharKey('.'); return Parse::Done; }
        return Parse::Skip;
    }
  }
  if (c == 0x1B) {  // ESC ESC: the first is Esc, the second starts anew
    ev.key = kKeyEsc;
    used = 1;
    return Parse::Done;
  }
  // Alt + the character that follows.
  KeyCode k = kKeyNone;
  size_t n = 0;
  Parse p = ParseChar(1, k, n, final);
  if (p == Parse::Incomplete) return p;
  // The ESC is counted too, so a character that is skipped takes its ESC along and no stray Esc
  // key is left.
  used = 1 + n;
  if (p == Parse::Skip) return Parse::Skip;
  uint8_t ch = KeyChar(k);
  if (KeyAlt(ch, ev.key)) return Parse::Done;
  ev.key = k;  // no Alt form: the character alone
  return Parse::Done;
}

// Answers false for reports that have no key here. By then ev may be partly filled, which does no
// harm within Next because it resets ev before each parse. As an example, b = 20 is 16 + 4, the
// left button with Ctrl and Shift, and b = 65 is the wheel turned down.
bool KeyDecoder::MouseReport(int b, int row, int col, InputEvent& ev) {
  // b: button 0..2 (3 is a release in the X10 form), +4 Shift, +8 Alt, +16
  // Ctrl, +32 motion, +64 wheel (0 up, 1 down).
  if (b & 0x20) return false;  // motion
  ev.kind = InputEvent::Kind::Mouse;
  ev.mouse = {row, col, 0};
  ev.mouse.shift = b & 4;
  ev.mouse.alt = b & 8;
  ev.mouse.ctrl = b & 16;
  if (b & 0x40) {
    if ((b & 3) > 1) return false;  // sideways
    ev.mouse.button = 4;
    ev.key = (b & 3) == 0 ? kKeyWheelUp : kKeyWheelDown;
    return true;
  }
  switch (b & 3) {
    case 0: ev.mouse.button = 1; ev.key = kKeyMouseLeft; return true;
    case 2: ev.mouse.button = 3; ev.key = kKeyMouseRight; return true;
    default: return false;  // the middle button; an X10 release
  }
}

// Adds clean CP437 text to paste_. A character cut off at the end of raw waits in paste_raw_ for
// the next call. CR, LF and CR LF each become one "\n"; paste_cr_ outlives the call, so a pair
// split between two reads still counts once.
void KeyDecoder::PasteBytes(std::string_view raw) {
  paste_raw_.append(raw);
  size_t i = 0;
  while (i < paste_raw_.size()) {
    auto b = static_cast<uint8_t>(paste_raw_[i]);
    if (b == '\n') {
      if (!paste_cr_) paste_ += '\n';
      paste_cr_ = false;
      ++i;
      continue;
    }
    paste_cr_ = false;
    if (b == '\r') {
      paste_ += '\n';
      paste_cr_ = true;
      ++i;
      continue;
    }
    if (b == '\t') {
      paste_ += '\t';
      ++i;
      continue;
    }
    if (b < 0x20 || b == 0x7F) {  // other control bytes are no text
      ++i;
      continue;
    }
    if (b < 0x80 || !utf8_) {
      int c = b < 0x80 ? b : UnicodeToCp437(b);
      // Characters without a CP437 form are left out silently here, unlike typed ones, which give
      // kKeyNoCp437.
      if (c >= 0) paste_ += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t n = b >= 0xF0 && b < 0xF8 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (n == 0) { ++i; continue; }  // a stray continuation byte
    // Leaves i on the lead byte, so the erase at the end keeps the unfinished character.
    if (i + n > paste_raw_.size()) break;  // the rest of it is still to come
    char32_t u = b & (n == 4 ? 0x07 : n == 3 ? 0x0F : 0x1F);
    size_t k = 1;
    for (; k < n; ++k) {
      auto c = static_cast<uint8_t>(paste_raw_[i + k]);
      if ((c & 0xC0) != 0x80) break;
      u = (u << 6) | (c & 0x3F);
    }
    // Drops the broken character only and goes on with the byte that did not fit.
    if (k < n) { i += k; continue; }
    int c = UnicodeToCp437(u);
    if (c >= 0) paste_ += static_cast<char>(c);
    i += n;
  }
  paste_raw_.erase(0, i);
}

// Returns true with a Paste event once there is text to deliver. Before the end mark this happens
// only on a final call, so a long paste with pauses can arrive as several events. False with
// in_paste_ still set means that more input is needed.
bool KeyDecoder::TakePaste(InputEvent& ev, bool final) {
  size_t end = buf_.find(kPasteEnd);
  if (end != std::string::npos) {
    PasteBytes(std::string_view(buf_).substr(0, end));
    buf_.erase(0, end + kPasteEnd.size());
    in_paste_ = false;
    paste_quiet_ = false;
    paste_cr_ = false;
    paste_raw_.clear();
  } else {
    // Keep back what could be the start of the end mark.
    size_t keep = 0;
    // Finds the longest tail of the buffer that begins the end mark. A buffer ending in ESC [ 2
    // keeps those three bytes back; at most five of the mark's six can match, as a whole mark was
    // found above.
    for (size_t n = std::min(buf_.size(), kPasteEnd.size() - 1); n > 0; --n)
      if (buf_.compare(buf_.size() - n, n, kPasteEnd.substr(0, n)) == 0) {
        keep = n;
        break;
      }
    bool came = !buf_.empty();
    PasteBytes(std::string_view(buf_).substr(0, buf_.size() - keep));
    buf_.erase(0, buf_.size() - keep);
    // New bytes restart the count of quiet delays, so a slow paste is not taken for one that has
    // ended.
    if (came) paste_quiet_ = false;
    if (!final) return false;
    if (keep > 0) {  // no more came: those bytes were text after all
      PasteBytes(buf_);
      buf_.clear();
    }
    if (paste_quiet_ && paste_.empty()) {
      // A second delay without a byte: the end mark was lost on the way; the
      // paste has ended, so that it cannot swallow the keyboard.
      in_paste_ = false;
      paste_quiet_ = false;
      paste_cr_ = false;
      paste_raw_.clear();
      return false;
    }
    paste_quiet_ = true;
  }
  // A paste that held no usable text gives no event; Next then carries on with whatever follows
  // the end mark.
  if (paste_.empty()) return false;
  ev = InputEvent{};
  ev.kind = InputEvent::Kind::Paste;
  ev.key = kKeyPaste;
  ev.text = std::move(paste_);
  paste_.clear();
  return true;
}

// Leaves key untouched when it answers false, and ParseEscape then uses the character itself.
bool KeyDecoder::KeyAlt(uint8_t ch, KeyCode& key) {
  switch (ch) {
    case 0x0D: key = 0x1C00; return true;  // Alt+Enter
    case 0x7F: case 0x08: key = 0x0E00; return true;  // Alt+Backspace
    case 0x09: key = 0xA500; return true;  // Alt+Tab
    default: break;
  }
  KeyCode a = AltKey(static_cast<char>(ch));
  if (a == kKeyNone) return false;
  key = a;
  return true;
}

// Call it repeatedly until it answers false, since the buffer may hold several events. The loop
// also runs on an empty buffer during a paste; otherwise TakePaste could not notice a second quiet
// delay and end a paste whose end mark was lost.
bool KeyDecoder::Next(InputEvent& ev, bool final) {
  while (!buf_.empty() || in_paste_) {
    if (in_paste_) {
      if (TakePaste(ev, final)) return true;
      // If the paste has just ended, the bytes behind it are decoded as ordinary keys in the next
      // round.
      if (in_paste_) return false;
      continue;
    }
    ev = InputEvent{};
    size_t used = 0;
    Parse p;
    if (buf_[0] == 0x1B) {
      p = ParseEscape(ev, used, final);
    } else {
      p = ParseChar(0, ev.key, used, final);
    }
    if (p == Parse::Incomplete) return false;
    // Every round must remove at least one byte, or the loop would not end.
    if (used == 0) used = 1;
    buf_.erase(0, used);
    if (p == Parse::Done) return true;
  }
  return false;
}

}  // namespace kelp
