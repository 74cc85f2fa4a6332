// The terminal's owner: raw mode and back to exactly the normal mode, the
// full-screen modes on and off, restoring on a signal that then takes its
// course, and the input side's events.
#include "screen/terminal.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "common/exec.h"

namespace kelp {
namespace {

std::string Drain(int fd) {
  std::string out;
  char buf[4096];
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  for (int idle = 0; idle < 20;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      idle = 0;
    } else {
      ::usleep(5000);
      ++idle;
    }
  }
  return out;
}

// Runs `body` in a child whose standard input and output are a new
// pseudo-terminal; answers its exit status and what it wrote.
int InPty(void (*body)(), std::string* output) {
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    SaveNormalTerminalMode();
    body();
    std::_Exit(0);
  }
  std::string out;
  int status = 0;
  for (;;) {
    out += Drain(master);
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
  }
  out += Drain(master);
  ::close(master);
  if (output) *output = out;
  return status;
}

bool Canonical() {
  struct termios t {};
  ::tcgetattr(STDIN_FILENO, &t);
  return (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
}

TEST(TerminalOwner, RawModeAndBackToTheNormalMode) {
  std::string out;
  int status = InPty(
      [] {
        if (!Canonical()) std::_Exit(10);
        if (!Terminal::EnterRaw() || Canonical() || !Terminal::IsRaw()) std::_Exit(11);
        Terminal::EnterScreenModes("<on>", "<off>", "<abandon>");
        Terminal::LeaveRaw();  // the screen modes go first
        if (!Canonical() || Terminal::IsRaw() || Terminal::InScreenModes()) std::_Exit(12);
        // Raw mode that keeps output processing, for a console line editor.
        if (!Terminal::EnterRaw(true)) std::_Exit(13);
        struct termios t {};
        ::tcgetattr(STDIN_FILENO, &t);
        if (!(t.c_oflag & OPOST) || (t.c_lflag & ICANON)) std::_Exit(14);
        Terminal::LeaveRaw();
        std::_Exit(Canonical() ? 0 : 15);
      },
      &out);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string on = std::string(Terminal::ScreenModesOn()) + "<on>";
  std::string off = std::string(Terminal::ScreenModesOff()) + "<off>";
  EXPECT_NE(out.find(on), std::string::npos);
  EXPECT_NE(out.find(off), std::string::npos);
  EXPECT_LT(out.find(on), out.find(off));
  EXPECT_EQ(out.find("<abandon>"), std::string::npos);  // given back in order: nothing abandoned
  EXPECT_NE(on.find("\033[?2004h"), std::string::npos);  // bracketed paste on with the screen
  EXPECT_NE(off.find("\033[?2004l"), std::string::npos);
}

TEST(TerminalOwner, ASignalRestoresEverythingAndTakesItsCourse) {
  std::string out;
  int status = InPty(
      [] {
        Terminal::EnterRaw();
        Terminal::EnterScreenModes("<on>", "<off>", "<abandon>");
        ::raise(SIGTERM);
        std::_Exit(20);  // not reached
      },
      &out);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_NE(out.find(std::string(Terminal::ScreenModesOff()) + "<off><abandon>"), std::string::npos) << out;
}

TEST(TerminalOwner, AStoppedProgramGivesTheTerminalBackUntilItContinues) {
  std::string out;
  int status = InPty(
      [] {
        // A stop only takes effect in a process group that is not orphaned:
        // the program runs in a group of its own in the foreground, with
        // this process (its parent) in the session.
        ::alarm(20);  // a stop that never comes ends the test, not hangs it
        int ready[2];
        if (::pipe(ready) != 0) std::_Exit(50);
        pid_t program = ::fork();
        if (program == 0) {
          ::alarm(20);
          ::setpgid(0, 0);
          while (::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) ::usleep(1000);
          Terminal::EnterRaw();
          Terminal::EnterScreenModes("<on>", "<off>", "<abandon>");
          (void)!::write(ready[1], "r", 1);
          bool woken = false;
          for (int i = 0; i < 500 && !woken; ++i, ::usleep(10000)) woken = Terminal::TakeResize();
          bool raw = !Canonical();
          Terminal::LeaveRaw();
          std::_Exit(woken && raw ? 0 : 40);
        }
        ::setpgid(program, program);
        ::signal(SIGTTOU, SIG_IGN);
        ::tcsetpgrp(STDIN_FILENO, program);
        char c;
        if (::read(ready[0], &c, 1) != 1) std::_Exit(51);
        ::kill(program, SIGTSTP);
        int st = 0;
        if (::waitpid(program, &st, WUNTRACED) != program || !WIFSTOPPED(st)) std::_Exit(52);
        if (!Canonical()) std::_Exit(53);  // given back while stopped
        ::kill(program, SIGCONT);
        if (::waitpid(program, &st, 0) != program || !WIFEXITED(st)) std::_Exit(54);
        std::_Exit(WEXITSTATUS(st));
      },
      &out);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);  // stopped in the normal mode, raw again and woken to redraw after
  size_t off = out.find(std::string(Terminal::ScreenModesOff()) + "<off>");
  ASSERT_NE(off, std::string::npos) << out;
  EXPECT_NE(out.find("<on>", off), std::string::npos) << out;  // the modes back on
}

TEST(TerminalOwner, HandlersOfTheProgramStayItsOwn) {
  int status = InPty(
      [] {
        static volatile sig_atomic_t seen = 0;
        ::signal(SIGTERM, [](int) { seen = 1; });
        Terminal::EnterRaw();
        ::raise(SIGTERM);  // the program's own handler, not the owner's
        Terminal::LeaveRaw();
        struct sigaction cur {};
        ::sigaction(SIGINT, nullptr, &cur);
        std::_Exit(seen == 1 && cur.sa_handler == SIG_DFL ? 0 : 30);  // ours went with raw mode
      },
      nullptr);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TerminalInput, KeysPastesAndTheEscDelay) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct termios t {};
  ::tcgetattr(slave, &t);
  cfmakeraw(&t);
  ::tcsetattr(slave, TCSANOW, &t);
  TerminalInput in(slave, KeyDecoder(), false);
  const std::string bytes = "\033[13;5u\033[200~a\rb\033[201~\033";
  ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  InputEvent ev;
  ASSERT_TRUE(in.Wait(ev, 1000));
  EXPECT_EQ(ev.key, kKeyCtrlEnter);
  ASSERT_TRUE(in.Wait(ev, 1000));
  EXPECT_EQ(ev.kind, InputEvent::Kind::Paste);
  EXPECT_EQ(ev.text, "a\nb");
  ASSERT_TRUE(in.Wait(ev, 0));  // a lone ESC: Esc after the delay, even when only looking
  EXPECT_EQ(ev.key, kKeyEsc);
  EXPECT_FALSE(in.Wait(ev, 30));
  ::close(master);
  ::close(slave);
}

}  // namespace
}  // namespace kelp
