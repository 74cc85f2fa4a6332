// The real terminal, through ncursesw.
//
// Output: the display buffer (display.h) compares the grid with what the
// terminal already shows and only changed cells are written; it also decides
// the 24-row view of a 25-row grid and the message on a terminal too small
// for the grid (input is held back while it shows).  Characters go through the CP437 table as
// Unicode in a UTF-8 locale; elsewhere line drawing uses the terminal's
// line-drawing set (or ASCII where it has none) and other characters an
// ASCII stand-in.  The 16 DOS colours map onto the 16 ANSI colours (8
// colours plus bold where the terminal has only 8); a terminal without
// colours is monochrome (reverse, bold, blink).  A resize redraws.  The
// alternate screen is used, so the console comes back
// unchanged when the backend ends.
//
// Input: the bytes from the terminal go through KeyDecoder (input.h);
// mouse reporting (X10 and SGR) is switched on for left and right clicks.
//
// The terminal is restored when the backend is destroyed, at exit(), and on
// a terminating signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT, and the fault
// signals while nobody else handles them); the signal then takes its course.
#pragma once

#include <memory>
#include <string>

#include "screen/backend.h"
#include "screen/display.h"

namespace kelp {

class CursesBackend : public Backend {
 public:
  // Fails (returns nullptr, with the reason in *error) when standard input
  // or output is not a terminal or the terminal cannot be set up.
  static std::unique_ptr<CursesBackend> Open(std::string* error = nullptr);
  ~CursesBackend() override;

  void Present(const Grid& grid) override;
  bool WaitEvent(InputEvent& ev, int timeout_ms) override;
  void Bell() override;
  void Sleep(int ms) override;
  int TerminalRows() const override;
  int TerminalCols() const override;
  bool HasColour() const override;
  void Suspend() override;
  void Resume() override;
  void WriteNormal(const std::string& text) override;
  void WriteControl(const std::string& bytes) override;

  bool Utf8() const;
  int Colours() const;  // 16, 8 or 0

  struct Impl;

 private:
  CursesBackend() = default;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelp
