// The screen: the cell grid that every screen of the programs writes to,
// the backend that shows it, and the keyboard buffer.
//
// Writing: Put writes text as it stands; PutMarked switches between two
// attributes at every "~" (the marks are not shown); PutHot draws the letter
// after a "^" in the hot attribute (the "^" is not shown).  All writes are
// clipped to the grid.  Rows and columns are 1-based.
//
// Showing: the grid reaches the terminal on Flush, which every read of a key
// and every Delay does first, so a screen simply writes and then asks for
// input.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "screen/backend.h"
#include "screen/grid.h"
#include "screen/keys.h"
#include "screen/palette.h"

namespace kelp {

// A saved rectangle of cells, put back with Screen::Restore.
struct SavedRect {
  int top = 0, left = 0, height = 0, width = 0;
  std::vector<Cell> cells;
};

// Length of a screen text without its "~" and "^" marks.
int VisibleLength(std::string_view text);
// The text without its marks.
std::string StripMarks(std::string_view text);

class Screen {
 public:
  explicit Screen(Backend& backend, int rows = 25);

  Backend& backend() { return *backend_; }
  Grid& grid() { return grid_; }
  const Grid& grid() const { return grid_; }
  int Rows() const { return grid_.Rows(); }
  int Cols() const { return grid_.Cols(); }

  // ---- Rows: 25, or the 43/50-line mode -------------------------------------
  // 50 when the terminal has at least 50 rows, else 43 when it has at least
  // 43, else 0 (no tall mode).
  int TallRows() const;
  // Switches to 25 rows or to the tall mode (false when there is none).
  bool SetTallMode(bool on);
  bool TallMode() const { return grid_.Rows() > 25; }
  // A terminal without colours is a monochrome display.
  bool IsMonochrome() const { return !backend_->HasColour(); }
  // The terminal's size now (after a resize: the new one).
  int TerminalRows() const { return backend_->TerminalRows(); }
  int TerminalCols() const { return backend_->TerminalCols(); }

  // ---- Colours ---------------------------------------------------------------------
  // The active colour set: every widget draws in it unless its caller hands
  // it another one (PaletteChoice, palette.h).
  const Palette& palette() const { return palette_; }
  void SetPalette(const Palette& palette) { palette_ = palette; }
  const Palette& PaletteFor(const PaletteChoice& choice) const { return choice ? *choice : palette_; }

  // ---- Writing -------------------------------------------------------------------
  void Put(int row, int col, std::string_view text, uint8_t attr);
  void PutChar(int row, int col, uint8_t ch, uint8_t attr);
  void PutMarked(int row, int col, std::string_view text, uint8_t attr, uint8_t highlight);
  void PutHot(int row, int col, std::string_view text, uint8_t attr, uint8_t hot);
  void Fill(int top, int left, int height, int width, uint8_t ch, uint8_t attr);
  void FillAttr(int top, int left, int height, int width, uint8_t attr);
  void Clear(uint8_t attr = 0x07) { Fill(1, 1, Rows(), Cols(), ' ', attr); }
  uint8_t CharAt(int row, int col) const;
  uint8_t AttrAt(int row, int col) const;
  // The row as UTF-8 (for tests), optionally only columns [col, col+width).
  std::string RowText(int row) const { return grid_.RowText(row); }
  std::string TextAt(int row, int col, int width) const;  // CP437 bytes

  // ---- Cursor and blink ------------------------------------------------------------
  void GotoXY(int row, int col);
  int CursorRow() const { return grid_.cursor_row; }
  int CursorCol() const { return grid_.cursor_col; }
  void SetCursorShape(CursorShape shape) { grid_.cursor_shape = shape; }
  CursorShape GetCursorShape() const { return grid_.cursor_shape; }
  // Attribute bit 7: blink (true, the start-up state) or bright background.
  void SetBlink(bool on) { grid_.blink = on; }
  bool Blink() const { return grid_.blink; }

  // ---- Saving ------------------------------------------------------------------------
  SavedRect Save(int top, int left, int height, int width) const;
  SavedRect SaveAll() const { return Save(1, 1, Rows(), Cols()); }
  void Restore(const SavedRect& saved);

  // ---- Input --------------------------------------------------------------------------
  // Waits for a key (mouse clicks come as kKeyMouseLeft/kKeyMouseRight, the
  // wheel as kKeyWheelUp/kKeyWheelDown, a paste as kKeyPaste).
  KeyCode ReadKey();
  // True when a key is waiting; does not wait.
  bool KeyPressed();
  // Waits up to timeout_ms for a key (without taking it); true when one is
  // waiting.  For idle timers: the blanker waits this way.
  bool WaitForKey(int timeout_ms);
  // The next key without taking it (waits like ReadKey).
  KeyCode PeekKey();
  // Empties the keyboard buffer (keys already typed are dropped).
  void FlushKeys();
  // Puts a key at the end of the buffer, as if typed.
  void PushKey(KeyCode key);
  // ---- Seams for the programs' own key handling ----------------------------------------
  // The key filter sees every event as it arrives from the terminal, before
  // it is queued, whichever call reads (ReadKey, PeekKey, KeyPressed,
  // WaitForKey; FlushKeys drops keys unseen and hands on resizes only):
  // keys, clicks (LastMouse is set), pastes
  // (LastPaste is set) and kKeyResize after the terminal changed its size
  // (the grid has already been shown anew).  It answers the key to queue:
  // the same, another one, or kKeyNone to swallow it.  Without a filter,
  // kKeyResize is swallowed.  Keys put in with PushKey do not pass it.
  // Global keys, an idle blanker's wake-up and a new layout after a resize
  // live here, once, instead of in every modal loop.
  using KeyFilter = std::function<KeyCode(KeyCode key)>;
  // Installs the filter (empty: none) and answers the one before.
  KeyFilter SetKeyFilter(KeyFilter filter);
  // The idle hook runs while ReadKey or PeekKey waits, each time idle_ms
  // passed without input (timed waits, WaitForKey, do not run it).  It may
  // draw, wait for keys itself (a blanker), or push a key.  idle_ms <= 0 or
  // an empty hook: none.  Answers the hook before.
  using IdleHook = std::function<void()>;
  IdleHook SetIdleHook(int idle_ms, IdleHook hook);
  int IdleMs() const { return idle_ms_; }
  // While the filter or the idle hook runs, reads inside it (a dialog it
  // opens) use neither of them.

  // Where the last mouse click or wheel notch that ReadKey returned happened.
  MouseClick LastMouse() const { return last_mouse_; }
  // The text of the last kKeyPaste that ReadKey returned (CP437, line ends
  // "\n"; see input.h).
  const std::string& LastPaste() const { return last_paste_; }

  // ---- Output, time, sound -------------------------------------------------------------
  void Flush();
  void Delay(int ms);
  void Bell();
  // Shows the grid, then sends a control sequence that changes nothing on
  // the screen (Backend::WriteControl).
  void SendControl(const std::string& bytes);
  // The two-tone beep before a dialog (one bell here, when sound is on).
  void TwoToneBeep();
  bool sound_on = true;

  // ---- Leaving the screen for another program ------------------------------------------
  // Suspend gives the terminal back in its normal mode (the normal screen,
  // not the full-screen one); Resume takes it again and shows the grid anew.
  void Suspend() { backend_->Suspend(); }
  void Resume();

 private:
  // dropping: FlushKeys takes the events only to drop them (the filter sees
  // resizes only).
  bool Fetch(int timeout_ms, bool dropping = false);
  void WaitForInput();

  Backend* backend_;
  Palette palette_;
  KeyFilter filter_;
  IdleHook idle_;
  int idle_ms_ = 0;
  bool in_hook_ = false;
  Grid grid_;
  std::deque<InputEvent> queue_;
  MouseClick last_mouse_;
  std::string last_paste_;
};

// While it lives, programs run through common/exec.h (the DOS shell) find
// the terminal in its normal mode: the screen is suspended before the child
// starts and resumed, redrawn, after it ends.  A banner ("Type "EXIT" to
// Return To Reader") is written on the normal screen, on a line of its own,
// right before the child starts, so the user sees it above the shell.
// Installs a key filter or an idle hook for its lifetime and puts the one
// before back at its end.
class KeyFilterGuard {
 public:
  KeyFilterGuard(Screen& screen, Screen::KeyFilter filter)
      : screen_(screen), old_(screen.SetKeyFilter(std::move(filter))) {}
  ~KeyFilterGuard() { screen_.SetKeyFilter(std::move(old_)); }
  KeyFilterGuard(const KeyFilterGuard&) = delete;
  KeyFilterGuard& operator=(const KeyFilterGuard&) = delete;

 private:
  Screen& screen_;
  Screen::KeyFilter old_;
};

class IdleHookGuard {
 public:
  IdleHookGuard(Screen& screen, int idle_ms, Screen::IdleHook hook)
      : screen_(screen), old_ms_(screen.IdleMs()), old_(screen.SetIdleHook(idle_ms, std::move(hook))) {}
  ~IdleHookGuard() { screen_.SetIdleHook(old_ms_, std::move(old_)); }
  IdleHookGuard(const IdleHookGuard&) = delete;
  IdleHookGuard& operator=(const IdleHookGuard&) = delete;

 private:
  Screen& screen_;
  int old_ms_;
  Screen::IdleHook old_;
};

class ShellHooksGuard {
 public:
  explicit ShellHooksGuard(Screen& screen, std::string banner = {});
  ~ShellHooksGuard();
  ShellHooksGuard(const ShellHooksGuard&) = delete;
  ShellHooksGuard& operator=(const ShellHooksGuard&) = delete;
};

}  // namespace kelp
