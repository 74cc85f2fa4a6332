/*
 * Keeps one idle timer and one noted signal number for the program, and acts on both from ordinary
 * code between key waits. Key handling resets the timer, and IdleCheck compares it with the limit
 * and hands over to the blanker, which runs its own loop until a key arrives. The signal handler
 * does nothing but store a number; CheckSignal later picks it up and runs the termination work,
 * which a handler could not do itself.
 */
#include "reader/ui/key_wait.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "common/dates.h"
#include "common/errors.h"

namespace kelp {

namespace {

MonotonicClock g_clock;
int64_t g_idle_start = -1;  // not started yet
// volatile sig_atomic_t is the kind of object the language lets a signal handler write. A second
// signal before the next check overwrites the first.
volatile sig_atomic_t g_signal = 0;
std::function<void(int)> g_term_action;

void OnTerminationSignal(int sig) { g_signal = sig; }

void Terminate(int sig) {
  // A set action replaces the whole ending, so if it returns, the program carries on.
  if (g_term_action) {
    g_term_action(sig);
    return;
  }
  // The default disposition has to be back before raise; with OnTerminationSignal still installed,
  // raise would just note the number again and the process would live on.
  RunExitProcs();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void CheckSignal() {
  int sig = g_signal;
  if (sig) {
    // Cleared before acting, so a check reached from inside the termination action finds nothing
    // and does not start it again.
    g_signal = 0;
    Terminate(sig);
  }
}

}  // namespace

void SetMonotonicClock(MonotonicClock clock) {
  g_clock = std::move(clock);
  // A start time read from the previous clock means nothing on the new one.
  RestartIdleTimer();
}

int64_t MonotonicMs() {
  if (g_clock) return g_clock();
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void RestartIdleTimer() { g_idle_start = MonotonicMs(); }

int64_t IdleRemainingMs() {
  if (g_idle_start < 0) RestartIdleTimer();
  // With 299,400 ms gone, 300,000 - 299,400 leaves 600; past the limit the difference turns
  // negative and is held at 0.
  int64_t left = int64_t(kIdleSeconds) * 1000 - (MonotonicMs() - g_idle_start);
  return std::max<int64_t>(0, left);
}

BlankerPlace BlankerPosition(int place, int rows, int cols, int width) {
  // First column at which width cells end on the last column: 80 columns and width 25 give 56.
  // Text wider than the screen starts at column 1.
  int right = std::max(1, cols - width + 1);
  switch (place % 5) {
    case 0: return {1, 1};
    case 1: return {1, right};
    case 2: return {std::max(1, (rows - 1) / 2), std::max(1, (cols - width) / 2)};
    case 3: return {rows - 1, 1};
    default: return {rows - 1, right};
  }
}

std::string BlankerTimeLine() { return ClockText24() + " " + MonthDayYearText(); }

void RunIdleBlanker(Screen& screen) {
  SavedRect saved = screen.SaveAll();
  CursorShape shape = screen.GetCursorShape();
  int crow = screen.CursorRow(), ccol = screen.CursorCol();
  screen.SetCursorShape(CursorShape::Hidden);
  const std::string text = kBlankerText;
  int place = 0;
  int64_t move_at = MonotonicMs() + kBlankerMoveSeconds * 1000;
  bool woken = false;
  while (!woken) {
    std::string when = BlankerTimeLine();
    int width = static_cast<int>(std::max(text.size(), when.size()));
    BlankerPlace at = BlankerPosition(place, screen.Rows(), screen.Cols(), width);
    screen.Clear(0x07);
    screen.Put(at.row, at.col, text, 0x07);
    screen.Put(at.row + 1, at.col, when, 0x07);
    // At now = 12,340 with move_at = 15,000 the wait is min(2,660, 660) = 660 ms, up to the next
    // full second of this clock. Since no wait exceeds a second, a noted signal is also picked up
    // promptly by the check in the loop.
    int64_t now = MonotonicMs();
    if (now >= move_at) {
      place = (place + 1) % 5;
      move_at = now + kBlankerMoveSeconds * 1000;
      continue;
    }
    // The clock line is refreshed every second meanwhile.
    int wait = static_cast<int>(std::min<int64_t>(move_at - now, 1000 - now % 1000));
    if (screen.WaitForKey(std::max(1, wait))) woken = true;
    CheckSignal();
  }
  screen.FlushKeys();
  screen.Restore(saved);
  screen.SetCursorShape(shape);
  screen.GotoXY(crow, ccol);
  // Without this the idle time would still count as used up and the next IdleCheck would blank the
  // screen again.
  RestartIdleTimer();
}

void IdleCheck(Screen& screen) {
  CheckSignal();
  if (IdleRemainingMs() == 0) RunIdleBlanker(screen);
}

KeyCode WaitForInput(Screen& screen) {
  // Time the program spent working since the last key must not count as idle, so the count starts
  // here and again once the key is in.
  RestartIdleTimer();
  IdleCheck(screen);
  KeyCode key = screen.ReadKey();
  RestartIdleTimer();
  return key;
}

void InstallTerminationHandlers() {
  struct sigaction sa{};
  sa.sa_handler = OnTerminationSignal;
  sigemptyset(&sa.sa_mask);
  // Without SA_RESTART, an interrupted blocking call can return early with EINTR, which gives the
  // waiting code a chance to reach the signal check.
  sa.sa_flags = 0;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGHUP, &sa, nullptr);
}

int TerminationSignal() { return g_signal; }

void CheckTerminationSignal() { CheckSignal(); }

void SetTerminationAction(std::function<void(int)> action) { g_term_action = std::move(action); }

}  // namespace kelp
