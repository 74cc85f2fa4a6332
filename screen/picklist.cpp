/*
 * Runs a scrolling list whose items stay with the caller: count_ and line_ are asked anew as
 * needed, so the list may change while Run is going. Items are numbered from 1. Run loops over
 * drawing, reading a key, offering it to on_key_ and then moving current_ and top_line_ freely,
 * relying on Clamp to bring both back into range. Typed characters collect in search_, which
 * Search looks up.
 */
#include "screen/picklist.h"

#include <algorithm>

namespace kelp {

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = UpperChar(static_cast<uint8_t>(c));
  return s;
}

}  // namespace

PickList::PickList(Screen& screen, int top, int left, int visible, int width, CountFn count, LineFn line,
                   const PaletteChoice& palette)
    : screen_(&screen), top_(top), left_(left), visible_(std::max(1, visible)), width_(width),
      count_(std::move(count)), line_(std::move(line)), palette_(palette) {}

void PickList::SetLayout(int top, int left, int visible, int width) {
  top_ = top;
  left_ = left;
  visible_ = std::max(1, visible);
  width_ = width;
  Clamp();
}

void PickList::SetCurrent(int n) {
  int count = count_();
  current_ = (n < 1 || n > count) ? 1 : n;
  top_line_ = std::max(1, current_ - (visible_ - 1));
  Clamp();
}

void PickList::Clamp() {
  int count = count_();
  if (count <= 0) {
    current_ = top_line_ = 1;
    return;
  }
  current_ = std::clamp(current_, 1, count);
  if (current_ < top_line_) top_line_ = current_;
  if (current_ >= top_line_ + visible_) top_line_ = current_ - visible_ + 1;
  // Keeps the last page full: 30 items in 10 rows allow a top line of at most 21.
  top_line_ = std::clamp(top_line_, 1, std::max(1, count - visible_ + 1));
  if (current_ < top_line_) top_line_ = current_;
}

void PickList::Draw() {
  Clamp();
  int count = count_();
  const Palette& p = screen_->PaletteFor(palette_);
  for (int i = 0; i < visible_; ++i) {
    int item = top_line_ + i;
    std::string text = item <= count ? line_(item) : std::string();
    text.resize(static_cast<size_t>(std::max(0, width_)), ' ');
    screen_->Put(top_ + i, left_, text, item == current_ && item <= count ? p.bar : p.body);
  }
}

bool PickList::Search(const std::string& text, int from) {
  int count = count_();
  std::string want = Upper(text);
  for (int k = 0; k < count; ++k) {
    // Starts at from itself and wraps: with 5 items and from 4 the order is 4, 5, 1, 2, 3. An
    // empty list skips the loop, so there is no division by zero.
    int item = (from - 1 + k) % count + 1;
    if (Upper(line_(item)).find(want) != std::string::npos) {
      current_ = item;
      Clamp();
      return true;
    }
  }
  return false;
}

KeyCode PickList::Run() {
  screen_->SetCursorShape(CursorShape::Hidden);
  for (;;) {
    Draw();
    KeyCode key = screen_->ReadKey();
    if (on_key_) {
      PickAction a = on_key_(key, *this);
      if (a == PickAction::End) return key;
      if (a == PickAction::Handled) {
        search_.clear();
        continue;
      }
    }
    int count = count_();
    bool searching = false;
    switch (key) {
      case kKeyUp: case kKeyWheelUp: if (current_ > 1) --current_; break;
      case kKeyDown: case kKeyWheelDown: if (current_ < count) ++current_; break;
      case kKeyPgUp:
        current_ = std::max(1, current_ - visible_);
        top_line_ = std::max(1, top_line_ - visible_);
        break;
      case kKeyPgDn:
        current_ = std::min(count, current_ + visible_);
        // May run past the end, and current_ becomes 0 in an empty list; Clamp below corrects both
        // before the next drawing.
        top_line_ += visible_;
        break;
      case kKeyHome: case kKeyCtrlPgUp: current_ = 1; break;
      case kKeyEnd: case kKeyCtrlPgDn: current_ = count; break;
      case kKeyEsc: return key;
      case kKeyEnter:
        if (count > 0) return key;
        break;
      case kKeyMouseLeft: {
        MouseClick m = screen_->LastMouse();
        if (m.row >= top_ && m.row < top_ + visible_ && m.col >= left_ && m.col < left_ + width_) {
          int item = top_line_ + (m.row - top_);
          if (item <= count) {
            // A first click selects, and a click on the item already selected counts as Enter.
            if (item == current_) return kKeyEnter;
            current_ = item;
          }
        }
        break;
      }
      case kKeyBackspace:
        if (!search_.empty()) {
          search_.pop_back();
          searching = true;
          if (!search_.empty()) Search(search_, current_);
        }
        break;
      default:
        if (IsCharKey(key) && KeyChar(key) != ' ') {
          std::string next = search_ + static_cast<char>(KeyChar(key));
          // Searching from the current item keeps the bar there while it still matches. A
          // character that finds nothing is not added.
          if (Search(next, current_)) search_ = next;
          else screen_->Bell();
          searching = true;
        }
        break;
    }
    if (!searching) search_.clear();
    Clamp();
  }
}

}  // namespace kelp
