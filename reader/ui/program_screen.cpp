/*
 * Takes the terminal, builds the screen on it and hooks the shared key and idle handling into that
 * screen. Open stacks the layers from the terminal upwards and Close takes the hooks off before it
 * releases the terminal. StartOnTerminal wraps this in the order a program start needs, and
 * reports failure as a text, with an empty string for success.
 */
#include "reader/ui/program_screen.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/errors.h"
#include "common/exec.h"
#include "common/files.h"
#include "reader/ui/key_wait.h"

namespace kelp {

namespace {

// Period given to the idle hook, so a due blanker or a noted signal is looked at about twice a
// second during a wait.
constexpr int kIdleCheckMs = 500;

}  // namespace

KeyCode ProgramKeyFilter(Screen& screen, KeyCode key, const std::function<void()>& on_rows) {
  CheckTerminationSignal();
  RestartIdleTimer();
  if (key != kKeyResize) return key;
  // Outside tall mode, or when the tall mode's row count still matches the screen, no new layout
  // is needed and the resize ends here.
  if (!screen.TallMode() || screen.TallRows() == screen.Rows()) return kKeyNone;
  // A TallRows of 0 leaves tall mode, any other count sets it afresh. The callback comes after, so
  // it sees the new row count.
  screen.SetTallMode(screen.TallRows() > 0);
  if (on_rows) on_rows();
  return kKeyResize;
}

std::string ProgramScreen::Open(const char* shell_banner, std::function<void()> on_rows) {
  std::string why;
  terminal_ = CursesBackend::Open(&why);
  // An empty string means success to the caller, so a failure without a reason gets a stock one.
  if (!terminal_) return why.empty() ? std::string("the terminal cannot be used") : why;
  screen_ = std::make_unique<Screen>(*terminal_);
  Screen& screen = *screen_;
  error_window_ = std::make_unique<ErrorWindowGuard>(screen);
  if (shell_banner) shell_ = std::make_unique<ShellHooksGuard>(screen, shell_banner);
  idle_ = std::make_unique<IdleHookGuard>(screen, kIdleCheckMs, [&screen] { IdleCheck(screen); });
  // The filter outlives this call, so it takes over on_rows instead of referring to the parameter.
  filter_ = std::make_unique<KeyFilterGuard>(
      screen, [&screen, on_rows = std::move(on_rows)](KeyCode key) { return ProgramKeyFilter(screen, key, on_rows); });
  return {};
}

void ProgramScreen::Close() {
  // After a failed Open there is no screen; the drawing is skipped and the resets below act on
  // null pointers.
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

std::string StartOnTerminal(ProgramScreen& terminal, void (*exit_procedure)(), const char* not_a_terminal,
                            const char* shell_banner, std::function<void()> on_rows) {
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) return not_a_terminal;
  // Must precede Open, which changes the mode that is being saved here.
  SaveNormalTerminalMode();
  InitFileManager();
  if (std::string why = terminal.Open(shell_banner, std::move(on_rows)); !why.empty()) return why;
  // Reached after a successful Open, so a failed start leaves no exit procedure behind.
  AddExitProc(exit_procedure);
  InstallErrorTrap();
  InstallTerminationHandlers();
  return {};
}

std::optional<int> HelpOrVersion(const std::string& arg, void (*usage)(FILE*), const char* version) {
  if (arg == "--help" || arg == "-h") {
    usage(stdout);
  } else if (arg == "--version") {
    std::printf("%s\n", version);
  } else {
    return std::nullopt;
  }
  // Output is buffered, so a full disk may not show until the flush; ferror also catches a write
  // that failed earlier.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: standard output: %s\n", arg.c_str(), std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace kelp
