/*
 * Finds the file behind a program name, runs it as a child process and turns the way it ended into
 * one status byte. RunSwapped drives this: it looks the program up, splits the parameters, calls
 * the before hook and puts the terminal in its saved mode, then undoes those last two steps in
 * reverse once SpawnAndWait returns. The saved mode and the hooks are shared state behind Term()
 * and ShellHooks(), so hooks must be set before RunSwapped to take part.
 */
#include "common/exec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/dos.h"

namespace kelp {

namespace {

struct Terminal {
  bool saved = false;
  struct termios normal {};
};

// Built at the first call, so the static initialiser below can use it whatever the order in which
// globals are set up.
Terminal& Term() {
  static Terminal t;
  return t;
}

struct Hooks {
  std::function<void()> before, after;
};

Hooks& ShellHooks() {
  static Hooks h;
  return h;
}

// The normal mode is taken when the program starts, before a screen layer
// switches the terminal to its own mode.
const bool g_mode_saved_at_start = [] {
  SaveNormalTerminalMode();
  return true;
}();

// Directories carry execute permission too, hence the test for a regular file; stat follows links,
// so a link to a program counts.
bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The extension rule for one place (a name with or without a directory).
std::string TryCandidates(const std::string& path) {
  bool has_dot = false;
  std::string base, ext;
  SplitExtension(NamePart(path), base, ext, &has_dot);
  std::vector<std::string> candidates;
  // The first hit wins: "edit" tries edit.COM, edit.EXE and edit in that order, while "edit.exe"
  // is tried only as written.
  if (has_dot) {
    candidates.push_back(path);
  } else {
    candidates.push_back(path + ".COM");
    candidates.push_back(path + ".EXE");
    candidates.push_back(path);
  }
  for (const std::string& c : candidates) {
    std::string resolved = ResolvePath(c);
    if (IsExecutableFile(resolved)) return resolved;
  }
  return {};
}

std::vector<std::string> PathDirectories() {
  std::vector<std::string> dirs;
  std::string path = EnvironmentValue("PATH");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of(";:", start);
    if (end == std::string::npos) end = path.size();
    // Empty entries have end equal to start, so "/bin;;/usr/bin:" gives just /bin and /usr/bin.
    if (end > start) dirs.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return dirs;
}

// Runs the child with SIGINT and SIGQUIT ignored here meanwhile, so that
// Ctrl+C in the child does not end this program; the child gets the default
// handling back.
uint8_t SpawnAndWait(const std::string& path, const std::vector<std::string>& args) {
  // The pointers borrow from path and args, which must live until execv. The array is built before
  // the fork, so the child has nothing to allocate.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // A pipe closed on exec tells a failed execv from a started program.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return kRunCannotStart;

  struct sigaction ignore {}, dfl {}, old_int {}, old_quit {}, old_chld {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGINT, &ignore, &old_int);
  ::sigaction(SIGQUIT, &ignore, &old_quit);
  // With SIGCHLD ignored the child's status would be lost.
  ::sigaction(SIGCHLD, &dfl, &old_chld);

  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    ::sigaction(SIGINT, &dfl, nullptr);
    ::sigaction(SIGQUIT, &dfl, nullptr);
    ::execv(path.c_str(), argv.data());
    int err = errno;
    ssize_t ignored = ::write(report[1], &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  }
  ::close(report[1]);
  uint8_t result = kRunCannotStart;
  if (pid > 0) {
    int err = 0;
    ssize_t n;
    // Blocks until the child is past execv: success closes the last write end and gives 0 bytes,
    // failure delivers errno. The parent's own write end must be closed by now, or the end of the
    // pipe would not come.
    do n = ::read(report[0], &err, sizeof err);
    while (n < 0 && errno == EINTR);
    int status = 0;
    pid_t w;
    do w = ::waitpid(pid, &status, 0);
    while (w < 0 && errno == EINTR);
    // The pipe outranks the exit status: a child whose execv failed exits with 127, which alone
    // would read as kRunFailed.
    if (n > 0 || w < 0) result = kRunCannotStart;
    else if (WIFEXITED(status)) result = WEXITSTATUS(status) == 0 ? kRunOk : kRunFailed;
    else result = kRunKilled;
  }
  ::close(report[0]);
  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGQUIT, &old_quit, nullptr);
  ::sigaction(SIGCHLD, &old_chld, nullptr);
  return result;
}

}  // namespace

void SaveNormalTerminalMode() {
  Terminal& t = Term();
  t.saved = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &t.normal) == 0;
}

const struct termios* NormalTerminalMode() { return Term().saved ? &Term().normal : nullptr; }

void SetShellHooks(std::function<void()> before, std::function<void()> after) {
  ShellHooks().before = std::move(before);
  ShellHooks().after = std::move(after);
}

std::string CommandInterpreter() {
  for (const char* name : {"COMSPEC", "SHELL"}) {
    std::string v = EnvironmentValue(name);
    if (!v.empty()) return v;
  }
  return "/bin/sh";
}

std::vector<std::string> SplitParameters(std::string_view text) {
  std::vector<std::string> args;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) args.emplace_back(text.substr(start, i - start));
  }
  return args;
}

std::string FindProgram(const std::string& program) {
  std::string name = FromDosPath(program);
  if (name.empty()) return {};
  if (!DirPart(name).empty()) return TryCandidates(name);
  for (const std::string& dir : PathDirectories()) {
    std::string hit = TryCandidates(JoinPath(FromDosPath(dir), name));
    // Directory order comes before extension order: a plain name in an earlier directory beats a
    // .COM file in a later one.
    if (!hit.empty()) return hit;
  }
  return {};
}

uint8_t RunSwapped(const std::string& program, const std::string& parameters) {
  std::string path = FindProgram(program.empty() ? CommandInterpreter() : program);
  if (path.empty()) return kRunNotFound;
  std::vector<std::string> args = SplitParameters(parameters);

  if (ShellHooks().before) ShellHooks().before();
  Terminal& t = Term();
  struct termios current {};
  // Read after the before hook, so it holds the mode that hook left; it is put back before the
  // after hook runs, whatever the child did to the terminal.
  bool restore = t.saved && ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &current) == 0;
  if (restore) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &t.normal);

  uint8_t result = SpawnAndWait(path, args);

  if (restore) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &current);
  if (ShellHooks().after) ShellHooks().after();
  return result;
}

}  // namespace kelp
