/*
 * Plays a prepared list of steps as terminal input and keeps what the program shows in return. The
 * script methods append to steps_; WaitEvent takes from its front and runs the checks it meets on
 * the way. Present stores the grid and also sends it through the display buffer into terminal_,
 * whose cells TerminalText joins into lines.
 */
#include "screen/script_backend.h"

#include <stdexcept>

#include "common/cp437.h"

namespace kelp {

namespace {

// A terminal of text cells, for TerminalText.
class TextWriter : public DisplayWriter {
 public:
  // Holds only a reference, so Present can make a new writer each time while the cells live on in
  // terminal_.
  explicit TextWriter(std::vector<std::vector<std::string>>& cells) : cells_(cells) {}
  void Clear() override {
    for (auto& row : cells_)
      for (auto& c : row) c.assign(1, ' ');
  }
  void PutCell(int row, int col, const Cell& cell, bool) override {
    std::string u;
    AppendUtf8(u, Cp437ToUnicode(cell.ch));
    Set(row, col, u);
  }
  void PutText(int row, int col, std::string_view text) override {
    for (char c : text) Set(row, col++, std::string(1, c));
  }
  void SetCursor(int, int, CursorShape) override {}
  void Flush() override {}

 private:
  // Rows and columns count from 0 here, and positions outside the terminal are dropped.
  void Set(int row, int col, std::string s) {
    if (row >= 0 && row < static_cast<int>(cells_.size()) && col >= 0 && col < static_cast<int>(cells_[row].size()))
      cells_[row][col] = std::move(s);
  }
  std::vector<std::vector<std::string>>& cells_;
};

}  // namespace

ScriptBackend::ScriptBackend(int rows, int cols, bool colour) : rows_(rows), cols_(cols), colour_(colour) {
  display_.SetTerminalSize(rows, cols);
  terminal_.assign(static_cast<size_t>(rows), std::vector<std::string>(static_cast<size_t>(cols), " "));
}

std::string ScriptBackend::TerminalText() const {
  std::string out;
  for (const auto& row : terminal_) {
    for (const std::string& c : row) out += c;
    out += '\n';
  }
  return out;
}

ScriptBackend& ScriptBackend::Keys(std::initializer_list<KeyCode> keys) {
  for (KeyCode k : keys) Key(k);
  return *this;
}

ScriptBackend& ScriptBackend::Key(KeyCode key) {
  Step s;
  s.event.key = key;
  steps_.push_back(std::move(s));
  return *this;
}

ScriptBackend& ScriptBackend::Type(std::string_view text) {
  for (char c : text) Key(CharKey(static_cast<uint8_t>(c)));
  return *this;
}

ScriptBackend& ScriptBackend::Click(int row, int col, int button) {
  Step s;
  s.event.kind = InputEvent::Kind::Mouse;
  s.event.mouse = {row, col, button};
  s.event.key = button == 3 ? kKeyMouseRight : kKeyMouseLeft;
  steps_.push_back(std::move(s));
  return *this;
}

ScriptBackend& ScriptBackend::Wheel(int row, int col, bool up) {
  Step s;
  s.event.kind = InputEvent::Kind::Mouse;
  s.event.mouse = {row, col, 4};
  s.event.key = up ? kKeyWheelUp : kKeyWheelDown;
  steps_.push_back(std::move(s));
  return *this;
}

ScriptBackend& ScriptBackend::Paste(std::string_view text) {
  Step s;
  s.event.kind = InputEvent::Kind::Paste;
  s.event.key = kKeyPaste;
  s.event.text = std::string(text);
  steps_.push_back(std::move(s));
  return *this;
}

ScriptBackend& ScriptBackend::Then(std::function<void()> step) {
  Step s;
  s.check = std::move(step);
  steps_.push_back(std::move(s));
  return *this;
}

ScriptBackend& ScriptBackend::Bytes(std::string_view bytes) {
  // The decoder lives for one call, so an escape sequence must be given whole; its halves in two
  // calls are not joined.
  KeyDecoder decoder;
  decoder.Feed(std::string(bytes));
  InputEvent ev;
  while (decoder.Next(ev, true)) {
    Step s;
    s.event = ev;
    steps_.push_back(std::move(s));
  }
  return *this;
}

ScriptBackend& ScriptBackend::ResizeTo(int rows, int cols) {
  Step s;
  s.event.kind = InputEvent::Kind::Resize;
  s.resize_rows = rows;
  s.resize_cols = cols;
  steps_.push_back(std::move(s));
  return *this;
}

void ScriptBackend::Present(const Grid& grid) {
  ++presents_;
  if (record_ && (frames_.empty() || !(frames_.back() == grid))) frames_.push_back(grid);
  shown_ = grid;
  have_shown_ = true;
  TextWriter out(terminal_);
  display_.Present(grid, out);
}

bool ScriptBackend::WaitEvent(InputEvent& ev, int timeout_ms) {
  // Keys before the next check count as typed ahead; a look without waiting
  // stops at a check.
  if (timeout_ms >= 0 && !steps_.empty() && steps_.front().check && (timeout_ms == 0 || !waited_at_check_)) {
    slept_ms_ += timeout_ms;  // the wait passes without a key
    // With an idle time of 5000 at a check, the first wait adds 5000 to slept_ms_ and returns
    // false; the second finds the flag set and runs the check. A look with time 0 leaves the flag
    // as it is.
    if (timeout_ms > 0) waited_at_check_ = true;
    return false;
  }
  waited_at_check_ = false;
  while (!steps_.empty() && steps_.front().check) {
    // Moved out and popped before it is called, so a check that itself reads input or adds steps
    // does not find itself at the front again.
    auto check = std::move(steps_.front().check);
    steps_.pop_front();
    check();
  }
  if (steps_.empty()) {
    if (timeout_ms >= 0) {
      slept_ms_ += timeout_ms;
      // Looks with time 0 are not counted, so polling after the end of the script does not throw.
      if (timeout_ms > 0 && ++starved_ > 1000)
        throw std::runtime_error("ScriptBackend: the screen keeps waiting after the script ended");
      return false;
    }
    if (++starved_ > 1000) throw std::runtime_error("ScriptBackend: the screen keeps reading after the script ended");
    ev = InputEvent{};
    ev.key = kKeyEsc;
    return true;
  }
  Step s = std::move(steps_.front());
  steps_.pop_front();
  if (s.event.kind == InputEvent::Kind::Resize) {
    // Handled before the TooSmall test, so that a resize can end the size message. The cells start
    // blank at the new size and fill with the next Present.
    rows_ = s.resize_rows;
    cols_ = s.resize_cols;
    display_.SetTerminalSize(rows_, cols_);
    terminal_.assign(static_cast<size_t>(rows_), std::vector<std::string>(static_cast<size_t>(cols_), " "));
  } else if (display_.TooSmall()) {
    ++held_back_;  // typed while the size message showed: held back
    // Starting over applies the rules for checks and for the end of the script to the step that
    // follows.
    return WaitEvent(ev, timeout_ms);
  } else if (s.event.kind == InputEvent::Kind::Mouse) {
    // Mapped when the click is delivered, not when it is scripted, because the view shown at that
    // moment decides which grid row it hits.
    s.event.mouse.row = display_.GridRow(s.event.mouse.row);
  }
  ev = s.event;
  return true;
}

}  // namespace kelp
