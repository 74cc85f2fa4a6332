/*
 * Builds 16-bit key words from characters and turns key words back into characters and names. The
 * three builders share one scan code table, indexed by character minus 0x20, and differ in the low
 * byte: the character itself, 1 to 26 with Ctrl, zero with Alt. The way back rebuilds candidate
 * words with these same builders and compares them, so a changed table entry carries through to
 * both directions.
 */
#include "screen/keys.h"

#include <cstdio>

namespace kelp {

namespace {

// Scan codes of a US keyboard for the printable ASCII characters 0x20..0x7E.
constexpr uint8_t kScan[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //  !"#$%&'
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ()*+,-./
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 01234567
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 89:;<=>?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ABCDEFG
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // HIJKLMNO
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // PQRSTUVW
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // XYZ[\]^_
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // `abcdefg
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // hijklmno
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // pqrstuvw
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // xyz{|}~
};

}  // namespace

KeyCode CharKey(uint8_t c) {
  // 'A' is 0x41, so entry 0x21 of the table gives 0x1E and the word is 0x1E41. The bounds keep the
  // index inside the 95 entries; bytes outside them come back with scan code 0.
  if (c >= 0x20 && c < 0x7F) return static_cast<KeyCode>((kScan[c - 0x20] << 8) | c);
  return c;
}

KeyCode CtrlKey(char letter) {
  // Folding the case first makes 'C' and 'c' both give 0x2E03.
  char l = LowerChar(static_cast<uint8_t>(letter));
  if (l < 'a' || l > 'z') return kKeyNone;
  return static_cast<KeyCode>((kScan[l - 0x20] << 8) | (l - 'a' + 1));
}

KeyCode AltKey(char c) {
  char l = LowerChar(static_cast<uint8_t>(c));
  if (l >= 'a' && l <= 'z') return static_cast<KeyCode>(kScan[l - 0x20] << 8);
  // The digits 1 to 9 have consecutive codes from 0x78, so '3' gives 0x7A00; 0 comes after 9 and
  // needs its own case.
  if (l >= '1' && l <= '9') return static_cast<KeyCode>((0x78 + l - '1') << 8);
  if (l == '0') return kKeyAlt0;
  if (l == '-') return kKeyAltMinus;
  if (l == '=') return kKeyAltEquals;
  return kKeyNone;
}

// Inverts AltKey by trying its letters and digits. Alt+minus and Alt+equals are not tried and give
// 0.
char AltKeyChar(KeyCode k) {
  if (KeyChar(k) != 0) return 0;
  for (char c = 'a'; c <= 'z'; ++c)
    if (AltKey(c) == k) return c;
  for (char c = '0'; c <= '9'; ++c)
    if (AltKey(c) == k) return c;
  return 0;
}

std::string KeyName(KeyCode k) {
  struct Named { KeyCode key; const char* name; };
  static constexpr Named kNames[] = {
      {kKeyEsc, "Esc"}, {kKeyEnter, "Enter"}, {kKeyCtrlEnter, "Ctrl+Enter"}, {kKeyTab, "Tab"},
      {kKeyShiftTab, "Shift+Tab"}, {kKeyBackspace, "Backspace"}, {kKeySpace, "Space"},
      {kKeyUp, "Up"}, {kKeyDown, "Down"}, {kKeyLeft, "Left"}, {kKeyRight, "Right"},
      {kKeyHome, "Home"}, {kKeyEnd, "End"}, {kKeyPgUp, "PgUp"}, {kKeyPgDn, "PgDn"},
      {kKeyIns, "Ins"}, {kKeyDel, "Del"}, {kKeyCtrlLeft, "Ctrl+Left"}, {kKeyCtrlRight, "Ctrl+Right"},
      {kKeyCtrlHome, "Ctrl+Home"}, {kKeyCtrlEnd, "Ctrl+End"}, {kKeyCtrlPgUp, "Ctrl+PgUp"},
      {kKeyCtrlPgDn, "Ctrl+PgDn"}, {kKeyGreyPlus, "Grey+"}, {kKeyGreyMinus, "Grey-"},
      {kKeyMouseLeft, "MouseLeft"}, {kKeyMouseRight, "MouseRight"},
      {kKeyWheelUp, "WheelUp"}, {kKeyWheelDown, "WheelDown"}, {kKeyPaste, "Paste"}, {kKeyResize, "Resize"},
      {kKeyShiftUp, "Shift+Up"}, {kKeyShiftDown, "Shift+Down"}, {kKeyShiftLeft, "Shift+Left"},
      {kKeyShiftRight, "Shift+Right"}, {kKeyShiftHome, "Shift+Home"}, {kKeyShiftEnd, "Shift+End"},
      {kKeyShiftPgUp, "Shift+PgUp"}, {kKeyShiftPgDn, "Shift+PgDn"},
  };
  // Searched before the character test below: kKeySpace equals CharKey(' ') and would otherwise be
  // named as a quoted blank.
  for (const Named& n : kNames)
    if (n.key == k) return n.name;
  for (int i = 1; i <= 12; ++i) {
    if (k == FunctionKey(i)) return "F" + std::to_string(i);
    if (k == ShiftFunctionKey(i)) return "Shift+F" + std::to_string(i);
    if (k == CtrlFunctionKey(i)) return "Ctrl+F" + std::to_string(i);
    if (k == AltFunctionKey(i)) return "Alt+F" + std::to_string(i);
  }
  if (char a = AltKeyChar(k)) return std::string("Alt+") + UpperChar(static_cast<uint8_t>(a));
  // The whole word is compared because low bytes are shared: Enter and Ctrl+M both carry 0x0D but
  // differ in scan code, 0x1C against 0x32.
  if (KeyChar(k) >= 1 && KeyChar(k) <= 26 && k == CtrlKey(static_cast<char>('a' + KeyChar(k) - 1)))
    return std::string("Ctrl+") + static_cast<char>('A' + KeyChar(k) - 1);
  if (KeyChar(k) >= 0x20 && KeyChar(k) < 0x7F && k == CharKey(KeyChar(k)))
    return std::string("'") + static_cast<char>(KeyChar(k)) + "'";
  // Four hex digits hold any key word, so "0x8D00" and its terminating zero fit.
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(k));
  return buf;
}

}  // namespace kelp
