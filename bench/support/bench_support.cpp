/*
 * Times code inside this process and commands outside it, and gathers sources and memory figures
 * for the callers. The timing helpers all go through one sorted list of runs. A child is forked,
 * then waited for against a deadline, and its status is turned into a result only after the signal
 * mask is restored and the scratch file removed. For a memory figure, the peak is reset first,
 * then the work runs, then the status is read.
 */
#include "bench/support/bench_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace kelp::bench {

double Seconds(const std::function<void()>& f) {
  const Clock::time_point t0 = Clock::now();
  f();
  return Seconds(t0, Clock::now());
}

namespace {

// Sorted ascending, so the front is the least time. A `runs` of zero or less still gives one run,
// which keeps the callers' indexing valid.
std::vector<double> Times(int runs, const std::function<void()>& f) {
  std::vector<double> t;
  for (int i = 0; i < std::max(runs, 1); ++i) t.push_back(Seconds(f));
  std::sort(t.begin(), t.end());
  return t;
}

}  // namespace

double MedianSeconds(int runs, const std::function<void()>& f) {
  const std::vector<double> t = Times(runs, f);
  // With an even count this is the upper of the two middle times: 4 runs give t[2], the third
  // smallest.
  return t[t.size() / 2];
}

double BestSeconds(int runs, const std::function<void()>& f) { return Times(runs, f).front(); }

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // A quote can't stand inside single quotes, so the word is closed, an escaped quote added and
    // the word reopened: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

bool Shell(const std::string& cmd) {
  if (std::system(cmd.c_str()) == 0) return true;
  std::fprintf(stderr, "  failed: %s\n", cmd.c_str());
  return false;
}

ChildResult RunChild(const Child& child) {
  ChildResult r;
  if (child.args.empty()) return r;
  std::string mem_file;
  std::vector<std::string> full;
  if (child.measure_memory) {
    char mem_template[] = "/tmp/kelp-bench-mem-XXXXXX";
    const int mem_fd = mkstemp(mem_template);
    if (mem_fd < 0) return r;
    close(mem_fd);
    mem_file = mem_template;
    full = {"/usr/bin/time", "-f", "%M", "-o", mem_file};
  }
  full.insert(full.end(), child.args.begin(), child.args.end());
  std::vector<char*> argv;
  for (const std::string& a : full) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  sigset_t chld, old;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  // Blocked before the fork, so that a child ending between waitpid and sigtimedwait leaves the
  // signal pending and the wait returns at once.
  sigprocmask(SIG_BLOCK, &chld, &old);
  const Clock::time_point t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // The mask survives exec, so the program would otherwise start with SIGCHLD blocked.
    sigprocmask(SIG_SETMASK, &old, nullptr);
    setpgid(0, 0);
    if (!child.dir.empty() && chdir(child.dir.c_str()) != 0) _exit(126);
    const int in = open(child.input.empty() ? "/dev/null" : child.input.c_str(), O_RDONLY);
    const int out = open(child.output.empty() ? "/dev/null" : child.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) {
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (!mem_file.empty()) unlink(mem_file.c_str());
    return r;
  }
  // Set on both sides of the fork: whichever runs first, the group exists before a timeout kills
  // it.
  setpgid(pid, pid);
  int status = 0;
  for (;;) {
    const pid_t w = waitpid(pid, &status, child.timeout > 0 ? WNOHANG : 0);
    if (w == pid) break;
    if (w < 0) {
      sigprocmask(SIG_SETMASK, &old, nullptr);
      if (!mem_file.empty()) unlink(mem_file.c_str());
      return r;
    }
    const double left = child.timeout - Seconds(t0, Clock::now());
    if (left <= 0) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      r.timed_out = true;
      break;
    }
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(left);
    // 2.75 seconds left gives 2 s and 750,000,000 ns.
    ts.tv_nsec = static_cast<long>((left - static_cast<double>(ts.tv_sec)) * 1e9);
    // An early wake-up is harmless, as the loop asks waitpid again and recomputes the time left.
    sigtimedwait(&chld, nullptr, &ts);
  }
  const Clock::time_point t1 = Clock::now();
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (!mem_file.empty()) {
    std::ifstream mem(mem_file);
    std::string line, last;
    // The figure is on the last line; time puts a message before it when the command fails.
    while (std::getline(mem, line)) {
      if (!line.empty()) last = line;
    }
    r.peak_kb = std::atol(last.c_str());
    unlink(mem_file.c_str());
  }
  if (r.timed_out) return r;
  // A child killed by signal 9 gives 137.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (r.exit_code == 0) r.seconds = Seconds(t0, t1);
  return r;
}

void ListPascalSources(const std::string& dir, std::vector<std::string>& out) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    const std::string p = dir + "/" + n;
    struct stat st;
    // lstat doesn't follow symbolic links, so they are skipped and can't lead the recursion in a
    // circle.
    if (lstat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      ListPascalSources(p, out);
    } else if (S_ISREG(st.st_mode)) {
      const size_t dot = n.rfind('.');
      const std::string ext = dot == std::string::npos ? "" : n.substr(dot);
      if (ext == ".pas" || ext == ".pp" || ext == ".inc") out.push_back(p);
    }
  }
}

long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  const std::string k = key;
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(k, 0) == 0) return std::atol(line.c_str() + k.size());
  return -1;
}

// Writing 5 makes the kernel lower VmHWM to the current resident size.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace kelp::bench
