// What the screen needs of a terminal: show a grid, deliver input events,
// ring the bell, wait.  Two backends implement it: CursesBackend (the real
// terminal, curses_backend.h) and ScriptBackend (scripted keys in, the shown
// grid out, for tests; script_backend.h).
#pragma once

#include <string>

#include "screen/grid.h"
#include "screen/input.h"

namespace kelp {

class Backend {
 public:
  virtual ~Backend() = default;

  // Makes the terminal show `grid` (its cells, cursor and blink mode).
  virtual void Present(const Grid& grid) = 0;
  // Waits up to timeout_ms (-1: for ever, 0: just look) for one event.
  virtual bool WaitEvent(InputEvent& ev, int timeout_ms) = 0;
  virtual void Bell() = 0;
  virtual void Sleep(int ms) = 0;
  // The terminal's size (for the 43/50-line mode) and whether it shows colours.
  virtual int TerminalRows() const = 0;
  virtual int TerminalCols() const = 0;
  virtual bool HasColour() const = 0;
  // Hands the terminal back in its normal mode (for a shell) and takes it
  // again; Resume shows the last grid anew.
  virtual void Suspend() {}
  virtual void Resume() {}
  // Writes text (UTF-8) on the normal screen while suspended (a banner
  // before a shell).
  virtual void WriteNormal(const std::string& text) { (void)text; }
};

}  // namespace kelp
