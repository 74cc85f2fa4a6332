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
  // Releases, wheel turns and the middle button are not clicks.
  EXPECT_TRUE(Decode("\033[M#!!\033[<0;4;4m\033[<64;4;4M\033[<1;4;4M").empty());
}

TEST(KeyDecoder, TextAndUnknownInput) {
  // UTF-8 characters map to CP437; those without a form are dropped;
  // unknown sequences vanish without leaving stray characters behind.
  EXPECT_EQ(Decode("x\xE2\x82\xACy"), (std::vector<KeyCode>{CharKey('x'), CharKey('y')}));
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
