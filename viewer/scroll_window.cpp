/*
 * Shows a window of numbered lines on the screen grid and turns keys into scrolling, searching and
 * printing. HandleKeys is the main loop: it reads a key, runs the matching operation and returns a
 * key it has no use for to its caller. The operations change first_line or first_column and then
 * redraw, and all drawing goes through DrawRow, which also feeds the printer while print_mode is
 * on. A redraw can therefore print, so print_mode has to be off before a job is ended. Printer
 * failures are collected in the device and reported by EndPrintJob.
 */
#include "viewer/scroll_window.h"

#include <algorithm>
#include <stdexcept>

#include "viewer/printer.h"

namespace kelp {

// Entry n - 1 is help line n. The count 19 is repeated in HelpList's line_count and in its GetLine
// range check, so all of them must change together.
const char* const kViewerHelp[19] = {
    " F          Find text",
    " C          Find (Case sensitive)",
    " H          Show HEX Characters",
    " S          Strip WORDSTAR (toggle)",
    " N          Find next",
    " P          Print text (toggle)",
    " T          ANSI Screen (toggle)",
    " A          Auto-Scroll",
    " 0..9       Adjust scroll speed",
    "PgUp/PgDn   Page up and down",
    "Home        Top of file",
    "End         Bottom of file",
    "Up arrow    Move up",
    "Down arrow  Move down",
    "Right arrow Scroll right",
    "Left arrow  Scroll Left",
    "Ctrl-Right  Scroll 8 chars right",
    "Ctrl-Left   Scroll 8 chars left",
    "Ctrl[P]     Print file",
};

ScrollWindow::ScrollWindow(Screen& screen, PrinterDevice* printer) : screen_(&screen), printer_(printer) {}

void ScrollWindow::SetArea(int l, int t, int r, int b) {
  left = l;
  top = t;
  right = r;
  bottom = b;
  // Both edges belong to the area, so rows 1..25 give 25. The minimum of 1 holds even when the
  // edges cross.
  height = std::max(1, bottom - top + 1);
  width = std::max(1, right - left + 1);
}

void ScrollWindow::DrawRow(int r) {
  std::string text = GetFullLine(first_line + r - 1);
  std::string shown;
  // A line that ends left of first_column stays blank; substr would throw for a start beyond the
  // end of the text.
  if (static_cast<size_t>(first_column) <= text.size())
    shown = text.substr(static_cast<size_t>(first_column) - 1, static_cast<size_t>(width));
  // The screen shows a line up to its 255th column.
  size_t visible_end = static_cast<size_t>(std::max(0, kMaxLineColumns - first_column + 1));
  // With first_column 200, 56 columns remain (200..255); the padding below then blanks the rest of
  // the row, erasing what stood there before.
  if (shown.size() > visible_end) shown.resize(visible_end);
  shown.resize(static_cast<size_t>(width), ' ');
  int row = top + r - 1;
  screen_->Put(row, left, shown, colour);
  screen_->GotoXY(row, left);
  // The whole line is printed, not the visible part. With print_from_row at 1, the bottom row
  // drawn by ScrollDown is printed, but the top row drawn by ScrollUp is not.
  if (print_mode && r > print_from_row && printer_) printer_->WriteLine(text);
}

void ScrollWindow::DrawAll() {
  for (int r = 1; r <= height; ++r) DrawRow(r);
}

void ScrollWindow::ScrollDown() {
  if (first_line + height - 1 >= line_count) return;
  ++first_line;
  if (height > 1) {
    Grid& g = screen_->grid();
    // Copies from the top down so that each row is read before it is overwritten. Moving cells
    // instead of calling DrawAll also keeps lines already printed from being printed again.
    for (int r = top; r < bottom; ++r)
      for (int c = left; c <= right; ++c) g.Set(r, c, g.At(r + 1, c));
  }
  DrawRow(height);
}

void ScrollWindow::ScrollUp() {
  if (first_line <= 1) return;
  --first_line;
  if (height > 1) {
    Grid& g = screen_->grid();
    for (int r = bottom; r > top; --r)
      for (int c = left; c <= right; ++c) g.Set(r, c, g.At(r - 1, c));
  }
  DrawRow(1);
}

void ScrollWindow::PageDown() {
  // Pages only while a full page follows. With height 25 and 100 lines, first_line 50 moves to 75,
  // while 51 goes to ShowEnd, which sets 76.
  if (first_line + 2 * height <= line_count) {
    first_line += height;
    DrawAll();
  } else {
    ShowEnd();
  }
}

void ScrollWindow::PageUp() {
  if (height < first_line) first_line -= height;
  else first_line = 1;
  DrawAll();
}

void ScrollWindow::ShowEnd() {
  first_line = line_count >= height ? line_count - height + 1 : 1;
  DrawAll();
}

void ScrollWindow::Top() {
  first_line = 1;
  first_column = 1;
  DrawAll();
}

void ScrollWindow::ScrollLeft(int k) {
  int was = first_column;
  first_column = std::max(1, first_column - k);
  if (first_column != was) DrawAll();
}

void ScrollWindow::ScrollRight(int k) {
  int was = first_column;
  first_column = std::max(1, std::min(first_column + k, kMaxLineColumns - width));
  if (first_column != was) DrawAll();
}

KeyCode ScrollWindow::WaitKey(bool resize) {
  for (;;) {
    KeyCode key = key_wait_ ? key_wait_() : screen_->ReadKey();
    if (key != kKeyResize || resize) return key;
    Relayout();
  }
}

KeyCode ScrollWindow::WaitMessage(std::string_view text) {
  ShowMessage(text, true);
  return WaitKey();
}

void ScrollWindow::EndPrintJob() {
  if (!printer_) return;
  printer_->FormFeed();
  printer_->EndJob();
  if (printer_->IoError() != 0) {
    std::string text = printer_->ErrorText();
    printer_->ClearError();
    // Must precede the message: a resize during the wait runs Relayout, whose redraw would
    // otherwise print again.
    print_mode = false;
    WaitMessage(text + " .. any Key");
  }
}

// Without case_sensitive only the line is converted, so search_text must already be in upper case;
// HandleKeys sees to that when the text is entered.
bool ScrollWindow::LineMatches(const std::string& line) const {
  if (case_sensitive) return line.find(search_text) != std::string::npos;
  std::string upper = line;
  for (char& c : upper) c = UpperChar(static_cast<uint8_t>(c));
  return upper.find(search_text) != std::string::npos;
}

// The given line itself is not tested, so repeated searches move on from the last hit. There is no
// wrap to the top.
int64_t ScrollWindow::FindLineAfter(int64_t line) {
  for (int64_t n = line + 1; n <= line_count; ++n)
    if (LineMatches(GetLine(n))) return n;
  return 0;
}

void ScrollWindow::FindNext() {
  if (search_text.empty()) return;
  ShowMessage("Searching forward for \"" + search_text + "\"", false);
  screen_->Flush();
  int64_t hit = FindLineAfter(first_line);
  if (hit > 0) {
    // A hit near the end can leave rows below the last line, so GetLine must accept numbers above
    // line_count.
    first_line = hit;
    DrawAll();
  } else {
    WaitMessage("\"" + search_text + "\" Not Found.  Press any key");
  }
}

void ScrollWindow::PrintAll() {
  if (!printer_) return;
  printer_->ClearError();
  printer_->SendSetupCode();
  ShowMessage("Printing file ..", false);
  screen_->Flush();
  for (int64_t n = 1; n <= line_count; ++n) {
    printer_->WriteLine(GetFullLine(n));
    // The device only records a failed send, so the loop has to ask after each line; EndPrintJob
    // then tells the user.
    if (printer_->IoError() != 0) break;  // nothing more reaches the paper
    // Esc stops a long printout.
    if ((n & 255) == 0 && screen_->KeyPressed() && screen_->PeekKey() == kKeyEsc) {
      screen_->ReadKey();
      break;
    }
  }
  EndPrintJob();
  Top();
}

int& AutoScrollDelayMs() {
  static int delay = 750;
  return delay;
}

void ScrollWindow::AutoScroll() {
  // A reference, so a new pace outlasts this call and applies to every window.
  int& delay = AutoScrollDelayMs();
  while (first_line + height - 1 < line_count) {
    if (screen_->KeyPressed()) {
      KeyCode key = screen_->ReadKey();
      if (key == kKeyResize) {
        Relayout();
        continue;
      }
      uint8_t c = KeyChar(key);
      if (c < '0' || c > '9') break;
      // 0 gives 150 ms, 4 gives the initial 750 ms and 9 gives 1500 ms.
      delay = (c - '0' + 1) * 150;
    } else {
      ScrollDown();
      ShowStatus();
      screen_->WaitForKey(delay);
    }
  }
}

KeyCode ScrollWindow::HandleKeys() {
  for (;;) {
    // A printer that failed while print mode was on: say so once, stop printing.
    if (print_mode && printer_ && printer_->IoError() != 0) {
      print_mode = false;
      EndPrintJob();
    }
    BeforeKey();
    ShowStatus();
    // Asks for resize keys too, so OtherKey gets to see them; one it does not handle goes on
    // through the table below.
    KeyCode key = WaitKey(true);
    if (OtherKey(key)) continue;
    uint8_t ch = KeyChar(key);
    // Control characters become 0 and so match none of the letter commands.
    char letter = ch >= 0x20 ? UpperChar(ch) : 0;
    if (key == kKeyF1) ShowHelp();
    else if (key == kKeyUp) ScrollUp();
    else if (key == kKeyDown) ScrollDown();
    else if (key == kKeyPgUp) PageUp();
    else if (key == kKeyPgDn) PageDown();
    else if (key == kKeyHome) Top();
    else if (key == kKeyEnd) ShowEnd();
    else if (key == kKeyLeft) ScrollLeft(1);
    else if (key == kKeyRight) ScrollRight(1);
    else if (key == kKeyCtrlLeft) ScrollLeft(8);
    else if (key == kKeyCtrlRight) ScrollRight(8);
    else if (key == kKeyCtrlP) PrintAll();
    else if (letter == 'F' || letter == 'C') {
      std::string answer = PromptValue("Search for:");
      if (answer.size() > 80) answer.resize(80);
      case_sensitive = letter == 'C';
      if (!case_sensitive)
        for (char& c : answer) c = UpperChar(static_cast<uint8_t>(c));
      // An empty answer clears the search, and FindNext then returns at once.
      search_text = answer;
      FindNext();
    } else if (letter == 'N') {
      FindNext();
    } else if (letter == 'H') {
      hex_mode = !hex_mode;
      DrawAll();
    } else if (letter == 'S') {
      strip_mode = !strip_mode;
      DrawAll();
    } else if (letter == 'P') {
      if (print_mode) {
        print_mode = false;
        EndPrintJob();
      } else if (printer_) {
        print_mode = true;
        // An old error has to go before the redraw below prints, or the next pass of the loop
        // would end the new job.
        printer_->ClearError();
        printer_->SendSetupCode();
      }
      print_from_row = 1;
      DrawAll();
    } else if (letter == 'T') {
      AnsiShow();
      Top();
    } else if (letter == 'A') {
      AutoScroll();
    } else {
      // Esc closes the open print job before it is returned; other unknown keys return with print
      // mode still on.
      if (print_mode && key == kKeyEsc) {
        print_mode = false;
        EndPrintJob();
      }
      return key;
    }
  }
}

// Numbers outside 1..19 give an empty line, which DrawRow needs when the area is taller than the
// list.
std::string HelpList::GetLine(int64_t n) { return n >= 1 && n <= 19 ? kViewerHelp[n - 1] : ""; }

void HelpList::AnsiShow() { throw std::logic_error("HelpList::AnsiShow"); }

}  // namespace kelp
