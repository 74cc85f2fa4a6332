#include "screen/curses_backend.h"

#ifndef _XOPEN_SOURCE_EXTENDED
#define _XOPEN_SOURCE_EXTENDED 1
#endif
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <ncursesw/curses.h>

#include "common/cp437.h"
#include "screen/display.h"

namespace kelp {

namespace {

// Mouse reports (clicks and the wheel, SGR form), bracketed paste, and the
// modified-key reports that tell Ctrl+Enter from Enter.
constexpr char kMouseOn[] = "\033[?1000h\033[?1006h\033[?2004h\033[>4;1m";
constexpr char kMouseOff[] = "\033[>4;0m\033[?2004l\033[?1006l\033[?1000l";

CursesBackend::Impl* g_live = nullptr;  // the one backend that owns the terminal
int g_wake_pipe[2] = {-1, -1};

constexpr int kTermSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void WriteAll(int fd, const char* s) {
  size_t n = std::strlen(s);
  while (n > 0) {
    ssize_t w = ::write(fd, s, n);
    if (w <= 0) {
      if (w < 0 && errno == EINTR) continue;
      return;
    }
    s += w;
    n -= static_cast<size_t>(w);
  }
}

void RestoreLive();

void OnWinch(int) {
  int saved = errno;
  if (g_wake_pipe[1] >= 0) {
    char c = 'w';
    (void)!::write(g_wake_pipe[1], &c, 1);
  }
  errno = saved;
}

void OnTerminatingSignal(int sig) {
  RestoreLive();
  signal(sig, SIG_DFL);
  raise(sig);
}

void AtExitRestore() { RestoreLive(); }

std::string TermCap(const char* name) {
  char* s = tigetstr(const_cast<char*>(name));
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
  return s;
}

}  // namespace

struct CursesBackend::Impl {
  SCREEN* term = nullptr;
  bool utf8 = false;
  int colours = 0;  // 16, 8 or 0
  bool active = false;
  bool backspace_ctrl_h = false;
  KeyDecoder decoder;
  DisplayBuffer display;
  std::string smkx, rmkx;
  unsigned char pair_ready[257] = {};
  struct sigaction old_winch{};
  struct sigaction old_term[std::size(kTermSignals)]{};
  struct sigaction old_fault[std::size(kFaultSignals)]{};
  bool fault_installed[std::size(kFaultSignals)] = {};
  int eof_reads = 0;

  void TerminalModesOn() {
    if (!smkx.empty()) WriteAll(STDOUT_FILENO, smkx.c_str());
    WriteAll(STDOUT_FILENO, kMouseOn);
  }
  void TerminalModesOff() {
    WriteAll(STDOUT_FILENO, kMouseOff);
    if (!rmkx.empty()) WriteAll(STDOUT_FILENO, rmkx.c_str());
  }

  void Restore() {
    if (!active) return;
    active = false;
    TerminalModesOff();
    endwin();
    std::fflush(stdout);
  }

  short PairFor(int fg, int bg) {
    int index = colours == 16 ? bg * 16 + fg + 1 : bg * 8 + fg + 1;
    if (!pair_ready[index]) {
      init_pair(static_cast<short>(index), static_cast<short>(DosToAnsiColour(fg)),
                static_cast<short>(DosToAnsiColour(bg)));
      pair_ready[index] = 1;
    }
    return static_cast<short>(index);
  }

  // Curses attributes and colour pair of a DOS attribute byte.
  void Attributes(uint8_t a, bool blink_mode, attr_t& attrs, short& pair) {
    int fg = a & 0x0F;
    int bg = (a >> 4) & 0x0F;
    attrs = A_NORMAL;
    if (blink_mode) {
      if (bg & 8) attrs |= A_BLINK;
      bg &= 7;
    }
    if (colours == 0) {
      pair = 0;
      if ((bg & 7) != 0) attrs |= A_REVERSE;
      if (fg & 8) attrs |= A_BOLD;
      return;
    }
    if (colours == 8) {
      if (fg & 8) attrs |= A_BOLD;
      pair = PairFor(fg & 7, bg & 7);
      return;
    }
    pair = PairFor(fg, bg);
  }

  void DrawCell(int row, int col, const Cell& cell, bool blink_mode) {
    attr_t attrs;
    short pair;
    Attributes(cell.attr, blink_mode, attrs, pair);
    if (utf8) {
      wchar_t wc[2] = {static_cast<wchar_t>(Cp437ToUnicode(cell.ch)), 0};
      cchar_t cc;
      setcchar(&cc, wc, attrs, pair, nullptr);
      mvadd_wch(row, col, &cc);
      return;
    }
    chtype ch;
    switch (Cp437LineShape(cell.ch)) {
      case LineShape::Horizontal: ch = ACS_HLINE; break;
      case LineShape::Vertical: ch = ACS_VLINE; break;
      case LineShape::TopLeft: ch = ACS_ULCORNER; break;
      case LineShape::TopRight: ch = ACS_URCORNER; break;
      case LineShape::BottomLeft: ch = ACS_LLCORNER; break;
      case LineShape::BottomRight: ch = ACS_LRCORNER; break;
      case LineShape::TeeLeft: ch = ACS_LTEE; break;
      case LineShape::TeeRight: ch = ACS_RTEE; break;
      case LineShape::TeeTop: ch = ACS_TTEE; break;
      case LineShape::TeeBottom: ch = ACS_BTEE; break;
      case LineShape::Cross: ch = ACS_PLUS; break;
      case LineShape::Shade: ch = ACS_CKBOARD; break;
      case LineShape::Block: ch = ACS_BLOCK; break;
      default: ch = static_cast<unsigned char>(Cp437ToAscii(cell.ch)); break;
    }
    attr_set(attrs, pair, nullptr);
    mvaddch(row, col, ch);
    attr_set(A_NORMAL, 0, nullptr);
  }

  void QueryResize() {
    struct winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) resizeterm(ws.ws_row, ws.ws_col);
    display.SetTerminalSize(LINES, COLS);
    display.Invalidate();
    clearok(curscr, TRUE);
  }

  bool WaitRaw(InputEvent& ev, int timeout_ms);
};

namespace {

// The display buffer's frames through ncurses.
class CursesWriter : public DisplayWriter {
 public:
  explicit CursesWriter(CursesBackend::Impl& m) : m_(m) {}
  void Clear() override {
    attr_set(A_NORMAL, 0, nullptr);
    erase();
  }
  void PutCell(int row, int col, const Cell& cell, bool blink) override { m_.DrawCell(row, col, cell, blink); }
  void PutText(int row, int col, std::string_view text) override {
    attr_set(A_NORMAL, 0, nullptr);
    mvaddnstr(row, col, text.data(), static_cast<int>(text.size()));
  }
  void SetCursor(int row, int col, CursorShape shape) override {
    if (shape == CursorShape::Hidden) {
      curs_set(0);
      return;
    }
    move(row, col);
    curs_set(shape == CursorShape::Block ? 2 : 1);
  }
  void Flush() override { refresh(); }

 private:
  CursesBackend::Impl& m_;
};

}  // namespace

namespace {
void RestoreLive() {
  if (g_live) g_live->Restore();
}
}  // namespace

std::unique_ptr<CursesBackend> CursesBackend::Open(std::string* error) {
  auto fail = [&](const char* why) -> std::unique_ptr<CursesBackend> {
    if (error) *error = why;
    return nullptr;
  };
  if (g_live) return fail("the terminal is already in use");
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return fail("standard input and output must be a terminal");
  if (std::strcmp(std::setlocale(LC_CTYPE, nullptr), "C") == 0) std::setlocale(LC_CTYPE, "");
  std::unique_ptr<CursesBackend> b(new CursesBackend());
  b->impl_ = std::make_unique<Impl>();
  Impl& m = *b->impl_;
  m.term = newterm(nullptr, stdout, stdin);
  if (!m.term) return fail("the terminal type is unknown (TERM)");
  set_term(m.term);
  m.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);
  meta(stdscr, TRUE);
  if (has_colors() && start_color() == OK) {
    if (COLORS >= 16 && COLOR_PAIRS >= 257) m.colours = 16;
    else if (COLORS >= 8 && COLOR_PAIRS >= 65) m.colours = 8;
  }
  std::string kbs = TermCap("kbs");
  m.backspace_ctrl_h = kbs == "\b";
  m.decoder = KeyDecoder(m.utf8, m.backspace_ctrl_h);
  m.smkx = TermCap("smkx");
  m.rmkx = TermCap("rmkx");
  m.active = true;
  g_live = &m;

  static bool atexit_done = false;
  if (!atexit_done) {
    atexit_done = true;
    std::atexit(AtExitRestore);
  }
  if (g_wake_pipe[0] < 0 && pipe(g_wake_pipe) == 0) {
    for (int fd : g_wake_pipe) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    for (int fd : g_wake_pipe) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  struct sigaction sa{};
  sa.sa_handler = OnWinch;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, &m.old_winch);
  struct sigaction st{};
  st.sa_handler = OnTerminatingSignal;
  sigemptyset(&st.sa_mask);
  for (size_t i = 0; i < std::size(kTermSignals); ++i) sigaction(kTermSignals[i], &st, &m.old_term[i]);
  for (size_t i = 0; i < std::size(kFaultSignals); ++i) {
    struct sigaction cur{};
    sigaction(kFaultSignals[i], nullptr, &cur);
    if (!(cur.sa_flags & SA_SIGINFO) && cur.sa_handler == SIG_DFL) {
      sigaction(kFaultSignals[i], &st, &m.old_fault[i]);
      m.fault_installed[i] = true;
    }
  }
  refresh();
  m.TerminalModesOn();
  return b;
}

CursesBackend::~CursesBackend() {
  if (!impl_) return;
  Impl& m = *impl_;
  m.Restore();
  sigaction(SIGWINCH, &m.old_winch, nullptr);
  for (size_t i = 0; i < std::size(kTermSignals); ++i) sigaction(kTermSignals[i], &m.old_term[i], nullptr);
  for (size_t i = 0; i < std::size(kFaultSignals); ++i) {
    if (!m.fault_installed[i]) continue;
    // Put the old disposition back only if ours is still in place.
    struct sigaction cur{};
    sigaction(kFaultSignals[i], nullptr, &cur);
    if (!(cur.sa_flags & SA_SIGINFO) && cur.sa_handler == OnTerminatingSignal)
      sigaction(kFaultSignals[i], &m.old_fault[i], nullptr);
  }
  if (g_live == &m) g_live = nullptr;
  delscreen(m.term);
}

void CursesBackend::Present(const Grid& grid) {
  Impl& m = *impl_;
  if (!m.active) return;
  m.display.SetTerminalSize(LINES, COLS);
  CursesWriter out(m);
  m.display.Present(grid, out);
}

bool CursesBackend::WaitEvent(InputEvent& ev, int timeout_ms) {
  Impl& m = *impl_;
  struct timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    int left = timeout_ms;
    if (timeout_ms > 0) {
      struct timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      left = std::max(0, timeout_ms - static_cast<int>((now.tv_sec - start.tv_sec) * 1000 +
                                                       (now.tv_nsec - start.tv_nsec) / 1000000));
    }
    if (!m.WaitRaw(ev, left)) return false;
    if (ev.kind == InputEvent::Kind::Resize) return true;
    // While the size message shows, input is held back: nobody saw what
    // it would act on.
    if (m.display.TooSmall()) continue;
    if (ev.kind == InputEvent::Kind::Mouse) ev.mouse.row = m.display.GridRow(ev.mouse.row);
    return true;
  }
}

bool CursesBackend::Impl::WaitRaw(InputEvent& ev, int timeout_ms) {
  Impl& m = *this;
  if (m.decoder.Next(ev, false)) return true;
  struct timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  auto elapsed_ms = [&] {
    struct timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int>((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
  };
  for (;;) {
    int wait = timeout_ms < 0 ? -1 : std::max(0, timeout_ms - elapsed_ms());
    // An unfinished sequence (a lone ESC above all) waits the ESC delay, even
    // when the caller only looks: the rest of it may be on its way.
    if (m.decoder.HasPending()) wait = m.decoder.InPaste() ? kPasteDelayMs : kEscDelayMs;
    struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g_wake_pipe[0], POLLIN, 0}};
    int n = poll(fds, g_wake_pipe[0] >= 0 ? 2 : 1, wait);
    if (n < 0 && errno != EINTR) return false;
    if (n > 0 && (fds[1].revents & POLLIN)) {
      char buf[64];
      while (::read(g_wake_pipe[0], buf, sizeof buf) > 0) {}
      m.QueryResize();
      ev = InputEvent{};
      ev.kind = InputEvent::Kind::Resize;
      return true;
    }
    if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[256];
      ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
      if (got > 0) {
        m.eof_reads = 0;
        m.decoder.Feed(buf, static_cast<size_t>(got));
        if (m.decoder.Next(ev, false)) return true;
        continue;
      }
      if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        // The terminal is gone: answer Esc so that screens wind down.
        if (++m.eof_reads > 1000) std::exit(1);
        ev = InputEvent{};
        ev.key = kKeyEsc;
        return true;
      }
      continue;
    }
    if (n == 0 && m.decoder.HasPending()) {
      if (m.decoder.Next(ev, true)) return true;
    }
    if (n == 0 && timeout_ms >= 0 && elapsed_ms() >= timeout_ms) return false;
  }
}

void CursesBackend::Bell() {
  if (impl_->active) beep();
}

void CursesBackend::Sleep(int ms) {
  if (ms <= 0) return;
  struct timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

int CursesBackend::TerminalRows() const { return LINES; }
int CursesBackend::TerminalCols() const { return COLS; }
bool CursesBackend::HasColour() const { return impl_->colours > 0; }
bool CursesBackend::Utf8() const { return impl_->utf8; }
int CursesBackend::Colours() const { return impl_->colours; }

void CursesBackend::Suspend() {
  Impl& m = *impl_;
  if (!m.active) return;
  m.TerminalModesOff();
  def_prog_mode();
  endwin();
  std::fflush(stdout);
  m.active = false;
}

void CursesBackend::WriteNormal(const std::string& text) {
  if (impl_->active) return;  // only on the normal screen
  WriteAll(STDOUT_FILENO, text.c_str());
}

void CursesBackend::Resume() {
  Impl& m = *impl_;
  if (m.active) return;
  reset_prog_mode();
  m.active = true;
  m.QueryResize();
  refresh();
  m.TerminalModesOn();
}

}  // namespace kelp
