// Shift with the cursor keys reaches a screen as keys of their own (the memo
// editor marks blocks with them).
#include <gtest/gtest.h>

#include "screen/input.h"
#include "screen/keys.h"

namespace kelp {
namespace {

TEST(MemoKeys, ShiftCursorKeysDecode) {
  struct Case { const char* bytes; KeyCode key; };
  const Case cases[] = {
      {"\033[1;2A", kKeyShiftUp},   {"\033[1;2B", kKeyShiftDown}, {"\033[1;2C", kKeyShiftRight},
      {"\033[1;2D", kKeyShiftLeft}, {"\033[1;2H", kKeyShiftHome}, {"\033[1;2F", kKeyShiftEnd},
      {"\033[5;2~", kKeyShiftPgUp}, {"\033[6;2~", kKeyShiftPgDn}, {"\033[3;2~", kKeyDel},
      {"\033[1;5D", kKeyCtrlLeft},  {"\033[1;6D", kKeyCtrlLeft},
  };
  for (const Case& c : cases) {
    KeyDecoder d;
    d.Feed(c.bytes);
    InputEvent ev;
    ASSERT_TRUE(d.Next(ev, true)) << c.bytes + 1;
    EXPECT_EQ(ev.key, c.key) << c.bytes + 1 << " gave " << KeyName(ev.key);
  }
  EXPECT_EQ(KeyName(kKeyShiftPgDn), "Shift+PgDn");
}

}  // namespace
}  // namespace kelp
