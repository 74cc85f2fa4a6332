// Running another program (the reader's DOS shell) and waiting for it.
//
// The child gets the parameter text split at blanks as its arguments and is
// started directly (fork and execv), never through a shell, so a parameter
// text cannot run commands of its own.  The terminal is in its normal mode
// while the child runs; the screen layer leaves and re-enters its full-screen
// mode through the hooks of SetShellHooks.  Memory is not swapped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct termios;

namespace kelp {

// Status values of RunSwapped.
enum RunStatus : uint8_t {
  kRunOk = 0,           // the program ran and ended with exit code 0
  kRunFailed = 1,       // the program ran and ended with another exit code
  kRunNotFound = 2,     // no such program: nothing was run
  kRunCannotStart = 3,  // found, but it could not be started
  kRunKilled = 4,       // the program was ended by a signal
};

// Runs the program with the parameter text as its command line and waits for
// it.  An empty program name is the command interpreter (CommandInterpreter).
uint8_t RunSwapped(const std::string& program, const std::string& parameters);

// The command interpreter: COMSPEC, else SHELL, else /bin/sh.
std::string CommandInterpreter();

// The file that runs for a program name, or "" when there is none:
// - a name with an extension must exist as written;
// - a name without one is tried with ".COM", then ".EXE", and then as
//   written, since programs here have no extension;
// - a name without a directory part is looked up in the directories of PATH,
//   in order, with the same rule.  PATH entries are separated by ";" or by
//   ":" (the form PATH has here); empty entries are skipped.
// A bare name is not looked up in the current directory (only through PATH,
// as a Linux shell does): a file that happens to lie in the directory being
// browsed must not take the place of a program.  Only executable regular
// files count; names are found whatever their case.
std::string FindProgram(const std::string& program);

// The parameter text split at blanks (spaces and tabs); no quoting.
std::vector<std::string> SplitParameters(std::string_view text);

// Called right before the child starts and right after it has ended (the
// screen layer leaves and re-enters its full-screen mode).  Empty functions
// remove the hooks.
void SetShellHooks(std::function<void()> before, std::function<void()> after);

// Records the terminal's current mode as its normal mode, the one the child
// runs in.  Done once when the program starts (before any full-screen mode);
// call again only when the normal mode has changed.
void SaveNormalTerminalMode();
// The recorded normal mode, or nullptr when standard input is no terminal.
// The screen layer's terminal owner (screen/terminal.h) returns to it.
const struct termios* NormalTerminalMode();

}  // namespace kelp
