/*
 * Runs the real terminal through ncurses and delivers its input as events. Open checks and sets up
 * the terminal and records the backend in g_live, which keeps a second one from opening and lets
 * the exit handler find it. Present passes the grid to the display buffer, which calls back
 * through CursesWriter for the cells to draw; input bypasses curses and is read by TerminalInput.
 * The active flag is true while the terminal is held: Suspend and destruction clear it through
 * GiveBack, Resume sets it again, and drawing, bell and control output do nothing without it.
 */
#include "screen/curses_backend.h"

#ifndef _XOPEN_SOURCE_EXTENDED
#define _XOPEN_SOURCE_EXTENDED 1
#endif
#include <langinfo.h>
#include <sys/ioctl.h>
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
#include "screen/terminal.h"

namespace kelp {

namespace {

CursesBackend::Impl* g_live = nullptr;  // the one backend that shows the screen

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

// tigetstr gives null for an absent capability and -1 for a name that is not a string capability;
// both become an empty string. It needs the terminal set up by newterm first.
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
  DisplayBuffer display;
  std::unique_ptr<TerminalInput> input;
  // The terminal's own strings: keypad transmit on and off, and what gives
  // the console back when the program ends without curses (the alternate
  // screen left, the cursor shown).
  std::string modes_on, modes_off, abandon;
  // Marks pairs already given to init_pair. The highest index is 15 * 16 + 15 + 1 = 256, hence 257
  // entries.
  unsigned char pair_ready[257] = {};

  // Takes the terminal: raw mode and the full-screen modes (the owner
  // restores them on every way out).
  void Take() {
    Terminal::EnterRaw();
    Terminal::EnterScreenModes(modes_on, modes_off, abandon);
  }
  // Gives it back as it was: curses leaves the alternate screen, the owner
  // the modes.
  void GiveBack() {
    // Makes a second call harmless: the destructor may follow a Suspend, and the exit handler may
    // run after either.
    if (!active) return;
    active = false;
    Terminal::LeaveScreenModes();
    endwin();
    // Pushes out buffered closing output before anything is written straight to the descriptor.
    std::fflush(stdout);
    Terminal::LeaveRaw();
  }

  // Defines a colour pair at its first use. The + 1 skips pair 0, which curses reserves for the
  // default colours. Colour 7 on 1 is pair 24 with 16 colours and pair 16 with 8; colours must not
  // change after the first call, or the ready marks would describe other pairs.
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
    // In blink mode the top background bit means blinking instead of a bright background: 0x9F
    // becomes foreground 15 on background 1 with A_BLINK. An 8-colour terminal then shows it as
    // bold 7 on 1.
    if (blink_mode) {
      if (bg & 8) attrs |= A_BLINK;
      bg &= 7;
    }
    if (colours == 0) {
      pair = 0;
      // Without colours, any background other than black shows as reverse, so bars and fields
      // still stand out.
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
      // setcchar takes a zero-terminated wide string, hence the second element.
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
    // Puts the window's attributes back to normal so that this cell's colours do not leak into
    // later output.
    attr_set(A_NORMAL, 0, nullptr);
  }

  void QueryResize() {
    struct winsize ws{};
    // resizeterm updates LINES and COLS, so it must run before they are read below. If the size
    // query fails, the old values stay in force.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) resizeterm(ws.ws_row, ws.ws_col);
    display.SetTerminalSize(LINES, COLS);
    display.Invalidate();
    // Makes the next refresh repaint the whole terminal, since after a resize its contents no
    // longer match what curses remembers.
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
    // Blanks only curses' own copy of the window; the terminal changes at the refresh in Flush.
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

std::unique_ptr<CursesBackend> CursesBackend::Open(std::string* error) {
  auto fail = [&](const char* why) -> std::unique_ptr<CursesBackend> {
    if (error) *error = why;
    return nullptr;
  };
  if (g_live) return fail("the terminal is already in use");
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return fail("standard input and output must be a terminal");
  // Must come before newterm and nl_langinfo, which depend on the character encoding of the
  // locale. A locale the program has already chosen is left alone.
  if (std::strcmp(std::setlocale(LC_CTYPE, nullptr), "C") == 0) std::setlocale(LC_CTYPE, "");
  std::unique_ptr<CursesBackend> b(new CursesBackend());
  b->impl_ = std::make_unique<Impl>();
  Impl& m = *b->impl_;
  // The owner's signal handlers first: curses leaves handled signals alone.
  Terminal::HoldSignals();
  m.term = newterm(nullptr, stdout, stdin);
  if (!m.term) return fail("the terminal type is unknown (TERM)");
  set_term(m.term);
  if (TermCap("cup").empty()) {
    // A terminal that cannot place its cursor (TERM=dumb) would show nothing.
    endwin();
    delscreen(m.term);
    // The failing return destroys b, whose destructor calls delscreen on term; without this the
    // same screen would be deleted twice.
    m.term = nullptr;
    return fail("the terminal cannot place its cursor (TERM); a full-screen terminal is needed");
  }
  m.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  // Curses must not decode keys, because TerminalInput reads the raw bytes. The keypad strings it
  // would have sent are fetched below and sent by Take.
  keypad(stdscr, FALSE);
  meta(stdscr, TRUE);
  if (has_colors() && start_color() == OK) {
    // All combinations plus the reserved pair 0 are needed: 16 * 16 + 1 = 257, or 8 * 8 + 1 = 65.
    // With fewer, the next smaller mode is used.
    if (COLORS >= 16 && COLOR_PAIRS >= 257) m.colours = 16;
    else if (COLORS >= 8 && COLOR_PAIRS >= 65) m.colours = 8;
  }
  std::string kbs = TermCap("kbs");
  m.backspace_ctrl_h = kbs == "\b";
  m.input = std::make_unique<TerminalInput>(STDIN_FILENO, KeyDecoder(m.utf8, m.backspace_ctrl_h), true);
  m.modes_on = TermCap("smkx");
  m.modes_off = TermCap("rmkx");
  m.abandon = TermCap("rmcup") + TermCap("cnorm");
  m.display.SetTerminalSize(LINES, COLS);
  m.active = true;
  g_live = &m;
  refresh();
  m.Take();
  // At exit curses gives the screen back itself, before the owner's last
  // restore runs (handlers run last registered first).
  static bool atexit_done = false;
  // Registered once per process; the handler looks at g_live when it runs, so it also serves a
  // backend opened later.
  if (!atexit_done) {
    atexit_done = true;
    std::atexit([] {
      if (g_live) g_live->GiveBack();
    });
  }
  return b;
}

CursesBackend::~CursesBackend() {
  if (!impl_) return;
  Impl& m = *impl_;
  m.GiveBack();
  if (g_live == &m) g_live = nullptr;
  delscreen(m.term);
}

void CursesBackend::Present(const Grid& grid) {
  Impl& m = *impl_;
  if (!m.active) return;
  // Cheap on each frame, since an unchanged size does nothing; a changed one forces a full redraw.
  m.display.SetTerminalSize(LINES, COLS);
  CursesWriter out(m);
  m.display.Present(grid, out);
}

// The timeout covers the whole call, not each event: if an event is dropped 200 ms into a 500 ms
// wait, the next wait gets 300 ms. Timeouts of 0 and -1 are passed on unchanged. The monotonic
// clock keeps changes of the system time out of the sum.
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
    // Clicks arrive in terminal rows, which differ from grid rows when the view starts below the
    // grid's first row.
    if (ev.kind == InputEvent::Kind::Mouse) ev.mouse.row = m.display.GridRow(ev.mouse.row);
    return true;
  }
}

bool CursesBackend::Impl::WaitRaw(InputEvent& ev, int timeout_ms) {
  if (!input->Wait(ev, timeout_ms)) return false;
  // Done before the caller sees the event, so TerminalRows and TerminalCols already give the new
  // size.
  if (ev.kind == InputEvent::Kind::Resize) QueryResize();
  return true;
}

void CursesBackend::Bell() {
  if (impl_->active) beep();
}

void CursesBackend::Sleep(int ms) {
  if (ms <= 0) return;
  struct timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  // When a signal interrupts it, nanosleep stores the remaining time in ts, so the loop sleeps
  // just the rest.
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
  // Saves the curses terminal modes while they are still in force; reset_prog_mode in Resume
  // brings them back.
  def_prog_mode();
  m.GiveBack();
}

void CursesBackend::WriteNormal(const std::string& text) {
  if (impl_->active) return;  // only on the normal screen
  WriteAll(STDOUT_FILENO, text.c_str());
}

void CursesBackend::WriteControl(const std::string& bytes) {
  if (!impl_->active) return;
  std::fflush(stdout);  // what curses wrote goes first
  WriteAll(STDOUT_FILENO, bytes.c_str());
}

void CursesBackend::Resume() {
  Impl& m = *impl_;
  if (m.active) return;
  reset_prog_mode();
  m.active = true;
  // The window may have been resized while suspended, and other output has overwritten the screen.
  // This takes up the new size and forces a repaint, which the refresh below carries out from
  // curses' copy.
  m.QueryResize();
  refresh();
  m.Take();
}

}  // namespace kelp
