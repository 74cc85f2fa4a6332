/*
 * Interprets a byte stream with ANSI escape sequences and draws it into a rectangle of the screen.
 * Write feeds each byte through a three-state machine: plain bytes go to Put, while a completed
 * sequence goes to Execute, which moves the cursor, erases cells or changes colours. The parser
 * state and parameters live in the object, so a sequence may be split across two Write calls. Row
 * and column count from 1 inside the rectangle and are turned into screen positions at the moment
 * of drawing.
 */
#include "screen/ansi_console.h"

#include <algorithm>

namespace kelp {

namespace {

constexpr uint8_t kEsc = 0x1B;
// Longest parameter text taken; a longer sequence is broken and dropped.
constexpr size_t kMaxParams = 64;

// ANSI colour numbers 0..7 as DOS colours (red is 1 in ANSI, 4 in DOS).
constexpr int kAnsiToDos[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

AnsiConsole::AnsiConsole(Screen& screen, int top, int left, int bottom, int right, uint8_t attr)
    : screen_(&screen), top_(top), left_(left), bottom_(std::max(top, bottom)), right_(std::max(left, right)) {
  // Splits a DOS attribute into its parts: 0x1F gives foreground 7, bright, background 1, no
  // blink.
  fg_ = attr & 7;
  bright_ = attr & 8;
  bg_ = (attr >> 4) & 7;
  blink_ = attr & 0x80;
}

uint8_t AnsiConsole::Attr() const {
  // Reverse swaps the colours but brightness stays with the foreground, as the background has
  // three bits: bright 7 on 1 is 0x1F and becomes 0x79.
  int f = reverse_ ? bg_ : fg_;
  int b = reverse_ ? fg_ : bg_;
  bool bright = bright_;
  if (conceal_) {
    f = b;
    // A bright letter on the same base colour would still be readable, so brightness goes too.
    bright = false;
  }
  return static_cast<uint8_t>((blink_ ? 0x80 : 0) | (b << 4) | f | (bright ? 8 : 0));
}

void AnsiConsole::PlaceCursor() { screen_->GotoXY(top_ + row_ - 1, left_ + col_ - 1); }

void AnsiConsole::WriteLine(std::string_view text) {
  Write(text);
  Write("\r\n");
}

void AnsiConsole::Clear() {
  screen_->Fill(top_, left_, Height(), Width(), ' ', Attr());
  row_ = col_ = 1;
  wrap_pending_ = false;
}

void AnsiConsole::Write(std::string_view text) {
  for (char ch : text) {
    uint8_t c = static_cast<uint8_t>(ch);
    switch (state_) {
      case State::Text:
        // With ansi_ off, an ESC is handed to Put like other bytes and no sequence can start.
        if (c == kEsc && ansi_) {
          state_ = State::Escape;
          continue;
        }
        Put(c);
        break;
      case State::Escape:
        if (c == '[') {
          state_ = State::Csi;
          // Left-over parameters from the previous sequence would otherwise join this one.
          params_.clear();
          overlong_ = false;
        } else {
          // Not a sequence of this driver: the ESC shows nothing.
          state_ = State::Text;
          if (c == kEsc) state_ = State::Escape;
          else Put(c);
        }
        break;
      case State::Csi:
        if ((c >= '0' && c <= '9') || c == ';' || c == '?' || c == '=' || c == '>' || c == ' ') {
          // An overlong sequence is read to its end and dropped.
          if (params_.size() < kMaxParams) params_ += static_cast<char>(c);
          else overlong_ = true;
        } else if (c >= 0x40 && c <= 0x7E) {
          state_ = State::Text;
          if (!overlong_) Execute(static_cast<char>(c));
        } else if (c == kEsc) {
          state_ = State::Escape;  // a broken sequence, a new one starts
        } else {
          // A byte no sequence holds: the sequence is dropped, the byte shown.
          state_ = State::Text;
          Put(c);
        }
        break;
    }
  }
  // The screen's cursor is moved once per call, after all bytes, not for each character.
  PlaceCursor();
}

// Acts on CR, LF, backspace, bell and tab, and draws other bytes. Filling the last column does not
// wrap at once but sets wrap_pending_, and the next drawn byte or tab does the wrap. In a window
// 80 wide, 80 characters followed by CR LF therefore advance one line, not two.
void AnsiConsole::Put(uint8_t c) {
  switch (c) {
    case '\r':
      col_ = 1;
      wrap_pending_ = false;
      return;
    case '\n':
      // Moves down without touching the column; returning to column 1 is the CR's job.
      wrap_pending_ = false;
      LineFeed();
      return;
    case 0x08:
      wrap_pending_ = false;
      if (col_ > 1) --col_;
      return;
    case 0x07:
      screen_->Bell();
      return;
    case '\t': {
      if (wrap_pending_) {
        wrap_pending_ = false;
        col_ = 1;
        LineFeed();
      }
      // Tab stops are at columns 1, 9, 17 and so on: columns 1 to 8 go to 9, and 9 goes to 17.
      // Past the last stop the cursor halts at the right edge.
      int next = ((col_ - 1) / 8 + 1) * 8 + 1;
      col_ = std::min(next, Width());
      return;
    }
    default:
      break;
  }
  if (wrap_pending_) {
    wrap_pending_ = false;
    col_ = 1;
    LineFeed();
  }
  screen_->PutChar(top_ + row_ - 1, left_ + col_ - 1, c, Attr());
  if (col_ < Width()) ++col_;
  else wrap_pending_ = true;
}

void AnsiConsole::LineFeed() {
  if (row_ < Height()) ++row_;
  else ScrollUp();
}

void AnsiConsole::ScrollUp() {
  // Rows are copied from the top down, so each one is read before it is overwritten. A source cell
  // outside the grid is skipped, which covers a window reaching over the screen's edge.
  Grid& g = screen_->grid();
  for (int r = top_; r < bottom_; ++r)
    for (int c = left_; c <= right_; ++c)
      if (g.Inside(r + 1, c)) g.Set(r, c, g.At(r + 1, c));
  screen_->Fill(bottom_, left_, 1, Width(), ' ', Attr());
}

void AnsiConsole::EraseCells(int row, int from, int to) {
  // Both ends are included, so 3 to 5 clears three cells; a reversed range clears nothing.
  if (from > to) return;
  screen_->Fill(top_ + row - 1, left_ + from - 1, 1, to - from + 1, ' ', Attr());
}

// Finds the i-th field between semicolons, counting from 0. For "5;;7" the fields give 5, the
// fallback and 7. A written 0 is returned as 0, not as the fallback, and characters other than
// digits are passed over.
int AnsiConsole::Param(size_t i, int fallback) const {
  size_t start = 0;
  for (size_t k = 0; k < i; ++k) {
    start = params_.find(';', start);
    if (start == std::string::npos) return fallback;
    ++start;
  }
  size_t end = params_.find(';', start);
  if (end == std::string::npos) end = params_.size();
  int value = 0;
  bool any = false;
  for (size_t k = start; k < end; ++k) {
    char c = params_[k];
    if (c < '0' || c > '9') continue;
    any = true;
    // Capped at each digit, so a long run of digits cannot overflow the int.
    value = std::min(value * 10 + (c - '0'), 9999);
  }
  return any ? value : fallback;
}

void AnsiConsole::Execute(char final) {
  // Private forms ("ESC [ ? 7 h", "ESC [ = 3 h") set modes this console
  // does not have.
  if (!params_.empty() && (params_[0] == '?' || params_[0] == '=' || params_[0] == '>')) return;
  // Moves treat a missing count and a 0 alike: both move by one.
  const int n = std::max(1, Param(0, 1));
  switch (final) {
    case 'm':
      Sgr();
      // Returns without clearing wrap_pending_, so a colour change after a full line does not
      // cancel the wrap that is due.
      return;
    case 'H':
    case 'f':
      // Positions outside the window land on its edge: "99;99" goes to the bottom right corner,
      // and 0 counts as 1.
      row_ = std::clamp(Param(0, 1), 1, Height());
      col_ = std::clamp(Param(1, 1), 1, Width());
      break;
    case 'A': row_ = std::max(1, row_ - n); break;
    case 'B': row_ = std::min(Height(), row_ + n); break;
    case 'C': col_ = std::min(Width(), col_ + n); break;
    case 'D': col_ = std::max(1, col_ - n); break;
    case 's':
      saved_row_ = row_;
      saved_col_ = col_;
      break;
    case 'u':
      row_ = saved_row_;
      col_ = saved_col_;
      break;
    case 'J':
      switch (Param(0, 0)) {
        case 0:
          EraseCells(row_, col_, Width());
          for (int r = row_ + 1; r <= Height(); ++r) EraseCells(r, 1, Width());
          break;
        case 1:
          for (int r = 1; r < row_; ++r) EraseCells(r, 1, Width());
          EraseCells(row_, 1, col_);
          break;
        case 2:
          // Unlike the two partial erasures, this also sends the cursor to row 1, column 1.
          Clear();
          break;
        default: break;
      }
      break;
    case 'K':
      switch (Param(0, 0)) {
        case 0: EraseCells(row_, col_, Width()); break;
        case 1: EraseCells(row_, 1, col_); break;
        case 2: EraseCells(row_, 1, Width()); break;
        default: break;
      }
      break;
    default:
      return;  // unknown: nothing
  }
  // After a move or an erasure the next character is drawn at the cursor, with no wrap before it.
  wrap_pending_ = false;
}

void AnsiConsole::Sgr() {
  // One more field than semicolons, so empty parameters still give one field, which reads as 0 and
  // resets. "0;1;33;44" resets, sets bright, foreground 6 and background 1, which Attr combines to
  // 0x1E. Unlisted numbers change nothing.
  size_t count = static_cast<size_t>(std::count(params_.begin(), params_.end(), ';')) + 1;
  for (size_t i = 0; i < count; ++i) {
    int p = Param(i, 0);
    // Resets to light grey on black, not to the attribute given to the constructor.
    if (p == 0) {
      fg_ = 7;
      bg_ = 0;
      bright_ = blink_ = reverse_ = conceal_ = false;
    } else if (p == 1) {
      bright_ = true;
    } else if (p == 5 || p == 6) {
      blink_ = true;
    } else if (p == 7) {
      reverse_ = true;
    } else if (p == 8) {
      conceal_ = true;
    } else if (p == 22) {
      bright_ = false;
    } else if (p == 25) {
      blink_ = false;
    } else if (p == 27) {
      reverse_ = false;
    } else if (p == 28) {
      conceal_ = false;
    } else if (p >= 30 && p <= 37) {
      fg_ = kAnsiToDos[p - 30];
    } else if (p == 39) {
      fg_ = 7;
    } else if (p >= 40 && p <= 47) {
      bg_ = kAnsiToDos[p - 40];
    } else if (p == 49) {
      bg_ = 0;
    }
  }
}

}  // namespace kelp
