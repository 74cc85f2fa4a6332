// The archiver's console: line-oriented output on standard output, single
// keys read without echo from the terminal (raw mode, restored on every way
// out, signals included), the Esc check of the keyboard buffer, and the
// one-line editor of the title and header prompts.
//
// When standard input is not a terminal every prompt reads it instead: the
// answer to a key prompt is the first character of the next input line (an
// empty line is the default), an edited line is the next input line (an
// empty line keeps the value shown, a line holding Esc or the end of the
// input is Esc), so that a script can answer one line a question.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "screen/input.h"
#include "screen/keys.h"

namespace kelp {

// ReadKey answers a BIOS key word of screen/keys.h (a character is its
// CharKey word: scan code and code page 437 byte), or this at the end of the
// input or after an interrupt.
inline constexpr int kKeyEndOfInput = -1;

// Which characters a line editor takes and how it turns them.
struct LineFilter {
  std::function<bool(uint8_t)> accept;  // empty: 32..126 and 128..255
  bool upper = false;                   // letters a..z become upper case
};

class Console {
 public:
  Console(int in_fd = 0, int out_fd = 1);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Standard input is a terminal (keys are read in raw mode).
  bool KeysFromTerminal() const { return in_tty_; }
  // Both input and output are a terminal: lines are edited in place.
  bool EditsInPlace() const { return in_tty_ && out_tty_; }
  // Standard output is a terminal.
  bool OutputIsTerminal() const { return out_tty_; }

  // A name or title (code page 437 bytes) as the terminal shows it: control
  // characters become "?", the others go through the code page table (to
  // ASCII stand-ins where the locale is not UTF-8).
  std::string Shown(std::string_view cp437) const;
  bool Utf8() const { return utf8_; }

  void Print(std::string_view text);
  void Line(std::string_view text = {});

  // One key, without echo.
  int ReadKey();
  // The key prompt: question, choice text (" (Y/N) ["), the default letter,
  // "]" and two backspaces; keys outside `allowed` are ignored, Enter is the
  // default, the accepted letter is echoed over the default.  At the end of
  // the input the default is taken; after an interrupt `on_interrupt`
  // (0: "Q" when allowed, else the default).
  char KeyPrompt(std::string_view question, std::string_view choice, char def,
                 std::string_view allowed, char on_interrupt = 0);
  // True when Esc is waiting in the terminal's input (every waiting byte is
  // read), or the program was interrupted.  Piped input is never read here:
  // its bytes belong to the prompts.
  bool EscWaiting();
  // A line of piped input; false at its end.
  bool ReadInputLine(std::string& line);

  // Edits `value` behind `prompt` on the current line (in place on a
  // terminal, else one input line).  At most `max_len` characters.  Answers
  // true for Enter, false for Esc (value unchanged).  On a terminal the row
  // is blanked afterwards and the cursor left at its start.
  bool EditLine(std::string_view prompt, std::string& value, size_t max_len,
                const LineFilter& filter);

  // SIGINT, SIGTERM or SIGHUP arrived.
  bool Interrupted() const;

  // Restores the terminal (also done by the destructor and on signals).
  void RestoreTerminal();

  // The header dialog: a framed window of three fields over the console,
  // which comes back unchanged when it closes (a terminal); one input line
  // per field otherwise.  Answers false for Esc.
  struct FormLine {
    std::string prompt;
    std::string* value;
    size_t width;
    LineFilter filter;
  };
  bool EditForm(std::string_view title, const std::vector<FormLine>& fields, size_t max_len);

 private:
  int ReadByte(int timeout_ms);  // -1: none within the time (or end of input)
  int ReadTerminalKey();
  int ReadPipedKey();
  void EnterRawMode();
  bool EditInPlace(std::string_view prompt, std::string& value, size_t max_len,
                   const LineFilter& filter);
  bool EditPiped(std::string_view prompt, std::string& value, size_t max_len,
                 const LineFilter& filter);

  int in_fd_;
  int out_fd_;
  bool in_tty_ = false;
  bool out_tty_ = false;
  bool utf8_ = true;  // the locale's characters are UTF-8
  bool raw_ = false;
  bool saved_ = false;  // the terminal's own mode is in the saved state
  std::string pending_;  // bytes read ahead
  bool input_ended_ = false;
  KeyDecoder decoder_;   // the terminal's keys
};

}  // namespace kelp
