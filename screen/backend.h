// What the screen needs of a terminal, in two sides:
// - the display side shows a grid (its cells, cursor and blink mode), rings
//   the bell and knows the terminal's size and colours;
// - the input side delivers input events (keys, clicks, pastes, resizes).
// A Backend is both, and also waits, and hands the terminal to a shell and
// back.  CursesBackend (the real terminal, curses_backend.h) builds its
// display side on DisplayBuffer (display.h, which an ANSI writer can share)
// and its input side on TerminalInput (terminal.h); ScriptBackend (scripted
// keys in, the shown grid out, for tests; script_backend.h) implements both
// in memory.
#pragma once

#include <string>

#include "screen/grid.h"
#include "screen/input.h"

namespace kelp {

class DisplaySide {
 public:
  virtual ~DisplaySide() = default;
  // Makes the terminal show `grid` (its cells, cursor and blink mode).
  virtual void Present(const Grid& grid) = 0;
  virtual void Bell() = 0;
  // The terminal's size (for the 43/50-line mode) and whether it shows colours.
  virtual int TerminalRows() const = 0;
  virtual int TerminalCols() const = 0;
  virtual bool HasColour() const = 0;
};

class InputSide {
 public:
  virtual ~InputSide() = default;
  // Waits up to timeout_ms (-1: for ever, 0: just look) for one event.
  virtual bool WaitEvent(InputEvent& ev, int timeout_ms) = 0;
};

class Backend : public DisplaySide, public InputSide {
 public:
  virtual void Sleep(int ms) = 0;
  // Hands the terminal back in its normal mode (for a shell) and takes it
  // again; Resume shows the last grid anew.
  virtual void Suspend() {}
  virtual void Resume() {}
  // Writes text (UTF-8) on the normal screen while suspended (a banner
  // before a shell).
  virtual void WriteNormal(const std::string& text) { (void)text; }
  // Sends a control sequence that changes nothing on the screen (a
  // clipboard copy) to the terminal as it stands; a terminal that does not
  // know it ignores it.
  virtual void WriteControl(const std::string& bytes) { (void)bytes; }
};

}  // namespace kelp
