// Keys as BIOS key words: scan code in the high byte, character in the low
// byte.  Every key the programs name has a constant here; typed characters
// come as (scan code of a US keyboard << 8) | CP437 character, and characters
// that have no key of their own (accented letters) come with scan code 0.
// Mouse clicks are the two codes kKeyMouseLeft and kKeyMouseRight, a turn of
// the wheel kKeyWheelUp or kKeyWheelDown; where it happened is
// Screen::LastMouse().  Pasted text comes as one kKeyPaste, its bytes in
// Screen::LastPaste().
#pragma once

#include <cstdint>
#include <string>

namespace kelp {

using KeyCode = uint16_t;

// ---- Plain keys --------------------------------------------------------------
inline constexpr KeyCode kKeyNone = 0x0000;
inline constexpr KeyCode kKeyEsc = 0x011B;
inline constexpr KeyCode kKeyEnter = 0x1C0D;
// Ctrl+Enter: from terminals that report it (ESC [ 13 ; 5 u, the xterm
// modifyOtherKeys form), and the byte 0A (Ctrl+J, which many terminals send
// for Ctrl+Enter).
inline constexpr KeyCode kKeyCtrlEnter = 0x1C0A;
inline constexpr KeyCode kKeyAltEnter = 0x1C00;
inline constexpr KeyCode kKeyTab = 0x0F09;
inline constexpr KeyCode kKeyShiftTab = 0x0F00;
inline constexpr KeyCode kKeyBackspace = 0x0E08;
inline constexpr KeyCode kKeySpace = 0x3920;

// ---- Cursor block ----------------------------------------------------------------
inline constexpr KeyCode kKeyUp = 0x4800;
inline constexpr KeyCode kKeyDown = 0x5000;
inline constexpr KeyCode kKeyLeft = 0x4B00;
inline constexpr KeyCode kKeyRight = 0x4D00;
inline constexpr KeyCode kKeyHome = 0x4700;
inline constexpr KeyCode kKeyEnd = 0x4F00;
inline constexpr KeyCode kKeyPgUp = 0x4900;
inline constexpr KeyCode kKeyPgDn = 0x5100;
inline constexpr KeyCode kKeyIns = 0x5200;
inline constexpr KeyCode kKeyDel = 0x5300;
inline constexpr KeyCode kKeyCtrlUp = 0x8D00;
inline constexpr KeyCode kKeyCtrlDown = 0x9100;
inline constexpr KeyCode kKeyCtrlLeft = 0x7300;
inline constexpr KeyCode kKeyCtrlRight = 0x7400;
inline constexpr KeyCode kKeyCtrlHome = 0x7700;
inline constexpr KeyCode kKeyCtrlEnd = 0x7500;
inline constexpr KeyCode kKeyCtrlPgUp = 0x8400;
inline constexpr KeyCode kKeyCtrlPgDn = 0x7600;
inline constexpr KeyCode kKeyCtrlIns = 0x9200;
inline constexpr KeyCode kKeyCtrlDel = 0x9300;
// Shift with a cursor key (the BIOS reads Shift from its flag byte; these
// words stand for the pair, so that a screen can mark text with them).
inline constexpr KeyCode kKeyShiftUp = 0xE500;
inline constexpr KeyCode kKeyShiftDown = 0xE600;
inline constexpr KeyCode kKeyShiftLeft = 0xE700;
inline constexpr KeyCode kKeyShiftRight = 0xE800;
inline constexpr KeyCode kKeyShiftHome = 0xE900;
inline constexpr KeyCode kKeyShiftEnd = 0xEA00;
inline constexpr KeyCode kKeyShiftPgUp = 0xEB00;
inline constexpr KeyCode kKeyShiftPgDn = 0xEC00;

// ---- Grey keys of the numeric keypad ----------------------------------------------
inline constexpr KeyCode kKeyGreyPlus = 0x4E2B;
inline constexpr KeyCode kKeyGreyMinus = 0x4A2D;
inline constexpr KeyCode kKeyGreyStar = 0x372A;
inline constexpr KeyCode kKeyGreySlash = 0xE02F;
inline constexpr KeyCode kKeyPadEnter = 0xE00D;  // the decoder gives kKeyEnter for it

// ---- Function keys -------------------------------------------------------------
inline constexpr KeyCode kKeyF1 = 0x3B00, kKeyF2 = 0x3C00, kKeyF3 = 0x3D00, kKeyF4 = 0x3E00,
                         kKeyF5 = 0x3F00, kKeyF6 = 0x4000, kKeyF7 = 0x4100, kKeyF8 = 0x4200,
                         kKeyF9 = 0x4300, kKeyF10 = 0x4400, kKeyF11 = 0x8500, kKeyF12 = 0x8600;
// Shift, Ctrl and Alt with F1..F12 (n = 1..12).
constexpr KeyCode FunctionKey(int n) { return n <= 10 ? KeyCode((0x3A + n) << 8) : KeyCode((0x85 + n - 11) << 8); }
constexpr KeyCode ShiftFunctionKey(int n) { return n <= 10 ? KeyCode((0x53 + n) << 8) : KeyCode((0x87 + n - 11) << 8); }
constexpr KeyCode CtrlFunctionKey(int n) { return n <= 10 ? KeyCode((0x5D + n) << 8) : KeyCode((0x89 + n - 11) << 8); }
constexpr KeyCode AltFunctionKey(int n) { return n <= 10 ? KeyCode((0x67 + n) << 8) : KeyCode((0x8B + n - 11) << 8); }

// ---- Ctrl + letter (character 1..26) -----------------------------------------------
inline constexpr KeyCode kKeyCtrlA = 0x1E01, kKeyCtrlB = 0x3002, kKeyCtrlC = 0x2E03, kKeyCtrlD = 0x2004,
                         kKeyCtrlE = 0x1205, kKeyCtrlF = 0x2106, kKeyCtrlG = 0x2207, kKeyCtrlH = 0x2308,
                         kKeyCtrlI = 0x1709, kKeyCtrlJ = 0x240A, kKeyCtrlK = 0x250B, kKeyCtrlL = 0x260C,
                         kKeyCtrlM = 0x320D, kKeyCtrlN = 0x310E, kKeyCtrlO = 0x180F, kKeyCtrlP = 0x1910,
                         kKeyCtrlQ = 0x1011, kKeyCtrlR = 0x1312, kKeyCtrlS = 0x1F13, kKeyCtrlT = 0x1414,
                         kKeyCtrlU = 0x1615, kKeyCtrlV = 0x2F16, kKeyCtrlW = 0x1117, kKeyCtrlX = 0x2D18,
                         kKeyCtrlY = 0x1519, kKeyCtrlZ = 0x2C1A;

// ---- Alt + letter or digit ----------------------------------------------------------
inline constexpr KeyCode kKeyAltA = 0x1E00, kKeyAltB = 0x3000, kKeyAltC = 0x2E00, kKeyAltD = 0x2000,
                         kKeyAltE = 0x1200, kKeyAltF = 0x2100, kKeyAltG = 0x2200, kKeyAltH = 0x2300,
                         kKeyAltI = 0x1700, kKeyAltJ = 0x2400, kKeyAltK = 0x2500, kKeyAltL = 0x2600,
                         kKeyAltM = 0x3200, kKeyAltN = 0x3100, kKeyAltO = 0x1800, kKeyAltP = 0x1900,
                         kKeyAltQ = 0x1000, kKeyAltR = 0x1300, kKeyAltS = 0x1F00, kKeyAltT = 0x1400,
                         kKeyAltU = 0x1600, kKeyAltV = 0x2F00, kKeyAltW = 0x1100, kKeyAltX = 0x2D00,
                         kKeyAltY = 0x1500, kKeyAltZ = 0x2C00;
inline constexpr KeyCode kKeyAlt1 = 0x7800, kKeyAlt0 = 0x8100, kKeyAltMinus = 0x8200, kKeyAltEquals = 0x8300;

// ---- Mouse and pseudo codes ----------------------------------------------------------
inline constexpr KeyCode kKeyMouseLeft = 0xED00;
inline constexpr KeyCode kKeyMouseRight = 0xEE00;
// One notch of the mouse wheel (away from the user: up).
inline constexpr KeyCode kKeyWheelUp = 0xEF00;
inline constexpr KeyCode kKeyWheelDown = 0xF000;
// A paste from the terminal (bracketed paste): the text is
// Screen::LastPaste(); none of its bytes ever arrives as a key.
inline constexpr KeyCode kKeyPaste = 0xF100;
// The terminal changed its size: only a key filter sees it (Screen's
// SetKeyFilter); ReadKey returns it when the filter hands it on.
inline constexpr KeyCode kKeyResize = 0xF200;
// A typed character that has no code page 437 form: the screen rings the
// bell for it and no caller ever reads it.
inline constexpr KeyCode kKeyNoCp437 = 0xF300;
// Ctrl going down and up: a terminal never reports these; the constants
// exist so that code written against them compiles and is never triggered.
inline constexpr KeyCode kKeyCtrlPressed = 0xFF01;
inline constexpr KeyCode kKeyCtrlReleased = 0xFF02;

// ---- Helpers -------------------------------------------------------------------
constexpr uint8_t KeyScan(KeyCode k) { return static_cast<uint8_t>(k >> 8); }
constexpr uint8_t KeyChar(KeyCode k) { return static_cast<uint8_t>(k & 0xFF); }
// True for a key that types a character (printable, 0x20 and above).
constexpr bool IsCharKey(KeyCode k) { return KeyChar(k) >= 0x20 && !(KeyChar(k) == 0xE0 && KeyScan(k) != 0); }
// Clicks only: the wheel keys are not clicks.
constexpr bool IsMouseKey(KeyCode k) { return k == kKeyMouseLeft || k == kKeyMouseRight; }
constexpr bool IsWheelKey(KeyCode k) { return k == kKeyWheelUp || k == kKeyWheelDown; }

// The key word of a typed CP437 character (US keyboard scan codes; 0 for
// characters without a key), of Ctrl + a letter, of Alt + a letter or digit
// (0 when there is none).
KeyCode CharKey(uint8_t c);
KeyCode CtrlKey(char letter);
KeyCode AltKey(char c);

// The letter of an Alt+letter key ('a'..'z', '0'..'9'), or 0.
char AltKeyChar(KeyCode k);

// ASCII lower case of a key's character ('A' -> 'a'); other bytes unchanged.
constexpr char LowerChar(uint8_t c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }
constexpr char UpperChar(uint8_t c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); }

// A readable name of a key ("F1", "Alt+S", "Enter", "'a'", "0x1234").
std::string KeyName(KeyCode k);

}  // namespace kelp
