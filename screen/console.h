// Editing on a plain console, without taking the whole terminal: the
// archiver's title editor works on the current line of the console and
// leaves the lines above it as they are.
//
// ConsoleIo is what such an editor needs: keys (as key words) and a way to
// write bytes.  TerminalConsole puts the terminal into raw mode through its
// owner (terminal.h: restored at its end, at exit and on a terminating
// signal) and reads keys through the same TerminalInput as the full-screen
// backend;
// ScriptConsole takes scripted keys and collects the output, for tests.
//
// A full-screen dialog in the middle of a console program (the archiver's
// header form) opens a CursesBackend for its time: that backend uses the
// terminal's alternate screen, so when it is destroyed the console shows
// again exactly as it was, and the console continues below its last line.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "screen/input.h"
#include "screen/terminal.h"
#include "screen/lineedit.h"

namespace kelp {

class ConsoleIo {
 public:
  virtual ~ConsoleIo() = default;
  virtual KeyCode ReadKey() = 0;
  virtual void Write(std::string_view bytes) = 0;
  virtual int Columns() const = 0;
  virtual bool Utf8() const = 0;
};

class TerminalConsole : public ConsoleIo {
 public:
  // ok() is false when standard input is not a terminal.
  TerminalConsole();
  ~TerminalConsole() override;
  bool ok() const { return ok_; }

  KeyCode ReadKey() override;
  void Write(std::string_view bytes) override;
  int Columns() const override;
  bool Utf8() const override { return utf8_; }

 private:
  bool ok_ = false;
  bool utf8_ = true;
  std::unique_ptr<TerminalInput> input_;
};

class ScriptConsole : public ConsoleIo {
 public:
  explicit ScriptConsole(int columns = 80) : columns_(columns) {}
  ScriptConsole& Keys(std::initializer_list<KeyCode> keys) {
    keys_.insert(keys_.end(), keys);
    return *this;
  }
  ScriptConsole& Type(std::string_view text) {
    for (char c : text) keys_.push_back(CharKey(static_cast<uint8_t>(c)));
    return *this;
  }
  KeyCode ReadKey() override;
  void Write(std::string_view bytes) override { output_ += bytes; }
  int Columns() const override { return columns_; }
  bool Utf8() const override { return true; }
  const std::string& output() const { return output_; }
  int starved() const { return starved_; }

 private:
  std::deque<KeyCode> keys_;
  std::string output_;
  int columns_;
  int starved_ = 0;
};

// The escape sequence that selects a DOS attribute on an ANSI terminal.
std::string AnsiAttribute(uint8_t attr);

// Writes `prompt` at column 1 of the cursor's line in attribute 7, edits
// `text` right behind it to the end of the line in `field_attr` (scrolling
// when the text is longer than the room), and when the edit ends blanks the
// line and puts the cursor back where it was.  Nothing but this one line is
// touched.
EditResult EditConsoleLine(ConsoleIo& io, std::string_view prompt, std::string text, const LineEditOptions& options,
                           uint8_t field_attr = 0x70);

}  // namespace kelp
