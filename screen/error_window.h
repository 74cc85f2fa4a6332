// The error window: how a report of the error machinery (common/errors.h)
// looks on the screen, and the guard that makes a screen its presenter.
//
//   Screen screen(terminal);
//   ErrorWindowGuard error_window(screen);  // reports now open the window
//   InstallErrorTrap();                      // run-time errors reach it too
#pragma once

#include "common/errors.h"
#include "screen/screen.h"

namespace kelp {

inline constexpr uint8_t kErrorWindowAttr = 0xB8;
inline constexpr uint8_t kErrorTitleAttr = 0x7E;
inline constexpr uint8_t kErrorLabelAttr = 0xB6;
inline constexpr uint8_t kErrorButtonAttr = 0x38;
inline constexpr uint8_t kErrorButtonHotAttr = 0x3F;

// Draws the window for the report (background switched to bright, cursor
// hidden), beeps three times (when sound is on), waits for one key, and
// closes it again: the screen, cursor and blink mode are as before.
void ShowErrorWindow(Screen& screen, const ErrorReport& report);

// Installs ShowErrorWindow on `screen` as the error presenter while it lives.
class ErrorWindowGuard {
 public:
  explicit ErrorWindowGuard(Screen& screen);
  ~ErrorWindowGuard();
  ErrorWindowGuard(const ErrorWindowGuard&) = delete;
  ErrorWindowGuard& operator=(const ErrorWindowGuard&) = delete;
};

}  // namespace kelp
