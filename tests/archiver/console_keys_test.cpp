// The archiver's console reads the terminal's keys through the screens' key
// decoder: BIOS key words, escape sequences of every form, UTF-8, pastes
// that never become keys.
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archiver/console.h"

namespace kelp {
namespace {

class ConsoleKeys : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
  void TearDown() override {
    ::close(master);
    ::close(slave);
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  int master = -1, slave = -1;
};

TEST_F(ConsoleKeys, KeysAreBiosWordsFromTheOneDecoder) {
  Console con(slave, slave);
  ASSERT_TRUE(con.KeysFromTerminal());
  EXPECT_FALSE(con.EscWaiting());  // raw mode from here on; nothing typed yet
  Send("\033[24~\033[1;5D\033OH\033[4~\xC3\xA9\033x\033[200~pasted\r\033[201~q\r\x19\x7F");
  std::vector<int> keys;
  for (int i = 0; i < 10; ++i) keys.push_back(con.ReadKey());
  EXPECT_EQ(keys, (std::vector<int>{kKeyF12, kKeyCtrlLeft, kKeyHome, kKeyEnd, 0x0082, kKeyAltX, CharKey('q'),
                                    kKeyEnter, kKeyCtrlY, kKeyBackspace}));
  // A lone Esc typed ahead; a sequence or Alt+key is none.
  Send("\033[A\033x");
  EXPECT_FALSE(con.EscWaiting());
  Send("\033[A\033");
  EXPECT_TRUE(con.EscWaiting());
  // An Esc alone is Esc once the short delay has passed.
  Send("\033");
  EXPECT_EQ(con.ReadKey(), kKeyEsc);
}

}  // namespace
}  // namespace kelp
