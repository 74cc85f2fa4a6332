// ScrollWindow: a text area on the screen that shows numbered lines from a
// source and scrolls them vertically and horizontally; the base of the text
// viewer and of its help list.
//
// The area is rows top..bottom, columns left..right (1-based).  Row r of the
// area (1-based) shows line first_line + r - 1 from column first_column on.
// While print mode is on, every row after the print-from row that is drawn
// is also written whole to the printer device.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "screen/screen.h"

namespace kelp {

class PrinterDevice;

// Returns one key; the reader installs its key wait with the idle blanker.
using KeyWait = std::function<KeyCode()>;

// Lines are shown up to this column: scrolling right stops when the first
// column is 255 - width.
inline constexpr int kMaxLineColumns = 255;

class ScrollWindow {
 public:
  ScrollWindow(Screen& screen, PrinterDevice* printer);
  virtual ~ScrollWindow() = default;
  ScrollWindow(const ScrollWindow&) = delete;
  ScrollWindow& operator=(const ScrollWindow&) = delete;

  // Sets the text area (and height and width).
  void SetArea(int left, int top, int right, int bottom);

  // ---- The operations of the window and its kinds -------------------------------
  virtual std::string GetLine(int64_t n) = 0;
  // The line as printing and the ANSI show take it: like GetLine, but not
  // cut at 255 characters.
  virtual std::string GetFullLine(int64_t n) { return GetLine(n); }
  virtual void DrawRow(int r);
  virtual void ShowEnd();
  virtual void ShowStatus() {}
  virtual void ShowHelp() {}
  // Handles keys until one that it does not know; returns that key.
  virtual KeyCode HandleKeys();
  virtual std::string PromptValue(std::string_view prompt) { return {}; }
  virtual void ShowMessage(std::string_view text, bool wait) {}
  virtual void FindNext();
  virtual void AnsiShow() {}
  virtual void PrintAll();
  virtual void SetKeyWait(KeyWait wait) { key_wait_ = std::move(wait); }

  // ---- Scrolling ---------------------------------------------------------------------
  void ScrollDown();
  void ScrollUp();
  void PageDown();
  void PageUp();
  void Top();
  void ScrollLeft(int k);
  void ScrollRight(int k);
  void DrawAll();
  // Scrolls down a line at a time until the last line shows at the bottom;
  // a digit typed meanwhile sets the pace ((digit + 1) x 150 ms), any other
  // key stops it.  The pace lasts for the whole run (AutoScrollDelayMs).
  void AutoScroll();

  // ---- State ---------------------------------------------------------------------------
  int left = 1, top = 1, right = 80, bottom = 25;
  int height = 25, width = 80;
  int64_t first_line = 1;
  int64_t line_count = 0;
  int first_column = 1;
  int print_from_row = 1;
  uint8_t colour = 0x07;
  bool hex_mode = false, strip_mode = false, print_mode = false;
  std::string search_text;
  bool case_sensitive = false;

  Screen& screen() { return *screen_; }

 protected:
  // One key from the key wait.  A resize (kKeyResize) is handed on only
  // when `resize` is set; otherwise the window is laid out anew and the wait
  // goes on.
  KeyCode WaitKey(bool resize = false);
  // Lays the window out anew for the screen's size and redraws it.
  virtual void Relayout() { DrawAll(); }
  // Shows a waiting message and waits for a key.
  KeyCode WaitMessage(std::string_view text);
  // Finds the first line after first_line whose GetLine contains the search
  // text, 0 when there is none.  Kinds with a faster way override it.
  virtual int64_t FindLineAfter(int64_t line);
  // Ends a print job: a form feed; a failure is told.
  void EndPrintJob();
  bool LineMatches(const std::string& line) const;
  // Called before each key is read (the viewer looks for a changed file
  // and a changed screen size here).
  virtual void BeforeKey() {}
  // A key the kind handles itself before the table (true: handled).
  virtual bool OtherKey(KeyCode key) { return false; }

  Screen* screen_;
  PrinterDevice* printer_;
  KeyWait key_wait_;
};

// The viewer's help: the 19 lines of its keys.
class HelpList : public ScrollWindow {
 public:
  HelpList(Screen& screen) : ScrollWindow(screen, nullptr) { line_count = 19; }
  std::string GetLine(int64_t n) override;
  // Not meant to be called: a help list has no show.
  void AnsiShow() override;
};

// The auto-scroll pace of the run, in milliseconds (750 at start).
int& AutoScrollDelayMs();

// The help table.
extern const char* const kViewerHelp[19];

}  // namespace kelp
