// A backend that wraps another and keeps the reader's idle time: every
// event restarts it, and while a screen waits for a key without a time
// limit, the wait runs in slices with the idle check between them (the
// blanker after 300 seconds, the end of the program after SIGTERM or
// SIGHUP).  So every screen and widget that reads a key gets the blanker,
// without a loop of its own.
#pragma once

#include <functional>

#include "screen/backend.h"

namespace kelp {

class IdleBackend : public Backend {
 public:
  // `idle` runs between the slices of an unlimited wait.
  IdleBackend(Backend& inner, std::function<void()> idle, int slice_ms = 500)
      : inner_(&inner), idle_(std::move(idle)), slice_ms_(slice_ms) {}

  void Present(const Grid& grid) override { inner_->Present(grid); }
  bool WaitEvent(InputEvent& ev, int timeout_ms) override;
  void Bell() override { inner_->Bell(); }
  void Sleep(int ms) override { inner_->Sleep(ms); }
  int TerminalRows() const override { return inner_->TerminalRows(); }
  int TerminalCols() const override { return inner_->TerminalCols(); }
  bool HasColour() const override { return inner_->HasColour(); }
  void Suspend() override { inner_->Suspend(); }
  void Resume() override { inner_->Resume(); }

 private:
  Backend* inner_;
  std::function<void()> idle_;
  int slice_ms_;
  bool in_idle_ = false;
};

}  // namespace kelp
