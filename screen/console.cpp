/*
 * Edits one line of text on a plain terminal, with the keys and output behind an interface so that
 * a script can stand in for the terminal. The editing loop redraws the whole line, waits for a
 * key, hands it to LineEditor and repeats until that reports Done. The terminal variant holds raw
 * mode from its constructor to its destructor, and its ReadKey may be called only when ok() is
 * true, since the input object does not exist otherwise.
 */
#include "screen/console.h"

#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "common/cp437.h"
#include "common/exec.h"
#include "screen/grid.h"
#include "screen/terminal.h"

namespace kelp {

// Bit 3 of the foreground becomes bold and bit 7 becomes blink, so the background keeps three
// bits. 0x8F, for example, gives foreground 15 and background 0, hence ESC [0;1;5;37;40m.
std::string AnsiAttribute(uint8_t attr) {
  int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
  std::string s = "\033[0";
  if (fg & 8) s += ";1";
  if (attr & 0x80) s += ";5";
  s += ";3" + std::to_string(DosToAnsiColour(fg & 7));
  s += ";4" + std::to_string(DosToAnsiColour(bg));
  return s + "m";
}

// ---- TerminalConsole -------------------------------------------------------------

TerminalConsole::TerminalConsole() {
  // Returning early leaves ok_ false, so the destructor does not leave a raw mode that this object
  // never entered.
  if (!Terminal::IsTerminal() || Terminal::IsRaw()) return;
  if (std::strcmp(std::setlocale(LC_CTYPE, nullptr), "C") == 0) std::setlocale(LC_CTYPE, "");
  utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  const struct termios* normal = NormalTerminalMode();
  bool erase_is_ctrl_h = normal && normal->c_cc[VERASE] == 0x08;
  // Output processing stays: "\n" keeps meaning a new line for the console's
  // other output.
  if (!Terminal::EnterRaw(true)) return;
  input_ = std::make_unique<TerminalInput>(STDIN_FILENO, KeyDecoder(utf8_, erase_is_ctrl_h), false);
  ok_ = true;
}

TerminalConsole::~TerminalConsole() {
  if (ok_) Terminal::LeaveRaw();
}

KeyCode TerminalConsole::ReadKey() {
  InputEvent ev;
  for (;;) {
    if (!input_->Wait(ev, -1)) continue;
    if (ev.kind == InputEvent::Kind::Key) return ev.key;  // clicks and pastes mean nothing here
  }
}

void TerminalConsole::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t w = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    // A write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<size_t>(w));
  }
}

int TerminalConsole::Columns() const {
  struct winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// ---- ScriptConsole ---------------------------------------------------------------

KeyCode ScriptConsole::ReadKey() {
  if (keys_.empty()) {
    // Code that keeps asking after its script has run out gets Esc 1000 times and is then aborted,
    // so a test cannot loop for ever.
    if (++starved_ > 1000) std::abort();
    return kKeyEsc;
  }
  KeyCode k = keys_.front();
  keys_.pop_front();
  return k;
}

// ---- The console line editor -----------------------------------------------------

EditResult EditConsoleLine(ConsoleIo& io, std::string_view prompt, std::string text, const LineEditOptions& options,
                           uint8_t field_attr) {
  auto shown = [&](std::string_view cp437) { return io.Utf8() ? Cp437ToUtf8(cp437) : std::string(cp437); };
  // At least two columns beyond the prompt keep room at 1 or more. With 80 columns and a prompt of
  // 10, room is 69.
  const int columns = std::max(io.Columns(), static_cast<int>(prompt.size()) + 2);
  // The last column stays free so that the terminal never wraps the line.
  const size_t room = static_cast<size_t>(columns - 1) - prompt.size();
  LineEditor ed(std::move(text), options);
  io.Write("\0337");  // remember where the cursor was
  for (;;) {
    size_t first = ed.ScrollFor(room);
    std::string part = ed.text().substr(std::min(first, ed.text().size()), room);
    // The padding paints the whole field and overwrites what a longer text left there.
    part.resize(room, ' ');
    std::string out = "\r" + AnsiAttribute(0x07) + shown(prompt) + AnsiAttribute(field_attr) + shown(part) +
                      AnsiAttribute(0x07) + "\033[0m\r";
    size_t col = prompt.size() + (ed.cursor() - first);
    // Skipped for 0, because terminals take a count of 0 as 1 and would move the cursor.
    if (col > 0) out += "\033[" + std::to_string(col) + "C";
    io.Write(out);
    KeyCode k = io.ReadKey();
    LineEditor::Outcome o = ed.HandleKey(k);
    if (o == LineEditor::Outcome::Done) {
      // Attributes are reset before the erase, which on many terminals fills with the current
      // background.
      io.Write("\r\033[0m\033[2K\0338");
      return EditResult{ed.text(), k};
    }
    if (o == LineEditor::Outcome::Refused) io.Write("\a");
  }
}

}  // namespace kelp
