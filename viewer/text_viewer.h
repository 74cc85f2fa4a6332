// The text viewer: one text file of any size on the whole screen, scrolled
// vertically and horizontally, searched, shown in hexadecimal or stripped
// of non-text characters, printed, replayed through the ANSI console, or
// scrolled by itself.  ViewFile is the whole operation the programs call.
//
// Keys: F1 help; Up, Down, PgUp, PgDn, Home, End; Left, Right (1 column),
// Ctrl+Left, Ctrl+Right (8); F find (any case), C find (the case typed), N
// find next; H hex, S strip, P print mode (toggles); Ctrl+P print the file;
// T the ANSI show; A auto-scroll (0..9 its pace); the mouse wheel scrolls by
// three lines; Esc leaves.  A terminal that changes its size, or a screen
// switched to another number of rows, gets the viewer laid out anew.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "viewer/line_reader.h"
#include "viewer/scroll_window.h"

namespace kelp {

class PrinterDevice;

// The viewer's five attributes.
struct ViewerColours {
  uint8_t text = 0x1F;       // the text area
  uint8_t frame = 0x1F;      // the frame
  uint8_t title = 0x1E;      // the title in the frame
  uint8_t status = 0x70;     // the status line
  uint8_t highlight = 0x7E;  // the status line's marked parts
};

// The five from a colour set: body, frame, title, labels, highlight.
ViewerColours ViewerColoursFrom(const Palette& palette);

struct ViewOptions {
  std::string title;            // blank: the file name (in upper case)
  std::optional<ViewerColours> colours;  // none: from the screen's palette
  bool marker = false;          // messages are preceded by "> "
  bool frame = true;            // a framed window (else a title bar)
  PrinterDevice* printer = nullptr;  // nullptr: ThePrinter()
  int printer_port = 0;         // 1..3: set the device on LPTn; 0: its current port
  KeyWait key_wait;             // empty: the screen's ReadKey
};

class TextViewer : public ScrollWindow {
 public:
  TextViewer(Screen& screen, const ViewOptions& options);
  ~TextViewer() override;

  // Builds the window and opens the file (shows "Reading ..." meanwhile).
  // false: the file could not be opened or there was no memory; the
  // message was shown and waited for.
  bool Open(const std::string& file_name);

  std::string GetLine(int64_t n) override;
  std::string GetFullLine(int64_t n) override;
  void ShowStatus() override;
  void ShowHelp() override;
  std::string PromptValue(std::string_view prompt) override;
  void ShowMessage(std::string_view text, bool wait) override;
  void AnsiShow() override;
  void SetKeyWait(KeyWait wait) override { ScrollWindow::SetKeyWait(std::move(wait)); }
  void GotoLine(int64_t n);

  // True when one of the first 20 lines holds ESC "[".
  bool LooksLikeAnsi();

  LineReader& reader() { return reader_; }
  int ansi_delay_ms = 50;
  int status_row = 25, status_col = 1;

 protected:
  int64_t FindLineAfter(int64_t line) override;
  void BeforeKey() override;
  bool OtherKey(KeyCode key) override;
  void Relayout() override;

 private:
  void Layout();
  void DrawFrameAndTitle();
  // The line with bell characters removed and tabs expanded, in hex or
  // strip form when those are on.
  std::string Transform(const std::string& raw) const;
  int64_t FastFind(int64_t line);

  ViewOptions options_;
  ViewerColours colours_;
  LineReader reader_;
  // Resizes reach the viewer as kKeyResize (the caller's filter still runs).
  Screen::KeyFilter outer_filter_;
  std::string title_;
  int laid_out_rows_ = 0, laid_out_cols_ = 0;
};

// Shows the file until Esc (the screen is restored afterwards).
void ViewFile(Screen& screen, const std::string& file_name, const ViewOptions& options = {});

// Expands tabs: a tab becomes one space and as many more as bring the next
// character to a column of 8k + 1 (columns counted from 1).
std::string ExpandTabs(std::string_view text);
// The hex form of a line for a screen of `screen_width` columns: the line
// cut or padded to that width, then for every 16 characters the characters,
// a vertical line (B3 hex), their codes as upper-case hex digits and
// another vertical line; at most 255 characters.
std::string HexForm(std::string_view text, int screen_width);
// Only 09, 0A, 0D hex and 20..7E hex stay.
std::string StripForm(std::string_view text);

}  // namespace kelp
