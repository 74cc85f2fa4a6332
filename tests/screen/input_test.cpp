#include "screen/input.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelp {
namespace {

std::vector<KeyCode> Decode(const std::string& bytes, bool final = true) {
  KeyDecoder d;
  d.Feed(bytes);
  std::vector<KeyCode> keys;
  InputEvent ev;
  while (d.Next(ev, final)) keys.push_back(ev.key);
  return keys;
}

TEST(KeyDecoder, TerminalSequencesBecomeBiosKeyWords) {
  struct Case { const char* bytes; KeyCode key; };
  const Case cases[] = {
      {"\033OP", kKeyF1},         {"\033[11~", kKeyF1},       {"\033[[A", kKeyF1},
      {"\033OQ", kKeyF2},         {"\033OR", kKeyF3},         {"\033[14~", kKeyF4},
      {"\033[15~", kKeyF5},       {"\033[21~", kKeyF10},      {"\033[24~", kKeyF12},
      {"\033[1;2P", ShiftFunctionKey(1)}, {"\033[15;5~", CtrlFunctionKey(5)},
      {"\033[1;3S", AltFunctionKey(4)},
      {"\033[A", kKeyUp},         {"\033OA", kKeyUp},         {"\033[B", kKeyDown},
      {"\033[D", kKeyLeft},       {"\033[C", kKeyRight},      {"\033[1;5D", kKeyCtrlLeft},
      {"\033[1;5C", kKeyCtrlRight}, {"\033[H", kKeyHome},     {"\033[1~", kKeyHome},
      {"\033OF", kKeyEnd},        {"\033[4~", kKeyEnd},       {"\033[5~", kKeyPgUp},
      {"\033[6~", kKeyPgDn},      {"\033[6;5~", kKeyCtrlPgDn}, {"\033[2~", kKeyIns},
      {"\033[3~", kKeyDel},       {"\033[Z", kKeyShiftTab},   {"\033Ok", kKeyGreyPlus},
      {"\033Om", kKeyGreyMinus},  {"\033OM", kKeyEnter},
      {"\033s", kKeyAltS},        {"\033S", kKeyAltS},        {"\033f", kKeyAltF},
      {"\0331", kKeyAlt1},        {"\033\r", 0x1C00},
      {"\r", kKeyEnter},          {"\t", kKeyTab},            {"\x7f", kKeyBackspace},
      {"\x08", kKeyCtrlH},        {"\x13", kKeyCtrlS},        {"\x01", kKeyCtrlA},
      {"\x1a", kKeyCtrlZ},        {"a", 0x1E61},              {"A", 0x1E41},
      {" ", kKeySpace},           {"+", 0x0D2B},              {"\xC3\xA9", 0x0082},
  };
  for (const Case& c : cases) {
    std::vector<KeyCode> keys = Decode(c.bytes);
    ASSERT_EQ(keys.size(), 1u) << KeyName(c.key);
    EXPECT_EQ(keys[0], c.key) << "wanted " << KeyName(c.key) << ", got " << KeyName(keys[0]);
  }
}

TEST(KeyDecoder, EscAloneOnlyAfterTheDelay) {
  KeyDecoder d;
  InputEvent ev;
  d.Feed("\033");
  EXPECT_FALSE(d.Next(ev, false));  // could still be Alt+x or a sequence
  EXPECT_TRUE(d.Next(ev, true));
  EXPECT_EQ(ev.key, kKeyEsc);
  // ESC and a letter that arrive together are Alt + the letter; a sequence
  // split over two reads is still one key.
  d.Feed("\033[");
  EXPECT_FALSE(d.Next(ev, false));
  d.Feed("6~");
  EXPECT_TRUE(d.Next(ev, false));
  EXPECT_EQ(ev.key, kKeyPgDn);
  // Two Esc presses in a row, and an unfinished sequence cut short by the delay.
  EXPECT_EQ(Decode("\033\033"), (std::vector<KeyCode>{kKeyEsc, kKeyEsc}));
  EXPECT_EQ(Decode("\033["), (std::vector<KeyCode>{kKeyEsc, 0x1A5B}));
}

TEST(KeyDecoder, MouseReports) {
  struct Case { const char* bytes; KeyCode key; int row, col; };
  const Case cases[] = {
      {"\033[M !!", kKeyMouseLeft, 1, 1},       // X10: button 0 at column 1, row 1
      {"\033[M\"+8", kKeyMouseRight, 24, 11},   // X10: button 2
      {"\033[<0;40;23M", kKeyMouseLeft, 23, 40},  // SGR press
      {"\033[<2;5;7M", kKeyMouseRight, 7, 5},
  };
  for (const Case& c : cases) {
    KeyDecoder d;
    d.Feed(c.bytes);
    InputEvent ev;
    ASSERT_TRUE(d.Next(ev, true)) << c.bytes + 1;
    EXPECT_EQ(ev.kind, InputEvent::Kind::Mouse);
    EXPECT_EQ(ev.key, c.key);
    EXPECT_EQ(ev.mouse.row, c.row);
    EXPECT_EQ(ev.mouse.col, c.col);
    EXPECT_FALSE(d.Next(ev, true));
  }
  // Releases, motion, sideways wheel turns and the middle button are no keys.
  EXPECT_TRUE(Decode("\033[M#!!\033[<0;4;4m\033[<1;4;4M\033[<32;4;4M\033[<66;4;4M").empty());
}

TEST(KeyDecoder, WheelAndModifiedClicks) {
  struct Case { const char* bytes; KeyCode key; int row, col; bool ctrl, shift; };
  const Case cases[] = {
      {"\033[<64;10;5M", kKeyWheelUp, 5, 10, false, false},
      {"\033[<65;10;5M", kKeyWheelDown, 5, 10, false, false},
      {"\033[<80;3;4M", kKeyWheelUp, 4, 3, true, false},   // Ctrl + wheel
      {"\033[M`!!", kKeyWheelUp, 1, 1, false, false},      // X10: 32 + 64
      {"\033[Ma!!", kKeyWheelDown, 1, 1, false, false},
      {"\033[<16;7;9M", kKeyMouseLeft, 9, 7, true, false},  // Ctrl + click
      {"\033[<4;7;9M", kKeyMouseLeft, 9, 7, false, true},
  };
  for (const Case& c : cases) {
    KeyDecoder d;
    d.Feed(c.bytes);
    InputEvent ev;
    ASSERT_TRUE(d.Next(ev, true)) << c.bytes + 1;
    EXPECT_EQ(ev.kind, InputEvent::Kind::Mouse) << c.bytes + 1;
    EXPECT_EQ(ev.key, c.key) << c.bytes + 1;
    EXPECT_EQ(ev.mouse.row, c.row);
    EXPECT_EQ(ev.mouse.col, c.col);
    EXPECT_EQ(ev.mouse.ctrl, c.ctrl) << c.bytes + 1;
    EXPECT_EQ(ev.mouse.shift, c.shift) << c.bytes + 1;
  }
  EXPECT_FALSE(IsMouseKey(kKeyWheelUp));  // a wheel notch is no click
}

TEST(KeyDecoder, KeysReportedWithTheirModifiers) {
  // CSI u and xterm's modifyOtherKeys tell Ctrl+Enter (and others) apart.
  struct Case { const char* bytes; KeyCode key; };
  const Case cases[] = {
      {"\033[13;5u", kKeyCtrlEnter},     {"\033[27;5;13~", kKeyCtrlEnter},
      {"\033[13;3u", kKeyAltEnter},      {"\033[13u", kKeyEnter},
      {"\033[13;2u", kKeyEnter},         {"\033[9;2u", kKeyShiftTab},
      {"\033[27;2;9~", kKeyShiftTab},    {"\033[27u", kKeyEsc},
      {"\033[127u", kKeyBackspace},      {"\033[97;5u", kKeyCtrlA},
      {"\033[27;5;115~", kKeyCtrlS},     {"\033[115;3u", kKeyAltS},
      {"\033[97;2u", CharKey('A')},      {"\033[233u", 0x0082},  // é
      {"\n", kKeyCtrlEnter},
  };
  for (const Case& c : cases) {
    std::vector<KeyCode> keys = Decode(c.bytes);
    ASSERT_EQ(keys.size(), 1u) << c.bytes + 1;
    EXPECT_EQ(keys[0], c.key) << c.bytes + 1 << ": wanted " << KeyName(c.key) << ", got " << KeyName(keys[0]);
  }
  EXPECT_TRUE(Decode("\033[57441u\033[27;5;8364~").empty());  // no key here: nothing
}

std::vector<InputEvent> Events(KeyDecoder& d, bool final) {
  std::vector<InputEvent> out;
  InputEvent ev;
  while (d.Next(ev, final)) out.push_back(ev);
  return out;
}

TEST(KeyDecoder, BracketedPasteIsOneEventAndNeverKeys) {
  KeyDecoder d;
  // Keys around a paste stay keys; inside it, escape sequences, Esc, Enter
  // and Ctrl letters are text or dropped, never keys.  Line ends of every
  // kind become "\n"; UTF-8 is mapped to CP437.
  d.Feed("a\033[200~x\033[Ay\r\nz\rw\nq\x03\t\xC3\xA9\xE2\x82\xAC\033[201~\033[B");
  std::vector<InputEvent> evs = Events(d, false);
  ASSERT_EQ(evs.size(), 3u);
  EXPECT_EQ(evs[0].key, CharKey('a'));
  EXPECT_EQ(evs[1].kind, InputEvent::Kind::Paste);
  EXPECT_EQ(evs[1].key, kKeyPaste);
  EXPECT_EQ(evs[1].text, "x[Ay\nz\nw\nq\t\x82");
  EXPECT_EQ(evs[2].key, kKeyDown);

  // Split over many reads, the end mark and a UTF-8 character cut in two:
  // still one event, once the end has come.
  KeyDecoder s;
  for (const char* part : {"\033[20", "0~ab\xC3", "\xA9" "c\033[2", "01"}) {
    s.Feed(part);
    EXPECT_TRUE(Events(s, false).empty()) << part;
  }
  EXPECT_TRUE(s.InPaste());
  s.Feed("~");
  evs = Events(s, false);
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].text, "ab\x82" "c");
  EXPECT_FALSE(s.InPaste());
  EXPECT_FALSE(s.HasPending());

  // A paste whose end does not come is delivered as far as it came once the
  // caller stops waiting; what follows is still paste text.
  KeyDecoder t;
  t.Feed("\033[200~one\r");
  EXPECT_TRUE(Events(t, false).empty());
  EXPECT_TRUE(t.HasPending());
  InputEvent partial;
  ASSERT_TRUE(t.Next(partial, true));  // the caller waited once
  EXPECT_EQ(partial.text, "one\n");
  t.Feed("\ntwo\033[201~");  // the LF belongs to the CR before it
  evs = Events(t, false);
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].text, "two");
  // An end mark lost on the way: after a second quiet delay the paste has
  // ended and keys are keys again.
  KeyDecoder lost;
  lost.Feed("\033[200~abc");
  ASSERT_TRUE(lost.Next(partial, true));
  EXPECT_EQ(partial.text, "abc");
  EXPECT_TRUE(lost.InPaste());
  EXPECT_FALSE(lost.Next(partial, true));  // the second wait without a byte
  EXPECT_FALSE(lost.InPaste());
  EXPECT_FALSE(lost.HasPending());
  lost.Feed("x");
  evs = Events(lost, false);
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].key, CharKey('x'));
  // An empty paste gives nothing.
  KeyDecoder e;
  e.Feed("\033[200~\033[201~");
  EXPECT_TRUE(Events(e, false).empty());
}

TEST(KeyDecoder, TextAndUnknownInput) {
  // UTF-8 characters map to CP437; those without a form are refused
  // (kKeyNoCp437, which the screen turns into the bell); unknown sequences
  // vanish without leaving stray characters behind.
  EXPECT_EQ(Decode("x\xE2\x82\xACy"), (std::vector<KeyCode>{CharKey('x'), kKeyNoCp437, CharKey('y')}));
  EXPECT_EQ(Decode("\xE2\x95\x90"), (std::vector<KeyCode>{0x00CD}));
  EXPECT_EQ(Decode("\033[99~\033[I\033[O"), std::vector<KeyCode>{});
  KeyDecoder d;
  InputEvent ev;
  d.Feed("\xC3");
  EXPECT_FALSE(d.Next(ev, false));  // half a character waits for the rest
  d.Feed("\xBC");
  ASSERT_TRUE(d.Next(ev, false));
  EXPECT_EQ(ev.key, 0x0081);  // ü
  // A terminal whose erase key sends ^H.
  KeyDecoder h(true, true);
  h.Feed("\x08");
  ASSERT_TRUE(h.Next(ev, true));
  EXPECT_EQ(ev.key, kKeyBackspace);
}

TEST(Keys, ConstantsAndHelpers) {
  EXPECT_EQ(kKeyF1, 0x3B00);
  EXPECT_EQ(FunctionKey(10), kKeyF10);
  EXPECT_EQ(FunctionKey(11), kKeyF11);
  EXPECT_EQ(AltKey('s'), kKeyAltS);
  EXPECT_EQ(AltKey('0'), kKeyAlt0);
  EXPECT_EQ(AltKeyChar(kKeyAltM), 'm');
  EXPECT_EQ(CtrlKey('H'), kKeyCtrlH);
  EXPECT_EQ(CharKey('z'), 0x2C7A);
  EXPECT_TRUE(IsCharKey(kKeyGreyPlus));
  EXPECT_FALSE(IsCharKey(kKeyF1));
  EXPECT_FALSE(IsCharKey(kKeyEnter));
  EXPECT_TRUE(IsCharKey(0x00E0));  // alpha typed through the CP437 table
  EXPECT_EQ(KeyName(kKeyAltS), "Alt+S");
  EXPECT_EQ(KeyName(kKeyCtrlS), "Ctrl+S");
  EXPECT_EQ(KeyName(ShiftFunctionKey(2)), "Shift+F2");
}

}  // namespace
}  // namespace kelp
