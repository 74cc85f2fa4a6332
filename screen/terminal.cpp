/*
 * Switches standard input between the recorded normal mode and raw mode, puts the full-screen
 * modes on top, and turns the bytes that arrive into input events. The entry methods fill the
 * global state g, from which the signal handlers and the exit hook learn what to undo. Its raw and
 * screen flags make leaving and restoring repeatable: a second call finds them cleared and does
 * nothing. Handlers report back through a pipe, which TerminalInput::Wait polls beside the
 * terminal and answers as a Resize event.
 */
#include "screen/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include "common/exec.h"

namespace kelp {

namespace {

// Mouse reports (clicks and the wheel, SGR form), bracketed paste, and the
// modified-key reports that tell Ctrl+Enter from Enter.
constexpr char kModesOn[] = "\033[?1000h\033[?1006h\033[?2004h\033[>4;1m";
// The modes go off in the reverse of the order in which kModesOn sets them.
constexpr char kModesOff[] = "\033[>4;0m\033[?2004l\033[?1006l\033[?1000l";

constexpr int kTermSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// State shared with the signal handlers: plain data only.
struct State {
  volatile sig_atomic_t raw = 0;           // raw mode is on
  volatile sig_atomic_t keep_output = 0;   // ... with output processing
  volatile sig_atomic_t screen = 0;        // the full-screen modes are on
  struct termios raw_mode {};
  char on[256] = {};
  char off[256] = {};
  char abandon[256] = {};
  // Read end first, write end second; both stay -1 until the first EnterScreenModes makes the
  // pipe, which is then kept for later calls.
  int wake[2] = {-1, -1};
  bool handlers = false;
  struct sigaction old_term[std::size(kTermSignals)] {};
  // True where our handler replaced the default action; RemoveHandlers gives back only these.
  bool term_taken[std::size(kTermSignals)] = {};
  struct sigaction old_fault[std::size(kFaultSignals)] {};
  bool fault_taken[std::size(kFaultSignals)] = {};
  struct sigaction old_winch {}, old_tstp {}, old_cont {};
  bool tstp_taken = false;
};

State g;

// Writes straight to the descriptor because signal handlers call it, and they may interrupt stdio
// halfway through an update. A short write goes on from where it stopped, an interrupted one is
// repeated, and another failure drops the rest.
void WriteAll(const char* s, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(STDOUT_FILENO, s, n);
    if (w <= 0) {
      if (w < 0 && errno == EINTR) continue;
      return;
    }
    s += w;
    n -= static_cast<size_t>(w);
  }
}
void WriteAll(const char* s) { WriteAll(s, std::strlen(s)); }

// The result is ignored on purpose: when the pipe is full, a wake-up is already waiting for the
// reader.
void Wake() {
  if (g.wake[1] >= 0) {
    char c = 'w';
    (void)!::write(g.wake[1], &c, 1);
  }
}

void ModesOff() {
  WriteAll(kModesOff);
  WriteAll(g.off);
}

void ModesOn() {
  WriteAll(kModesOn);
  WriteAll(g.on);
}

// TCSADRAIN lets output already written go out before the mode changes, so the strings of ModesOff
// still leave under raw mode. Without a recorded mode nothing happens.
void ToNormal() {
  if (const struct termios* normal = NormalTerminalMode()) ::tcsetattr(STDIN_FILENO, TCSADRAIN, normal);
}

void OnWinch(int) {
  // The interrupted code may be just about to test errno, which the write can change.
  int saved = errno;
  Wake();
  errno = saved;
}

// The raised signal stays blocked until this handler returns; then the default action ends the
// program, and its parent sees the real signal as the cause.
void OnTerminatingSignal(int sig) {
  Terminal::Restore();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Goes down from the full-screen modes to the normal mode, stops, and comes back up in the
// opposite order. The flags in g stay set meanwhile, since the program still counts as being in
// those modes.
void OnStop(int) {
  int saved = errno;
  bool raw = g.raw, screen = g.screen;
  if (screen) ModesOff();
  if (raw) ToNormal();
  ::signal(SIGTSTP, SIG_DFL);
  // The signal is blocked while its handler runs: let it through, so that
  // the program stops right here until it is continued.
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  ::raise(SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  // Continued.
  struct sigaction sa {};
  // The default action was needed for the stop itself; without our handler back in place, the next
  // SIGTSTP would stop the program with its modes still on.
  sa.sa_handler = OnStop;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTSTP, &sa, nullptr);
  if (raw) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &g.raw_mode);
  if (screen) ModesOn();
  Wake();  // the terminal's content is gone: draw anew
  errno = saved;
}

void AtExit() { Terminal::Restore(); }

void InstallHandlers() {
  if (g.handlers) return;
  g.handlers = true;
  // Handlers come and go with raw mode, but an atexit registration cannot be withdrawn, so it is
  // made once.
  static bool atexit_done = false;
  if (!atexit_done) {
    atexit_done = true;
    std::atexit(AtExit);
  }
  struct sigaction st {};
  st.sa_handler = OnTerminatingSignal;
  sigemptyset(&st.sa_mask);
  // Takes a signal only while it has its default action. SIG_IGN counts as somebody's choice too,
  // so a program started with SIGHUP ignored goes on ignoring it.
  auto take = [&](int sig, struct sigaction& old, const struct sigaction& ours) {
    struct sigaction cur {};
    ::sigaction(sig, nullptr, &cur);
    if ((cur.sa_flags & SA_SIGINFO) || cur.sa_handler != SIG_DFL) return false;  // someone else's
    ::sigaction(sig, &ours, &old);
    return true;
  };
  for (size_t i = 0; i < std::size(kTermSignals); ++i) g.term_taken[i] = take(kTermSignals[i], g.old_term[i], st);
  for (size_t i = 0; i < std::size(kFaultSignals); ++i)
    g.fault_taken[i] = take(kFaultSignals[i], g.old_fault[i], st);
  struct sigaction stop {};
  stop.sa_handler = OnStop;
  sigemptyset(&stop.sa_mask);
  g.tstp_taken = take(SIGTSTP, g.old_tstp, stop);
}

void RemoveHandlers() {
  if (!g.handlers) return;
  g.handlers = false;
  // Puts the old action back only if ours is still installed; a handler set over it in the
  // meantime stays.
  auto give_back = [](int sig, const struct sigaction& old, void (*ours)(int)) {
    struct sigaction cur {};
    ::sigaction(sig, nullptr, &cur);
    if (!(cur.sa_flags & SA_SIGINFO) && cur.sa_handler == ours) ::sigaction(sig, &old, nullptr);
  };
  for (size_t i = 0; i < std::size(kTermSignals); ++i)
    if (g.term_taken[i]) give_back(kTermSignals[i], g.old_term[i], OnTerminatingSignal);
  for (size_t i = 0; i < std::size(kFaultSignals); ++i)
    if (g.fault_taken[i]) give_back(kFaultSignals[i], g.old_fault[i], OnTerminatingSignal);
  if (g.tstp_taken) give_back(SIGTSTP, g.old_tstp, OnStop);
}

// Handlers need text that does not depend on a live std::string. Longer text is cut to size - 1
// bytes, 255 for the buffers in g, and always ends in a zero byte.
void CopyText(char* dst, size_t size, const std::string& s) {
  size_t n = std::min(size - 1, s.size());
  std::memcpy(dst, s.data(), n);
  dst[n] = 0;
}

}  // namespace

bool Terminal::IsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

bool Terminal::EnterRaw(bool keep_output) {
  if (!IsTerminal()) return false;
  const struct termios* normal = NormalTerminalMode();
  struct termios t {};
  // Starting from the normal mode, not the current one, lets a second call with another
  // keep_output build its mode afresh.
  if (normal) t = *normal;
  else if (::tcgetattr(STDIN_FILENO, &t) != 0) return false;
  cfmakeraw(&t);
  if (keep_output) t.c_oflag |= OPOST | ONLCR;
  if (::tcsetattr(STDIN_FILENO, TCSADRAIN, &t) != 0) return false;
  // The mode is stored before the flag is set, because OnStop reads raw_mode whenever raw is on.
  g.raw_mode = t;
  g.keep_output = keep_output;
  g.raw = 1;
  InstallHandlers();
  return true;
}

void Terminal::LeaveRaw() {
  if (g.screen) LeaveScreenModes();
  if (!g.raw) return;
  g.raw = 0;
  ToNormal();
  RemoveHandlers();
}

bool Terminal::IsRaw() { return g.raw != 0; }

void Terminal::HoldSignals() { InstallHandlers(); }

void Terminal::EnterScreenModes(const std::string& on, const std::string& off, const std::string& abandon) {
  CopyText(g.on, sizeof g.on, on);
  CopyText(g.off, sizeof g.off, off);
  CopyText(g.abandon, sizeof g.abandon, abandon);
  if (g.wake[0] < 0 && ::pipe(g.wake) == 0) {
    // Non-blocking at both ends: a handler cannot hang on a full pipe, and the loop in TakeResize
    // ends once the pipe is empty.
    for (int fd : g.wake) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    for (int fd : g.wake) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  struct sigaction sa {};
  // When the modes are already on, the previous action is not saved again: it would be OnWinch
  // itself, and LeaveScreenModes would then put that back.
  sa.sa_handler = OnWinch;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &sa, g.screen ? nullptr : &g.old_winch);
  ModesOn();
  g.screen = 1;
}

void Terminal::LeaveScreenModes() {
  if (!g.screen) return;
  g.screen = 0;
  ModesOff();
  ::sigaction(SIGWINCH, &g.old_winch, nullptr);
}

bool Terminal::InScreenModes() { return g.screen != 0; }

int Terminal::ResizeFd() { return g.wake[0]; }

// Empties the whole pipe, so several size changes in a row count as one.
bool Terminal::TakeResize() {
  if (g.wake[0] < 0) return false;
  bool any = false;
  char buf[64];
  while (::read(g.wake[0], buf, sizeof buf) > 0) any = true;
  return any;
}

// Each flag is cleared before its undoing starts, so a further call, such as the one at exit, does
// not repeat it. The handlers stay installed.
void Terminal::Restore() {
  if (g.screen) {
    g.screen = 0;
    ModesOff();
    WriteAll(g.abandon);
  }
  if (g.raw) {
    g.raw = 0;
    ToNormal();
  }
}

const char* Terminal::ScreenModesOn() { return kModesOn; }
const char* Terminal::ScreenModesOff() { return kModesOff; }

// ---- TerminalInput ------------------------------------------------------------------

bool TerminalInput::Wait(InputEvent& ev, int timeout_ms) {
  if (decoder_.Next(ev, false)) return true;
  struct timespec start {};
  clock_gettime(CLOCK_MONOTONIC, &start);
  auto elapsed_ms = [&] {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative and still adds up: from 5.9 s to 6.1 s gives 1000 - 800
    // = 200 ms.
    return static_cast<int>((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
  };
  const int wake = resize_events_ ? Terminal::ResizeFd() : -1;
  for (;;) {
    // Each round waits only for what is left: with a timeout of 500 and 120 ms gone, 380. An
    // interrupted poll therefore does not start the time over.
    int wait = timeout_ms < 0 ? -1 : std::max(0, timeout_ms - elapsed_ms());
    // An unfinished sequence (a lone ESC above all) waits the ESC delay, even
    // when the caller only looks: the rest of it may be on its way.
    if (decoder_.HasPending()) wait = decoder_.InPaste() ? kPasteDelayMs : kEscDelayMs;
    struct pollfd fds[2] = {{fd_, POLLIN, 0}, {wake, POLLIN, 0}};
    int n = ::poll(fds, wake >= 0 ? 2 : 1, wait);
    if (n < 0 && errno != EINTR) return false;
    // A resize goes before typed bytes, which stay unread in the terminal for the next call.
    if (n > 0 && wake >= 0 && (fds[1].revents & POLLIN)) {
      Terminal::TakeResize();
      ev = InputEvent{};
      ev.kind = InputEvent::Kind::Resize;
      return true;
    }
    if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[256];
      ssize_t got = ::read(fd_, buf, sizeof buf);
      if (got > 0) {
        // Only failed reads in an unbroken row count towards the limit.
        eof_reads_ = 0;
        decoder_.Feed(buf, static_cast<size_t>(got));
        if (decoder_.Next(ev, false)) return true;
        continue;
      }
      if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        // The terminal is gone: answer Esc so that screens wind down.
        if (++eof_reads_ > 1000) std::exit(1);
        ev = InputEvent{};
        ev.key = kKeyEsc;
        return true;
      }
      continue;
    }
    if (n == 0 && decoder_.HasPending()) {
      if (decoder_.Next(ev, true)) return true;
    }
    // The clock decides here, as poll may have waited just the shorter ESC delay. With a negative
    // timeout the loop goes on.
    if (n == 0 && timeout_ms >= 0 && elapsed_ms() >= timeout_ms) return false;
  }
}

}  // namespace kelp
