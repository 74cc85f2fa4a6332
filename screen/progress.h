// A progress bar: `width` cells on one row, filled from the left to the part
// done, with its scale line beneath ("0%", dots, "50%" from the middle column
// (width div 2), "100%" at the end), written the first time the bar shows.
//
//   ProgressBar bar(screen, 14, 10, 61, 0x1F);
//   for (int i = 1; i <= n; ++i) { ...; bar.Show(i, n); }
#pragma once

#include <cstdint>
#include <string>

#include "screen/screen.h"

namespace kelp {

// The scale line of a bar `width` cells wide.
std::string ProgressScale(int width);

inline constexpr uint8_t kProgressDone = 0xDB;  // full block
inline constexpr uint8_t kProgressToDo = 0xB0;  // light shade

class ProgressBar {
 public:
  // scale_attr 0: the scale in the bar's attribute.  The scale line is left
  // out when `scale` is false.
  ProgressBar(Screen& screen, int row, int col, int width, uint8_t attr, uint8_t scale_attr = 0,
              bool scale = true);

  // Shows done out of total (0 <= done <= total; a total of 0 shows an empty
  // bar); the scale line comes with the first call.  The screen is shown.
  void Show(long long done, long long total);
  // Cells filled, and the percentage (rounded down), of the last Show.
  int Filled() const { return filled_; }
  int Percent() const { return percent_; }

 private:
  Screen* screen_;
  int row_, col_, width_;
  uint8_t attr_, scale_attr_;
  bool scale_, scale_shown_ = false;
  int filled_ = -1, percent_ = 0;
};

}  // namespace kelp
