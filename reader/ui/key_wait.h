// The reader's key wait and its idle screen blanker.
//
// After 300 seconds without input the blanker saves the screen, clears it
// and shows "KELP .. Any key continues" with the time and date below,
// moving through five places every 15 seconds; the key that wakes it is
// swallowed, keys typed ahead are dropped and the screen comes back.  Time
// comes from the monotonic clock (tests install their own).
//
// A SIGTERM or SIGHUP is noted by its handler and acted on here, between
// waits: the program then ends through its exit procedure.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "screen/screen.h"

namespace kelp {

inline constexpr int kIdleSeconds = 300;
inline constexpr int kBlankerMoveSeconds = 15;

// Milliseconds of a monotonic clock.
using MonotonicClock = std::function<int64_t()>;
void SetMonotonicClock(MonotonicClock clock);  // empty: the system's
int64_t MonotonicMs();

// Starts the idle time anew (every key, and the shell's return, do).
void RestartIdleTimer();
// Milliseconds until the blanker is due (0 when it is).
int64_t IdleRemainingMs();

// The blanker's two lines and where the n-th (0..4) place puts them on a
// screen of rows x cols: row 1 column 1, row 1 right-aligned, the centre,
// the second-last row column 1, the second-last row right-aligned.
struct BlankerPlace {
  int row, col;
};
BlankerPlace BlankerPosition(int place, int rows, int cols, int width);
// "hh:mm:ss Month d, yyyy".
std::string BlankerTimeLine();
inline constexpr const char* kBlankerText = "KELP .. Any key continues";

// Runs the blanker until a key or click; restores the screen.
void RunIdleBlanker(Screen& screen);

// Waits for a key or click and restarts the idle time.  The blanker and
// the signals are looked after while it waits by the screen's idle hook,
// which the program sets to IdleCheck.
KeyCode WaitForInput(Screen& screen);

// Between waits: when the idle time has passed, blanks the screen; when a
// SIGTERM or SIGHUP came, ends the program.  Screens whose own loops wait
// in slices call this.
void IdleCheck(Screen& screen);

// SIGTERM and SIGHUP end the program through its exit procedure (the
// signal's number is kept; TerminationSignal() is 0 until one came).
void InstallTerminationHandlers();
int TerminationSignal();
// Ends the program now when a SIGTERM or SIGHUP came.  Called for every key
// as well: a terminal that is gone answers every read at once, so no wait
// (and no idle check) would ever come round to it.
void CheckTerminationSignal();
// What happens when one came: runs the exit procedures and ends the process
// with the signal.  Tests replace it.
void SetTerminationAction(std::function<void(int signal)> action);

}  // namespace kelp
