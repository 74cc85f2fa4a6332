/*
 * Cuts an unlimited wait into slices and runs the idle check between them; in_idle_ sends waits
 * made during the check straight to the wrapped backend, so the check cannot nest.
 */
#include "reader/ui/idle_backend.h"

#include <algorithm>

#include "reader/ui/key_wait.h"

namespace kelp {

bool IdleBackend::WaitEvent(InputEvent& ev, int timeout_ms) {
  if (timeout_ms >= 0 || in_idle_ || !idle_) {
    bool got = inner_->WaitEvent(ev, timeout_ms);
    if (got && ev.kind != InputEvent::Kind::Resize) RestartIdleTimer();
    return got;
  }
  for (;;) {
    int slice = static_cast<int>(std::min<int64_t>(IdleRemainingMs(), slice_ms_));
    // At least 1 ms, so that a remaining time of 0 does not poll without waiting.
    if (inner_->WaitEvent(ev, std::max(1, slice))) {
      if (ev.kind != InputEvent::Kind::Resize) RestartIdleTimer();
      return true;
    }
    in_idle_ = true;
    idle_();
    in_idle_ = false;
  }
}

}  // namespace kelp
