// The terminal and screen of a full-screen program of the library (the
// reader, kelpupd), set up once: the terminal in its full-screen mode, the
// error window as the presenter of run-time errors, the shell hand-over,
// and every wait for a key looking after the idle blanker and the
// termination signals (every key restarts the idle time; a resize has been
// shown anew before any screen sees a key).
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "screen/curses_backend.h"
#include "screen/error_window.h"
#include "screen/screen.h"

namespace kelp {

// The key filter of a program's screen: the termination signals and the idle
// time are looked after on every key; a resize is swallowed, except that a
// terminal that no longer holds the 43/50-line mode switches it to what fits
// (telling `on_rows`) and the resize is handed on so that the screen lays
// itself out anew.
KeyCode ProgramKeyFilter(Screen& screen, KeyCode key, const std::function<void()>& on_rows);

class ProgramScreen {
 public:
  // Takes the terminal.  "" when done, else why the terminal cannot be
  // used.  With a banner, programs started through common/exec find the
  // terminal in its normal mode with the banner shown.
  std::string Open(const char* shell_banner = nullptr, std::function<void()> on_rows = {});
  bool IsOpen() const { return screen_ != nullptr; }
  Screen& screen() { return *screen_; }
  Screen* get() { return screen_.get(); }
  // Blanks the screen and gives the terminal back as it was.
  void Close();

 private:
  std::unique_ptr<CursesBackend> terminal_;
  std::unique_ptr<Screen> screen_;
  std::unique_ptr<ErrorWindowGuard> error_window_;
  std::unique_ptr<ShellHooksGuard> shell_;
  std::unique_ptr<IdleHookGuard> idle_;
  std::unique_ptr<KeyFilterGuard> filter_;
};

// A full-screen program's start on its terminal: standard input and output
// must be a terminal (else `not_a_terminal` is the reason); the terminal's
// normal mode is saved for programs run from it, the open-file manager set
// up, the terminal taken (Open), and then `exit_procedure` added to the exit
// procedures and the error trap and the termination handlers installed.
// "" when done, else why not, for the program's one line on standard error.
std::string StartOnTerminal(ProgramScreen& terminal, void (*exit_procedure)(), const char* not_a_terminal,
                            const char* shell_banner = nullptr, std::function<void()> on_rows = {});

// --help and --version on a program's command line: when `arg` is one of
// them, the usage or the version line is written to standard output and the
// program's exit code answered (1 when that output could not be written,
// said on standard error); nothing otherwise.
std::optional<int> HelpOrVersion(const std::string& arg, void (*usage)(FILE*), const char* version);

}  // namespace kelp
