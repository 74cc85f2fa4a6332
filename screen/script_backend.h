// The scripted backend for tests: keys, typed text and mouse clicks go in,
// the grid that was last shown comes out.  Steps of the script run in order
// as the program reads input; a step can be a check (a function) that runs
// when the program asks for the next event at that point, so a test can look
// at a dialog while it is open.
//
//   ScriptBackend term;
//   Screen screen(term);
//   term.Keys({kKeyDown});
//   term.Then([&] { EXPECT_EQ(...screen.RowText(8)...); });
//   term.Keys({kKeyEnter});
//   int choice = menu.Run(screen, ...);
//
// Keys up to the next check count as typed ahead: KeyPressed sees them and
// FlushKeys drops them; a look without waiting never runs a check.  A timed
// wait that finds no key counts its time as slept (slept_ms), so idle timers
// can be tested; a second timed wait in a row at the same check runs it (the
// user acts after a while), so an idle hook runs once at each check.
// Like a real terminal, the backend shows each grid through a display buffer
// (display.h) on a terminal of its size: TerminalText() is what the user
// would see (the 24-row view, the size message), and while the size message
// shows, scripted keys, clicks and pastes are held back (dropped); clicks
// are mapped from terminal rows to grid rows.
// When the script has run out, every read answers Esc and counts as starved
// (a test can assert starved() == 0); after 1000 such reads it throws, so a
// screen that ignores Esc cannot hang a test.  Timed waits after the end
// count too (without answering Esc).
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "screen/backend.h"
#include "screen/display.h"

namespace kelp {

class ScriptBackend : public Backend {
 public:
  explicit ScriptBackend(int rows = 25, int cols = kScreenCols, bool colour = true);

  // ---- The script ---------------------------------------------------------------------
  ScriptBackend& Keys(std::initializer_list<KeyCode> keys);
  ScriptBackend& Key(KeyCode key);
  // Each byte of the CP437 text as the key that types it.
  ScriptBackend& Type(std::string_view text);
  ScriptBackend& Click(int row, int col, int button = 1);
  // A notch of the mouse wheel at row, col (up: away from the user).
  ScriptBackend& Wheel(int row, int col, bool up);
  // A paste of CP437 text (what the decoder makes of a bracketed paste).
  ScriptBackend& Paste(std::string_view text);
  ScriptBackend& Then(std::function<void()> step);
  // Terminal bytes through the real key decoder (as a terminal would send them).
  ScriptBackend& Bytes(std::string_view bytes);
  // A resize of the terminal to rows x cols.
  ScriptBackend& ResizeTo(int rows, int cols);
  bool ScriptDone() const { return steps_.empty(); }
  int starved() const { return starved_; }

  // ---- What was shown -------------------------------------------------------------
  const Grid& Shown() const { return shown_; }
  // What the terminal shows: one line of UTF-8 text per terminal row.
  std::string TerminalText() const;
  const DisplayBuffer& display() const { return display_; }
  // Keys, clicks and pastes dropped while the size message showed.
  int held_back() const { return held_back_; }
  int presents() const { return presents_; }
  // Keep every grid that differs from the one before (for animations).
  void RecordFrames(bool on) { record_ = on; }
  const std::vector<Grid>& Frames() const { return frames_; }
  int bells() const { return bells_; }
  int slept_ms() const { return slept_ms_; }
  int suspends() const { return suspends_; }
  // What was written on the normal screen while suspended (WriteNormal).
  const std::string& normal_text() const { return normal_text_; }

  // ---- Backend ----------------------------------------------------------------------
  void Present(const Grid& grid) override;
  bool WaitEvent(InputEvent& ev, int timeout_ms) override;
  void Bell() override { ++bells_; }
  void Sleep(int ms) override { slept_ms_ += ms; }
  int TerminalRows() const override { return rows_; }
  int TerminalCols() const override { return cols_; }
  bool HasColour() const override { return colour_; }
  void Suspend() override { ++suspends_; }
  void Resume() override {}
  void WriteNormal(const std::string& text) override { normal_text_ += text; }
  void WriteControl(const std::string& bytes) override { control_text_ += bytes; }
  // What was sent with WriteControl.
  const std::string& control_text() const { return control_text_; }

 private:
  struct Step {
    InputEvent event;
    std::function<void()> check;
    int resize_rows = 0, resize_cols = 0;
  };
  std::deque<Step> steps_;
  int rows_, cols_;
  bool colour_;
  Grid shown_{25};
  bool have_shown_ = false;
  int presents_ = 0;
  bool record_ = false;
  std::vector<Grid> frames_;
  int bells_ = 0, slept_ms_ = 0, starved_ = 0, suspends_ = 0;
  bool waited_at_check_ = false;
  int held_back_ = 0;
  DisplayBuffer display_;
  std::vector<std::vector<std::string>> terminal_;  // the terminal's cells (UTF-8)
  std::string normal_text_;
  std::string control_text_;
};

}  // namespace kelp
