#include "reader/ui/program_screen.h"

#include "reader/ui/key_wait.h"

namespace kelp {

namespace {

constexpr int kIdleCheckMs = 500;

}  // namespace

std::string ProgramScreen::Open(const char* shell_banner) {
  std::string why;
  terminal_ = CursesBackend::Open(&why);
  if (!terminal_) return why.empty() ? std::string("the terminal cannot be used") : why;
  screen_ = std::make_unique<Screen>(*terminal_);
  Screen& screen = *screen_;
  error_window_ = std::make_unique<ErrorWindowGuard>(screen);
  if (shell_banner) shell_ = std::make_unique<ShellHooksGuard>(screen, shell_banner);
  idle_ = std::make_unique<IdleHookGuard>(screen, kIdleCheckMs, [&screen] { IdleCheck(screen); });
  filter_ = std::make_unique<KeyFilterGuard>(screen, [](KeyCode key) {
    CheckTerminationSignal();
    RestartIdleTimer();
    return key == kKeyResize ? kKeyNone : key;
  });
  return {};
}

void ProgramScreen::Close() {
  if (screen_) {
    screen_->Clear(0x07);
    screen_->SetCursorShape(CursorShape::Underline);
    screen_->Flush();
  }
  idle_.reset();
  filter_.reset();
  shell_.reset();
  error_window_.reset();
  terminal_.reset();  // the terminal as it was
}

}  // namespace kelp
