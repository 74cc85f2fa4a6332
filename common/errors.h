// Error reporting: the description and category tables of the error codes,
// the one ErrorInfo record that every file operation of the open-file
// manager fills before it runs, and ReportError, which hands a report to the
// error window and ends the program.
//
// The window itself belongs to the screen layer, which installs itself with
// SetErrorPresenter; without one the report goes to stderr.  Texts are code
// page 437 byte strings ("\xAE" and "\xAF" are the angle quotes).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kelp {

// What the error window shows about a failure.
struct ErrorInfo {
  std::string source;  // the operation and its object, at most 79 characters
  std::string action;  // what the user should do; empty hides the line
  uint16_t code = 0;   // 0: take the code from the last I/O result
};

// The one global instance, filled before a file operation.
ErrorInfo& GlobalErrorInfo();

// The action line of every report made through the open-file manager;
// initially "Print Screen And Call Supervisor".
const std::string& ActionText();
void SetActionText(const std::string& text);  // cut to 79 characters

// Result of the last open or close through the open-file manager (0 = success).
uint16_t LastIoResult();
void SetLastIoResult(uint16_t code);

// The description of a code, exactly as the table holds it (trailing blanks
// included), or "Unknown error #" + the code right-aligned in 3 columns + " ".
std::string ErrorText(uint16_t code);
// The category of a code when the system names no locus: 5 memory, 1 disk,
// 100, 4 serial device, 10 network problem, 15 program problem, 50 filer
// problem, 0 other.
int ErrorCategory(uint16_t code);
// What stands in for the DOS extended error locus on this machine, for codes
// below 98: 2 (block device) for file and disk errors, 5 for memory errors,
// 3 for network errors, 4 for the printer, 1 for the other DOS errors, 0 for
// a code DOS does not define.
int ErrorLocus(uint16_t code);
// The window title of a category: " Disk Error ", " Network Error  ", ...
std::string ErrorTitle(int category);
// "2 - $0002": the code in decimal, " - $" and four upper-case hex digits.
std::string ErrorCodeText(uint16_t code);

// ---- Hand-over to the error window -----------------------------------------

struct ErrorReport {
  std::string title;
  std::string source;
  uint16_t code;
  std::string description;
  std::string action;
};
using ErrorPresenter = std::function<void(const ErrorReport&)>;  // draws the window, beeps, waits for a key, closes it
void SetErrorPresenter(ErrorPresenter p);        // none installed: print the report to stderr
void AddExitProc(std::function<void()> proc);    // exit procedures, run last-added first before the program ends
void SetRunTimeError(uint16_t code);             // the run-time error number being handled (200 division by zero, ...)
void ReportError(const ErrorInfo& info);         // returns only when the final code is 0; otherwise presenter, exit procs, exit(1)

// Runs the exit procedures that have not run yet, last added first, each
// once.  ReportError calls it; it also runs when the program ends through
// exit() or a return from main (registered with atexit on the first
// AddExitProc).
void RunExitProcs();
uint16_t RunTimeError();

// The report ReportError would show for info, or false when its final code
// is 0.  Works through steps that touch the last I/O result like ReportError
// does (a pending run-time error fills it when it is 0).
bool PrepareErrorReport(const ErrorInfo& info, ErrorReport& report);

// Test seam: called with the exit code instead of std::exit once the report
// is shown and the exit procedures have run.  It must not return (a test
// hook throws); if it does, the program exits anyway.  Empty: std::exit.
using ErrorExitHook = std::function<void(int exit_code)>;
void SetErrorExitHook(ErrorExitHook hook);

// Back to the start-up state: empty ErrorInfo, the first action text, no
// pending I/O result or run-time error, no presenter, no exit procedures, no
// exit hook.  For tests.
void ResetErrorState();

// ---- Run-time errors -------------------------------------------------------

// Arranges that run-time errors reach ReportError: division by zero (200),
// floating point overflow, underflow and invalid operation (205-207), stack
// overflow (202), an invalid memory access (204), and an exception nobody
// caught (203 for out of memory, 201 for a range error, 217 for any other).
// The source of the report is the address of the failing instruction as
// "XXXXXXXX:XXXXXXXX" (its high and low 32 bits), or the exception's text.
void InstallErrorTrap();
// Restores the handlers that were in place before InstallErrorTrap.
void RemoveErrorTrap();

}  // namespace kelp
