/*
 * Keeps the grid of cells that widgets draw into and turns backend events into a queue of keys.
 * Writes change only the grid; Flush hands it to the backend, and a read does so before it waits.
 * Fetch takes events from the backend, passes them through the filter and queues what is left.
 * WaitForInput repeats that and runs the idle hook, and ReadKey takes from the front of the queue.
 * The filter and the idle hook share in_hook_, which keeps reads made inside one from starting
 * either again.
 */
#include "screen/screen.h"

#include <algorithm>

#include "common/exec.h"

namespace kelp {

int VisibleLength(std::string_view text) {
  return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) { return c != '~' && c != '^'; }));
}

std::string StripMarks(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '~' && c != '^') out += c;
  return out;
}

Screen::Screen(Backend& backend, int rows) : backend_(&backend), grid_(rows) {}

int Screen::TallRows() const {
  int t = backend_->TerminalRows();
  if (t >= 50) return 50;
  if (t >= 43) return 43;
  return 0;
}

bool Screen::SetTallMode(bool on) {
  if (!on) {
    grid_.Resize(25);
    return true;
  }
  int t = TallRows();
  // A terminal of fewer than 43 rows leaves the grid at the size it had.
  if (t == 0) return false;
  grid_.Resize(t);
  return true;
}

void Screen::Put(int row, int col, std::string_view text, uint8_t attr) {
  for (char c : text) grid_.Set(row, col++, Cell{static_cast<uint8_t>(c), attr});
}

void Screen::PutChar(int row, int col, uint8_t ch, uint8_t attr) { grid_.Set(row, col, Cell{ch, attr}); }

void Screen::PutMarked(int row, int col, std::string_view text, uint8_t attr, uint8_t highlight) {
  bool on = false;
  for (char c : text) {
    if (c == '~') {
      on = !on;
      continue;
    }
    grid_.Set(row, col++, Cell{static_cast<uint8_t>(c), on ? highlight : attr});
  }
}

void Screen::PutHot(int row, int col, std::string_view text, uint8_t attr, uint8_t hot) {
  // The mark holds for the next shown character only, and a doubled mark counts as one: "^^AB"
  // draws A hot and B plain.
  bool next_hot = false;
  for (char c : text) {
    if (c == '^') {
      next_hot = true;
      continue;
    }
    grid_.Set(row, col++, Cell{static_cast<uint8_t>(c), next_hot ? hot : attr});
    next_hot = false;
  }
}

void Screen::Fill(int top, int left, int height, int width, uint8_t ch, uint8_t attr) {
  for (int r = top; r < top + height; ++r)
    for (int c = left; c < left + width; ++c) grid_.Set(r, c, Cell{ch, attr});
}

void Screen::FillAttr(int top, int left, int height, int width, uint8_t attr) {
  for (int r = top; r < top + height; ++r)
    for (int c = left; c < left + width; ++c) grid_.SetAttr(r, c, attr);
}

uint8_t Screen::CharAt(int row, int col) const { return grid_.Inside(row, col) ? grid_.At(row, col).ch : 0; }
uint8_t Screen::AttrAt(int row, int col) const { return grid_.Inside(row, col) ? grid_.At(row, col).attr : 0; }

std::string Screen::TextAt(int row, int col, int width) const {
  std::string out;
  for (int c = col; c < col + width; ++c)
    if (grid_.Inside(row, c)) out += static_cast<char>(grid_.At(row, c).ch);
  return out;
}

void Screen::GotoXY(int row, int col) {
  grid_.cursor_row = std::clamp(row, 1, Rows());
  grid_.cursor_col = std::clamp(col, 1, Cols());
}

SavedRect Screen::Save(int top, int left, int height, int width) const {
  SavedRect s{top, left, height, width, {}};
  // A negative height or width must become 0 before the conversion to size_t, which would turn it
  // into a huge reserve.
  s.cells.reserve(static_cast<size_t>(std::max(0, height)) * std::max(0, width));
  // Positions off the grid are saved as default cells, so there is one entry per position and
  // Restore can walk them with a single index.
  for (int r = top; r < top + height; ++r)
    for (int c = left; c < left + width; ++c) s.cells.push_back(grid_.Inside(r, c) ? grid_.At(r, c) : Cell{});
  return s;
}

void Screen::Restore(const SavedRect& s) {
  size_t i = 0;
  for (int r = s.top; r < s.top + s.height; ++r)
    for (int c = s.left; c < s.left + s.width; ++c) grid_.Set(r, c, s.cells[i++]);
}

namespace {

// Sets a flag for the time of a call, also when the call throws.
class FlagScope {
 public:
  explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  // Clears the flag instead of restoring an earlier value, so scopes on one flag must not nest;
  // both users test in_hook_ first.
  ~FlagScope() { flag_ = false; }

 private:
  bool& flag_;
};

}  // namespace

Screen::KeyFilter Screen::SetKeyFilter(KeyFilter filter) {
  std::swap(filter_, filter);
  return filter;
}

Screen::IdleHook Screen::SetIdleHook(int idle_ms, IdleHook hook) {
  std::swap(idle_, hook);
  idle_ms_ = idle_ ? idle_ms : 0;
  // Keeps the two in step: a hook that is set has a positive time, so WaitForInput needs to test
  // only idle_.
  if (idle_ms_ <= 0) idle_ = nullptr;
  return hook;
}

// True means an event was queued or, when dropping, taken. After a swallowed event the wait starts
// again with the full timeout_ms, so a call can last longer than that.
bool Screen::Fetch(int timeout_ms, bool dropping) {
  InputEvent ev;
  while (backend_->WaitEvent(ev, timeout_ms)) {
    if (ev.kind == InputEvent::Kind::Key && ev.key == kKeyNoCp437) {
      if (!dropping) Bell();  // a character the text cannot hold
      continue;
    }
    if (ev.kind == InputEvent::Kind::Resize) {
      ev.key = kKeyResize;
      backend_->Present(grid_);
    } else if (dropping) {
      return true;  // a key to be dropped: no filter acts on it
    }
    if (filter_ && !in_hook_) {
      // The filter sees the click or the paste as ReadKey's caller would;
      // afterwards the caller's last ones are back.
      const bool paste = ev.kind == InputEvent::Kind::Paste;
      MouseClick mouse = last_mouse_;
      std::string earlier_paste;
      if (ev.kind == InputEvent::Kind::Mouse) last_mouse_ = ev.mouse;
      if (paste) {
        earlier_paste = std::move(last_paste_);
        last_paste_ = ev.text;
      }
      KeyCode key;
      {
        FlagScope busy(in_hook_);
        key = filter_(ev.key);
      }
      last_mouse_ = mouse;
      if (paste) last_paste_ = std::move(earlier_paste);
      if (key == kKeyNone) continue;
      // Another key than the event's is a plain key.
      if (key != ev.key || ev.kind == InputEvent::Kind::Resize) ev.kind = InputEvent::Kind::Key;
      // A click that the filter turned into another key is now of kind Key, so ReadKey will not
      // touch last_mouse_ for it.
      ev.key = key;
    } else if (ev.kind == InputEvent::Kind::Resize) {
      continue;
    }
    queue_.push_back(std::move(ev));
    return true;
  }
  return false;
}

void Screen::WaitForInput() {
  while (queue_.empty()) {
    if (!idle_ || in_hook_) {
      Fetch(-1);
      continue;
    }
    if (Fetch(idle_ms_)) return;
    FlagScope busy(in_hook_);
    // A key pushed by the hook ends the loop; otherwise the idle time starts anew. The flush after
    // it shows what the hook drew.
    idle_();
    Flush();
  }
}

KeyCode Screen::ReadKey() {
  Flush();
  WaitForInput();
  InputEvent ev = std::move(queue_.front());
  queue_.pop_front();
  // Set only when the event is taken, so clicks still queued, or seen through PeekKey, leave
  // LastMouse alone.
  if (ev.kind == InputEvent::Kind::Mouse) last_mouse_ = ev.mouse;
  if (ev.kind == InputEvent::Kind::Paste) last_paste_ = std::move(ev.text);
  return ev.key;
}

bool Screen::KeyPressed() {
  if (!queue_.empty()) return true;
  Flush();
  return Fetch(0);
}

bool Screen::WaitForKey(int timeout_ms) {
  if (!queue_.empty()) return true;
  Flush();
  // A negative time becomes 0, since passing it on would wait without limit, as WaitForInput does
  // with -1.
  return Fetch(timeout_ms < 0 ? 0 : timeout_ms);
}

KeyCode Screen::PeekKey() {
  Flush();
  WaitForInput();
  return queue_.front().key;
}

void Screen::FlushKeys() {
  // The clear is repeated after each fetch because a resize may still pass the filter and queue a
  // key.
  queue_.clear();
  while (Fetch(0, true)) queue_.clear();
}

void Screen::PushKey(KeyCode key) {
  InputEvent ev;
  ev.key = key;
  queue_.push_back(ev);
}

void Screen::Flush() { backend_->Present(grid_); }

void Screen::Delay(int ms) {
  Flush();
  backend_->Sleep(ms);
}

void Screen::Bell() { backend_->Bell(); }

void Screen::SendControl(const std::string& bytes) {
  Flush();
  backend_->WriteControl(bytes);
}

void Screen::Resume() {
  backend_->Resume();
  backend_->Present(grid_);
}

ShellHooksGuard::ShellHooksGuard(Screen& screen, std::string banner) {
  // Both hooks hold a reference to the screen, which must outlive them. Suspend comes before the
  // banner, so that the text lands on the normal screen.
  SetShellHooks(
      [&screen, banner = std::move(banner)] {
        screen.Suspend();
        if (!banner.empty()) screen.backend().WriteNormal("\r\n" + banner + "\r\n");
      },
      [&screen] { screen.Resume(); });
}

ShellHooksGuard::~ShellHooksGuard() { SetShellHooks(nullptr, nullptr); }

void Screen::TwoToneBeep() {
  // sound_on governs this beep only; Bell rings whatever its value.
  if (sound_on) backend_->Bell();
}

}  // namespace kelp
