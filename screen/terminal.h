// The one owner of the terminal: its modes and their restoring.
//
// - The normal mode is the one the program found (common/exec records it at
//   start-up, before any full-screen mode; the shell hand-over runs children
//   in it).  Every way out of raw mode goes back to exactly that mode.
// - Raw mode: no echo, no line editing, no signal keys (Ctrl+C is a key);
//   `keep_output` keeps output processing ("\n" starts a new line) for
//   console programs that edit one line in place.
// - The full-screen modes on top of raw mode: mouse reports (clicks and the
//   wheel, SGR form), bracketed paste and modifyOtherKeys (Ctrl+Enter), plus
//   what the display backend hands over (keypad transmit, the alternate
//   screen's leaving string).
// - The resize wake-up: SIGWINCH makes ResizeFd() readable.
// - Restoring: at exit(), on SIGINT, SIGTERM, SIGHUP and SIGQUIT and on the
//   fault signals, everything goes back (full-screen modes off, the
//   alternate screen left, the cursor shown, the normal mode) and the signal
//   then takes its course.  Only signals nobody else handles are taken: a
//   program with handlers of its own (the archiver's clean-up, the error
//   trap) keeps them and calls Restore itself.  SIGTSTP gives the terminal
//   back while the program is stopped and takes it again on SIGCONT (with a
//   resize wake-up, so that the screen is drawn anew).
//
// TerminalInput is the input side of a terminal backend: bytes from the
// terminal through the one KeyDecoder (input.h), with the ESC and paste
// delays, and resize events.
#pragma once

#include <string>

#include "screen/input.h"

namespace kelp {

class Terminal {
 public:
  // Standard input is a terminal (the one whose modes are owned here).
  static bool IsTerminal();
  static bool EnterRaw(bool keep_output = false);
  // Takes the signals nobody handles now (EnterRaw does it too); a library
  // that would install handlers of its own when it starts (curses) then
  // finds these in place.
  static void HoldSignals();
  // Back to the normal mode (full-screen modes off first).
  static void LeaveRaw();
  static bool IsRaw();

  // Full-screen modes; `on` and `off` are the display's own strings (keypad
  // transmit on and off), written after and before the modes of this class;
  // `abandon` is written only when the program ends (a signal, exit) while
  // the modes are still on: leaving the alternate screen, showing the cursor.
  static void EnterScreenModes(const std::string& on = {}, const std::string& off = {},
                               const std::string& abandon = {});
  static void LeaveScreenModes();
  static bool InScreenModes();

  // Readable after the terminal changed its size; TakeResize empties it and
  // answers whether a resize came.
  static int ResizeFd();
  static bool TakeResize();

  // Everything back now (async-signal-safe; also done at exit and on signals).
  static void Restore();

  // The mode strings, for tests.
  static const char* ScreenModesOn();
  static const char* ScreenModesOff();
};

class TerminalInput {
 public:
  // fd: the terminal.  resize_events: SIGWINCH wake-ups come as Resize.
  TerminalInput(int fd, const KeyDecoder& decoder, bool resize_events)
      : fd_(fd), decoder_(decoder), resize_events_(resize_events) {}

  // Waits up to timeout_ms (-1: for ever, 0: just look) for one event.  An
  // unfinished sequence waits the ESC delay (a paste its delay) even when
  // the caller only looks.  When the terminal is gone, every read answers
  // Esc so that screens wind down; after 1000 of them the program ends.
  bool Wait(InputEvent& ev, int timeout_ms);

 private:
  int fd_;
  KeyDecoder decoder_;
  bool resize_events_;
  int eof_reads_ = 0;
};

}  // namespace kelp
