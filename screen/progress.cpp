/*
 * Draws a progress bar into the screen's grid and flushes on each call, so a loop that reads no
 * keys still shows its progress.
 */
#include "screen/progress.h"

#include <algorithm>

namespace kelp {

std::string ProgressScale(int width) {
  if (width <= 0) return {};
  std::string line(static_cast<size_t>(width), '.');
  auto put = [&](int at, const char* text) {  // at: 0-based column
    for (int i = 0; text[i] != 0; ++i)
      if (at + i >= 0 && at + i < width) line[static_cast<size_t>(at + i)] = text[i];
  };
  put(0, "0%");
  // Later labels overwrite earlier ones in a narrow bar. At width 61 "50%" takes offsets 29 to 31
  // and "100%" 57 to 60.
  put(width / 2 - 1, "50%");
  put(width - 4, "100%");
  return line;
}

ProgressBar::ProgressBar(Screen& screen, int row, int col, int width, uint8_t attr, uint8_t scale_attr, bool scale)
    : screen_(&screen), row_(row), col_(col), width_(std::max(0, width)), attr_(attr),
      scale_attr_(scale_attr ? scale_attr : attr), scale_(scale) {}

void ProgressBar::Show(long long done, long long total) {
  if (scale_ && !scale_shown_) {
    screen_->Put(row_ + 1, col_, ProgressScale(width_), scale_attr_);
    scale_shown_ = true;
  }
  long long d = total > 0 ? std::clamp(done, 0LL, total) : 0;
  int filled = total > 0 ? static_cast<int>(d * width_ / total) : 0;
  percent_ = total > 0 ? static_cast<int>(d * 100 / total) : 0;
  // filled_ starts at -1, so the first call draws even an empty bar. At width 61, 1 of 3 fills 20
  // cells.
  if (filled != filled_) {
    for (int i = 0; i < width_; ++i) screen_->PutChar(row_, col_ + i, i < filled ? kProgressDone : kProgressToDo, attr_);
    filled_ = filled;
  }
  screen_->Flush();
}

}  // namespace kelp
