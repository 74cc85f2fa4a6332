#include "archiver/console.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kelp {
namespace {

std::string Drain(int fd) {
  std::string out;
  char buf[512];
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(ConsolePiped, KeyPromptsTakeOneLineEach) {
  struct { std::string input; char def; const char* allowed; char answer; size_t left; } cases[] = {
      {"xzy\n", 'N', "YN", 'N', 0},       // the first character counts: "x" is passed over
      {"x\nyes\n", 'N', "YN", 'Y', 0},   // a line without an allowed letter is passed over
      {"n\ny\n", 'Y', "YN", 'N', 2},     // "n" and its line end: "y" stays for the next prompt
      {"\r\nq", 'N', "YNQ", 'N', 1},     // an empty line (CR LF) is the default
      {"\n", 'Y', "YNAQ", 'Y', 0},
      {"", 'N', "YN", 'N', 0},            // end of input: the default
      {"a", 'Y', "YNAQ", 'A', 0},         // a last line without its end
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.input);
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::write(in[1], c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
    ::close(in[1]);
    {
      Console con(in[0], out[1]);
      EXPECT_FALSE(con.KeysFromTerminal());
      EXPECT_EQ(con.KeyPrompt("Compress X", " (Y/N) [", c.def, c.allowed), c.answer);
      size_t left = 0;
      while (con.ReadKey() != kKeyEndOfInput) ++left;
      EXPECT_EQ(left, c.left);
      EXPECT_FALSE(con.EscWaiting());
    }
    EXPECT_EQ(Drain(out[0]), std::string("Compress X (Y/N) [") + c.def + "]\b\b" + c.answer);
    ::close(in[0]);
    ::close(out[0]);
    ::close(out[1]);
  }
}

TEST(ConsolePiped, EditedLinesKeepOrReplaceTheValue) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  const std::string input = "\nnew title\r\n\x1b\n";
  ASSERT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(in[1]);
  Console con(in[0], out[1]);
  LineFilter upper{{}, true};
  std::string v = "OLD";
  EXPECT_TRUE(con.EditLine("T : ", v, 5, upper));
  EXPECT_EQ(v, "OLD");
  EXPECT_TRUE(con.EditLine("T : ", v, 5, upper));
  EXPECT_EQ(v, "NEW T");  // upper case, cut to the length
  EXPECT_FALSE(con.EditLine("T : ", v, 5, upper));  // Esc
  EXPECT_FALSE(con.EditLine("T : ", v, 5, upper));  // end of input
  EXPECT_EQ(v, "NEW T");
  EXPECT_EQ(Drain(out[0]), "T : OLD\nT : OLD\nT : NEW T\nT : NEW T\n");
  ::close(in[0]);
  ::close(out[0]);
  ::close(out[1]);
}

TEST(ConsoleTerminal, EscWaitingTellsEscFromFunctionKeys) {
  struct { std::string typed; bool esc; } cases[] = {
      {"", false}, {"ab", false}, {"\x1b[A", false}, {"\x1b[3~x", false}, {"\x1bOH", false},
      {"\x1bx", false},  // Alt+x
      {"\x1b", true}, {"ab\x1b", true}, {"\x1b[A\x1b", true}, {"\x1b\x1b", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.typed);
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    {
      Console con(slave, slave);
      ASSERT_TRUE(con.KeysFromTerminal());
      EXPECT_FALSE(con.EscWaiting());  // enters raw mode, nothing waits yet
      if (!c.typed.empty()) {
        ASSERT_EQ(::write(master, c.typed.data(), c.typed.size()), static_cast<ssize_t>(c.typed.size()));
      }
      ::usleep(20000);
      EXPECT_EQ(con.EscWaiting(), c.esc);
      EXPECT_FALSE(con.EscWaiting());  // everything waiting was read
    }
    ::close(master);
    ::close(slave);
  }
}

}  // namespace
}  // namespace kelp
