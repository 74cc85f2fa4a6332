// What the benchmarks share: timing a piece of code (one run, the median or
// the best of several) and running a peer program as a child process, timed,
// with its exit status and, if asked, its peak memory.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kelp::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}
// The wall time of one call of `f`.
double Seconds(const std::function<void()>& f);
// The median and the least wall time of `runs` calls of `f` (at least one).
double MedianSeconds(int runs, const std::function<void()>& f);
double BestSeconds(int runs, const std::function<void()>& f);

// `s` as one word for sh, in single quotes.
std::string ShellQuote(const std::string& s);
// Runs `cmd` in sh; a failure is reported on standard error (and answered).
bool Shell(const std::string& cmd);

// A child process to time.
struct Child {
  std::vector<std::string> args;  // args[0] is looked up in PATH
  std::string dir;                // where it runs ("" here)
  std::string input;              // its standard input ("" /dev/null)
  std::string output;             // its standard output ("" /dev/null); stderr is kept
  double timeout = 0;             // seconds; 0 none.  The child's process group is killed then.
  bool measure_memory = false;    // run it under /usr/bin/time for its peak resident size
};

struct ChildResult {
  double seconds = -1;  // < 0: failed, did not start or timed out
  long peak_kb = 0;     // with measure_memory
  bool timed_out = false;
  int exit_code = -1;   // 128 + signal when killed by one
};

// Runs `child` and waits for it.  Its peak memory is measured by
// /usr/bin/time because a child forked from a large process would count the
// parent's pages as its own.
ChildResult RunChild(const Child& child);

// The Free Pascal sources (.pas, .pp, .inc) under `dir`, in path order, the
// corpus the benchmarks cut their snippets from (scripts/deps.sh installs it
// under kFpcSourceDir).  Appended to `out`.
inline constexpr const char* kFpcSourceDir = "/usr/share/fpcsrc";
void ListPascalSources(const std::string& dir, std::vector<std::string>& out);

// This process's resident (`VmRSS:`) or peak resident (`VmHWM:`) size in KB,
// -1 when unknown; ResetPeak starts the peak afresh.
long StatusKb(const char* key);
void ResetPeak();

}  // namespace kelp::bench
