#include "archiver/console.h"

#include "screen/console.h"
#include "common/cp437.h"
#include "screen/curses_backend.h"
#include "screen/lineedit.h"
#include "screen/screen.h"
#include "screen/widgets.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <algorithm>
#include <memory>

namespace kelp {

namespace {

// Terminal state shared with the signal handlers.
struct termios g_saved;
volatile sig_atomic_t g_raw_fd = -1;  // the terminal in raw mode, or -1
volatile sig_atomic_t g_signal = 0;   // the first terminating signal seen

void RestoreSaved() {
  if (g_raw_fd >= 0) ::tcsetattr(g_raw_fd, TCSAFLUSH, &g_saved);
}

void OnTerminate(int sig) {
  if (g_signal != 0) {
    // A second signal: give the terminal back and end the way the signal says.
    RestoreSaved();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    return;
  }
  g_signal = sig;
}

void OnStop(int) {
  int fd = g_raw_fd;
  struct termios raw;
  bool was_raw = fd >= 0 && ::tcgetattr(fd, &raw) == 0;
  if (was_raw) ::tcsetattr(fd, TCSAFLUSH, &g_saved);
  ::signal(SIGTSTP, SIG_DFL);
  ::raise(SIGTSTP);
  // Continued.
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnStop;
  ::sigaction(SIGTSTP, &sa, nullptr);
  if (was_raw) ::tcsetattr(fd, TCSAFLUSH, &raw);
}

void InstallSignals() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnTerminate;  // no SA_RESTART: a waiting read returns
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(sig, &sa, nullptr);
  sa.sa_handler = OnStop;
  ::sigaction(SIGTSTP, &sa, nullptr);
  // A closed output pipe and the file size limit are write errors (EPIPE,
  // EFBIG), handled where the write fails, never the end of the run.
  sa.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &sa, nullptr);
  ::sigaction(SIGXFSZ, &sa, nullptr);
}

bool IsAsciiLetter(uint8_t c) { return c >= 'a' && c <= 'z'; }

}  // namespace

Console::Console(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {
  in_tty_ = ::isatty(in_fd) == 1;
  out_tty_ = ::isatty(out_fd) == 1;
  if (std::strcmp(std::setlocale(LC_CTYPE, nullptr), "C") == 0) std::setlocale(LC_CTYPE, "");
  const char* codeset = ::nl_langinfo(CODESET);
  utf8_ = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  decoder_ = KeyDecoder(utf8_, true);  // 08 and 7F are both Backspace here
  InstallSignals();
}

Console::~Console() { RestoreTerminal(); }

void Console::RestoreTerminal() {
  if (!raw_) return;
  RestoreSaved();
  g_raw_fd = -1;
  raw_ = false;
}

void Console::EnterRawMode() {
  if (raw_ || !in_tty_) return;
  // The terminal's own mode is noted once: after the dialog the terminal is
  // in whatever mode the screen left, and that is not the one to restore.
  if (!saved_ && ::tcgetattr(in_fd_, &g_saved) != 0) return;
  saved_ = true;
  struct termios raw = g_saved;
  raw.c_lflag &= ~(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  g_raw_fd = in_fd_;
  if (::tcsetattr(in_fd_, TCSANOW, &raw) != 0) {
    g_raw_fd = -1;
    return;
  }
  raw_ = true;
}

bool Console::Interrupted() const { return g_signal != 0; }

std::string Console::Shown(std::string_view cp437) const {
  std::string out;
  for (unsigned char c : cp437) {
    if (c < 0x20 || c == 0x7F) out += '?';
    else if (c < 0x80) out += static_cast<char>(c);
    else if (utf8_) AppendUtf8(out, Cp437ToUnicode(c));
    else out += Cp437ToAscii(c);
  }
  return out;
}

void Console::Print(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(out_fd_, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Nobody reads the output any more: the run ends as if interrupted
      // (cancelled, the old packet back, everything cleaned up).
      if (g_signal == 0) g_signal = SIGPIPE;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void Console::Line(std::string_view text) {
  std::string s(text);
  s += '\n';
  Print(s);
}

int Console::ReadByte(int timeout_ms) {
  if (!pending_.empty()) {
    int c = static_cast<uint8_t>(pending_[0]);
    pending_.erase(0, 1);
    return c;
  }
  if (input_ended_ || g_signal != 0) return -1;
  if (timeout_ms >= 0) {
    struct pollfd p = {in_fd_, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms);
    if (r <= 0) return -1;
  }
  char buf[256];
  for (;;) {
    ssize_t n = ::read(in_fd_, buf, sizeof buf);
    if (n > 0) {
      pending_.append(buf, static_cast<size_t>(n));
      break;
    }
    if (n < 0 && errno == EINTR && g_signal == 0) continue;
    if (n == 0 || (n < 0 && errno != EAGAIN)) input_ended_ = timeout_ms < 0 || n == 0;
    return -1;
  }
  int c = static_cast<uint8_t>(pending_[0]);
  pending_.erase(0, 1);
  return c;
}

int Console::ReadTerminalKey() {
  // The terminal's bytes go through the same decoder as every screen's.
  InputEvent ev;
  for (;;) {
    if (decoder_.Next(ev, false)) {
      if (ev.kind == InputEvent::Kind::Key) return ev.key;
      continue;  // clicks and pastes mean nothing at a console prompt
    }
    int wait = !decoder_.HasPending() ? -1 : decoder_.InPaste() ? kPasteDelayMs : kEscDelayMs;
    int c = ReadByte(wait);
    if (c >= 0) {
      // The console's raw mode keeps turning CR into LF: both are Enter.
      char b = static_cast<char>(c == '\n' ? '\r' : c);
      decoder_.Feed(&b, 1);
      continue;
    }
    // Nothing more within the delay: an unfinished sequence is taken as it
    // stands (a lone ESC is Esc).
    if (decoder_.HasPending() && decoder_.Next(ev, true) && ev.kind == InputEvent::Kind::Key) return ev.key;
    if (wait < 0 || input_ended_ || g_signal != 0) return kKeyEndOfInput;
  }
}

int Console::ReadPipedKey() {
  int c = ReadByte(-1);
  if (c < 0) return kKeyEndOfInput;
  if (c == '\r') {
    if (!pending_.empty() && pending_[0] == '\n') pending_.erase(0, 1);
    return kKeyEnter;
  }
  if (c == '\n') return kKeyEnter;
  if (c == 0x1B) return kKeyEsc;
  if (c == 0x08 || c == 0x7F) return kKeyBackspace;
  if (c < 0x20) return kKeyNone;
  return CharKey(static_cast<uint8_t>(c));
}

int Console::ReadKey() {
  if (in_tty_) {
    EnterRawMode();
    return ReadTerminalKey();
  }
  return ReadPipedKey();
}

char Console::KeyPrompt(std::string_view question, std::string_view choice, char def,
                        std::string_view allowed, char on_interrupt) {
  if (on_interrupt == 0) on_interrupt = allowed.find('Q') != std::string_view::npos ? 'Q' : def;
  std::string text(question);
  text += choice;
  text += def;
  text += "]\b\b";
  Print(text);
  char answer = def;
  if (!in_tty_) {
    // Piped: an answer is a line, its first character; an empty line is the
    // default, a line without an allowed letter is passed over.
    std::string line;
    while (ReadInputLine(line)) {
      if (line.empty()) break;
      char c = line[0];
      if (IsAsciiLetter(static_cast<uint8_t>(c))) c = static_cast<char>(c - 'a' + 'A');
      if (allowed.find(c) != std::string_view::npos) {
        answer = c;
        break;
      }
    }
    if (Interrupted()) answer = on_interrupt;
    Print(std::string(1, answer));
    return answer;
  }
  for (;;) {
    int key = ReadKey();
    if (key == kKeyEndOfInput) {
      if (Interrupted()) answer = on_interrupt;
      break;
    }
    if (key == kKeyEnter) break;
    if (!IsCharKey(static_cast<KeyCode>(key))) continue;
    char c = static_cast<char>(KeyChar(static_cast<KeyCode>(key)));
    if (IsAsciiLetter(static_cast<uint8_t>(c))) c = static_cast<char>(c - 'a' + 'A');
    if (allowed.find(c) != std::string_view::npos) {
      answer = c;
      break;
    }
  }
  Print(std::string(1, answer));
  return answer;
}

bool Console::EscWaiting() {
  if (g_signal != 0) return true;
  if (!in_tty_) return false;
  EnterRawMode();
  // Read everything that is waiting.
  for (;;) {
    struct pollfd p = {in_fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
    char buf[256];
    ssize_t n = ::read(in_fd_, buf, sizeof buf);
    if (n <= 0) break;
    pending_.append(buf, static_cast<size_t>(n));
  }
  // A lone Esc among the waiting keys; sequences and Alt+key are no Esc.
  KeyDecoder keys(utf8_, true);
  keys.Feed(pending_);
  pending_.clear();
  bool esc = false;
  InputEvent ev;
  while (keys.Next(ev, true)) esc |= ev.kind == InputEvent::Kind::Key && ev.key == kKeyEsc;
  return esc;
}

bool Console::ReadInputLine(std::string& line) {
  line.clear();
  int c = ReadByte(-1);
  if (c < 0) return false;
  for (;;) {
    if (c == '\n') return true;
    if (c == '\r') {
      if (!pending_.empty() && pending_[0] == '\n') pending_.erase(0, 1);
      return true;
    }
    line += static_cast<char>(c);
    c = ReadByte(-1);
    if (c < 0) return true;
  }
}

namespace {

bool Accepts(const LineFilter& f, uint8_t c) {
  if (f.accept) return f.accept(c);
  return (c >= 32 && c <= 126) || c >= 128;
}

uint8_t Turn(const LineFilter& f, uint8_t c) {
  if (f.upper && IsAsciiLetter(c)) return static_cast<uint8_t>(c - 'a' + 'A');
  return c;
}

}  // namespace

bool Console::EditLine(std::string_view prompt, std::string& value, size_t max_len,
                       const LineFilter& filter) {
  if (EditsInPlace()) return EditInPlace(prompt, value, max_len, filter);
  return EditPiped(prompt, value, max_len, filter);
}

bool Console::EditPiped(std::string_view prompt, std::string& value, size_t max_len,
                        const LineFilter& filter) {
  Print(std::string(prompt) + Shown(value));
  // A terminal whose output goes elsewhere: the line is typed with echo.
  if (in_tty_) RestoreTerminal();
  std::string line;
  bool got = ReadInputLine(line);
  Line();
  if (!got || line.find('\x1B') != std::string::npos) return false;
  if (line.empty()) return true;
  // The line is UTF-8 text: take its characters in code page 437.
  std::string text;
  for (char ch : Utf8ToCp437(line)) {
    uint8_t c = static_cast<uint8_t>(ch);
    if (!Accepts(filter, c)) continue;
    if (text.size() < max_len) text += static_cast<char>(Turn(filter, c));
  }
  value = text;
  return true;
}

namespace {

// The console's keys and output for the screen layer's console editor.
class ConsoleEditIo : public ConsoleIo {
 public:
  explicit ConsoleEditIo(Console& c) : c_(c) {}
  KeyCode ReadKey() override {
    int k = c_.ReadKey();
    if (k == kKeyEndOfInput) return kKeyEsc;
    return static_cast<KeyCode>(k);
  }
  void Write(std::string_view bytes) override { c_.Print(bytes); }
  int Columns() const override {
    struct winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
  }
  bool Utf8() const override { return c_.Utf8(); }

 private:
  Console& c_;
};

// The dialog's keys: Ctrl+C (a key in the dialog's raw mode) interrupts
// the program as it does at every other prompt, and a terminating signal
// ends the form as Esc, so that the run cancels with its clean-up.
class InterruptingBackend : public Backend {
 public:
  explicit InterruptingBackend(Backend& inner) : inner_(inner) {}
  void Present(const Grid& grid) override { inner_.Present(grid); }
  bool WaitEvent(InputEvent& ev, int timeout_ms) override {
    for (int waited = 0;; waited += kSlice) {
      if (g_signal != 0) {
        ev = InputEvent{};
        ev.key = kKeyEsc;
        return true;
      }
      int slice = timeout_ms < 0 ? kSlice : std::min(kSlice, timeout_ms - waited);
      if (inner_.WaitEvent(ev, std::max(slice, 0))) {
        if (ev.kind == InputEvent::Kind::Key && ev.key == kKeyCtrlC) {
          g_signal = SIGINT;
          ev.key = kKeyEsc;
        }
        return true;
      }
      if (timeout_ms >= 0 && waited + slice >= timeout_ms) return false;
    }
  }
  void Bell() override { inner_.Bell(); }
  void Sleep(int ms) override { inner_.Sleep(ms); }
  int TerminalRows() const override { return inner_.TerminalRows(); }
  int TerminalCols() const override { return inner_.TerminalCols(); }
  bool HasColour() const override { return inner_.HasColour(); }
  void Suspend() override { inner_.Suspend(); }
  void Resume() override { inner_.Resume(); }

 private:
  static constexpr int kSlice = 100;
  Backend& inner_;
};

LineEditOptions OptionsOf(size_t max_len, const LineFilter& filter) {
  LineEditOptions o;
  o.max_length = max_len;
  o.upper_case = filter.upper;
  if (filter.accept) o.accept = filter.accept;
  else o.accept = [](uint8_t c) { return (c >= 32 && c <= 126) || c >= 128; };
  return o;
}

}  // namespace

bool Console::EditInPlace(std::string_view prompt, std::string& value, size_t max_len,
                          const LineFilter& filter) {
  EnterRawMode();
  ConsoleEditIo io(*this);
  EditResult r = EditConsoleLine(io, prompt, value.substr(0, max_len), OptionsOf(max_len, filter));
  if (!r.Entered()) return false;
  value = r.text;
  return true;
}

bool Console::EditForm(std::string_view title, const std::vector<FormLine>& fields, size_t max_len) {
  std::unique_ptr<CursesBackend> backend;
  if (EditsInPlace()) {
    backend = CursesBackend::Open();
    // The program's own signal handling holds while the dialog is shown.
    if (backend) InstallSignals();
  }
  if (!backend) {
    // One input line per field.
    Line(Shown(title));  // code page 437, as the terminal shows it
    std::vector<std::string> values;
    for (const FormLine& f : fields) values.push_back(*f.value);
    bool ok = true;
    for (size_t k = 0; ok && k < fields.size(); ++k)
      ok = EditLine(fields[k].prompt, values[k], max_len, fields[k].filter);
    if (EditsInPlace()) Print("\x1b[1A\r\x1b[2K");  // the title line goes
    if (!ok) return false;
    for (size_t k = 0; k < fields.size(); ++k) *fields[k].value = values[k];
    return true;
  }
  bool accepted = false;
  {
    InterruptingBackend keys(*backend);
    // On a terminal of 24 rows the screen leaves out its top row: the
    // dialog's rows fit.
    Screen screen(keys);
    Palette pal;
    const int top = 6, left = 3, width = 74;
    const int height = static_cast<int>(fields.size()) + 4;
    Window win(screen, top, left, height, width, pal.body, pal.frame, true);
    win.SetTitle(title, pal.title);
    std::vector<FormField> form;
    for (size_t k = 0; k < fields.size(); ++k) {
      FormField f;
      f.label = fields[k].prompt;
      f.row = top + 2 + static_cast<int>(k);
      f.col = 12;
      // A field never runs over the frame (Keys: 65 columns behind column
      // 19 would end at 83); a longer value scrolls inside it.
      const int room = (left + width - 2) - (f.col + static_cast<int>(f.label.size()));
      f.width = std::min(static_cast<int>(fields[k].width), room);
      f.max_length = max_len;
      f.upper_case = fields[k].filter.upper;
      f.accept = OptionsOf(max_len, fields[k].filter).accept;
      f.value = *fields[k].value;
      form.push_back(f);
    }
    FormResult r = RunForm(screen, form, pal.body, 0x70);
    accepted = r.Accepted();
    if (accepted)
      for (size_t k = 0; k < fields.size(); ++k) *fields[k].value = form[k].value;
  }
  backend.reset();
  // The screen gave the terminal back in the mode it found; the keys of the
  // next prompt are read raw again.
  if (saved_) ::tcsetattr(in_fd_, TCSANOW, &g_saved);
  raw_ = false;
  g_raw_fd = -1;
  return accepted;
}

}  // namespace kelp
