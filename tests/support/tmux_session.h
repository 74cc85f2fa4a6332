// A program on a real terminal for the end-to-end tests: a tmux server of
// the test's own (its socket in a scratch directory that goes with it), keys
// and text sent to the pane, waits for a text on the screen, the screen as
// text or with its colours, resizing and the program's exit status.
//
//   KELP_REQUIRE_TMUX();
//   test::TmuxSession t("env LANG=C.UTF-8 " + test::ShellQuote(program), 80, 25);
//   ASSERT_TRUE(t.WaitScreen("F1-Help")) << t.Screen();
//   t.Keys("Escape");
//   EXPECT_EQ(t.ExitCode(), 0);
//
// The command runs in `sh -c`; when it ends, its status is written down and
// the pane stays open (a minute) so that the last screen can still be read.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kelp::test {

// `s` as one word for sh, in single quotes.
inline std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Runs `cmd` in sh and gives back what it wrote to standard output; its exit
// status goes to `status` (-1 when it did not exit normally).
inline std::string RunCommand(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (status) *status = st != -1 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// The whole file, or "" when it cannot be read.
inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool HaveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

#define KELP_REQUIRE_TMUX() \
  if (!::kelp::test::HaveTmux()) GTEST_SKIP() << "tmux is not installed"

// How long a wait for the program lasts before the test fails: generous, as
// the tests run side by side on a loaded machine; a passing test never
// waits that long.
constexpr int kWaitMillis = 15000;

// Polls `pred` until it holds or `millis` have passed.
template <typename F>
bool WaitUntil(F pred, int millis = kWaitMillis) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A fresh directory under /tmp, removed with all it holds at the end.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "kelp-e2e-") {
    std::string templ = "/tmp/" + prefix + "XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path_ = buf.data();
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

class TmuxSession {
 public:
  // Starts `command` on a terminal of `cols` x `rows`.
  TmuxSession(const std::string& command, int cols = 80, int rows = 25) : TmuxSession() { Start(command, cols, rows); }
  // A session not started yet: its directory is there for the files that
  // the command is to use (see Path); Start runs it.
  TmuxSession() : dir_("kelp-tmux-") {
    socket_ = dir_ / ".tmux-socket";
    exit_file_ = dir_ / ".exit-status";
  }
  void Start(const std::string& command, int cols = 80, int rows = 25) {
    std::string outer = "sh -c " + ShellQuote(command) + "; echo $? > " + ShellQuote(exit_file_) + "; sleep 60";
    Tmux("new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " " +
         ShellQuote("sh -c " + ShellQuote(outer)));
  }
  ~TmuxSession() { Tmux("kill-server"); }  // the socket goes with the directory
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // One tmux command on this server; its output and errors.
  std::string Tmux(const std::string& args) const {
    return RunCommand("tmux -S " + ShellQuote(socket_) + " -f /dev/null " + args + " 2>&1");
  }

  // Keys by tmux's names ("Enter", "C-p", "F1"), separated by blanks.
  void Keys(const std::string& names) const { Tmux("send-keys -t 0 " + names); }
  // Bytes typed as they are (escape sequences too).
  void Literal(const std::string& bytes) const { Tmux("send-keys -t 0 -l " + ShellQuote(bytes)); }
  // `text` as one bracketed paste.
  void Paste(const std::string& text) const {
    Tmux("set-buffer -b kelp " + ShellQuote(text));
    Tmux("paste-buffer -p -d -b kelp -t 0");
  }
  void Resize(int cols, int rows) const {
    Tmux("resize-window -t 0 -x " + std::to_string(cols) + " -y " + std::to_string(rows));
  }

  // The screen as text, one line per row.
  std::string Screen() const { return Tmux("capture-pane -p -t 0"); }
  // The screen with its colours as escape sequences (see ParseColours).
  std::string Colours() const { return Tmux("capture-pane -p -e -t 0"); }
  // The rows one by one, trailing blanks kept; with their colours if asked.
  std::vector<std::string> Lines(bool colours = false) const {
    std::vector<std::string> lines;
    std::stringstream ss(Tmux(std::string("capture-pane -p -N -t 0") + (colours ? " -e" : "")));
    std::string l;
    while (std::getline(ss, l)) lines.push_back(l);
    return lines;
  }
  // The first row that holds `text` (0-based), or -1.
  int LineOf(const std::string& text) const {
    std::istringstream in(Screen());
    std::string line;
    for (int n = 0; std::getline(in, line); ++n)
      if (line.find(text) != std::string::npos) return n;
    return -1;
  }

  template <typename F>
  bool WaitFor(F pred, int millis = kWaitMillis) const {
    return WaitUntil(pred, millis);
  }
  bool WaitScreen(const std::string& text, int millis = kWaitMillis) const {
    return WaitUntil([&] { return Screen().find(text) != std::string::npos; }, millis);
  }
  bool WaitGone(const std::string& text, int millis = kWaitMillis) const {
    return WaitUntil([&] { return Screen().find(text) == std::string::npos; }, millis);
  }

  // A file in the session's scratch directory, and what it holds.
  std::string Path(const std::string& name) const { return dir_ / name; }
  std::string File(const std::string& name) const { return ReadWholeFile(Path(name)); }

  // Whether the command has ended.
  bool Ended() const { return !ReadWholeFile(exit_file_).empty(); }
  // The command's exit status once it ends, or -1 when it does not end in time.
  int ExitCode(int millis = kWaitMillis) const {
    if (!WaitUntil([&] { return Ended(); }, millis)) return -1;
    return std::atoi(ReadWholeFile(exit_file_).c_str());
  }

 private:
  ScratchDir dir_;
  std::string socket_, exit_file_;
};

// The terminals the screens are tried on: 80 x 25 and 50 rows in a UTF-8
// locale, 80 x 24 in a locale without UTF-8.  For a parameterised test:
//   INSTANTIATE_TEST_SUITE_P(Terminals, MyTest, ::testing::ValuesIn(kTerminals), TerminalName);
struct TerminalSetting {
  const char* name;
  const char* env;
  int rows;
};
inline constexpr TerminalSetting kTerminals[] = {
    {"Utf8_80x25", "TERM=xterm-256color LANG=C.UTF-8 LC_ALL=C.UTF-8", 25},
    {"Latin_80x24", "TERM=xterm LANG=C LC_ALL=C", 24},
    {"Utf8_80x50", "TERM=xterm-256color LANG=C.UTF-8 LC_ALL=C.UTF-8", 50},
};
inline std::string TerminalName(const ::testing::TestParamInfo<TerminalSetting>& p) { return p.param.name; }

// One character cell of a pane captured with its colours: its text (UTF-8)
// and ANSI colours (-1 the terminal's default).
struct Cell {
  std::string text;
  int fg = -1, bg = -1;
  bool reverse = false;
};

// Splits a line of a capture with colours into cells.
inline std::vector<Cell> ParseColours(const std::string& line) {
  std::vector<Cell> cells;
  int fg = -1, bg = -1;
  bool reverse = false;
  for (size_t i = 0; i < line.size();) {
    if (line[i] == '\033' && i + 1 < line.size() && line[i + 1] == '[') {
      size_t end = line.find_first_of("ABCDEFGHJKLMSTfmnsu", i + 2);
      if (end == std::string::npos) break;
      if (line[end] == 'm') {
        std::vector<int> ps;
        std::stringstream ss(line.substr(i + 2, end - i - 2));
        std::string item;
        while (std::getline(ss, item, ';')) ps.push_back(item.empty() ? 0 : std::atoi(item.c_str()));
        if (ps.empty()) ps.push_back(0);
        for (size_t k = 0; k < ps.size(); ++k) {
          int p = ps[k];
          if (p == 0) { fg = bg = -1; reverse = false; }
          else if (p == 7) reverse = true;
          else if (p == 27) reverse = false;
          else if (p >= 30 && p <= 37) fg = p - 30;
          else if (p == 39) fg = -1;
          else if (p >= 40 && p <= 47) bg = p - 40;
          else if (p == 49) bg = -1;
          else if (p >= 90 && p <= 97) fg = p - 90 + 8;
          else if (p >= 100 && p <= 107) bg = p - 100 + 8;
          else if ((p == 38 || p == 48) && k + 2 < ps.size() && ps[k + 1] == 5) {
            (p == 38 ? fg : bg) = ps[k + 2];
            k += 2;
          }
        }
      }
      i = end + 1;
      continue;
    }
    size_t len = 1;
    auto b = static_cast<unsigned char>(line[i]);
    if (b >= 0xF0) len = 4;
    else if (b >= 0xE0) len = 3;
    else if (b >= 0xC0) len = 2;
    cells.push_back({line.substr(i, len), fg, bg, reverse});
    i += len;
  }
  return cells;
}

}  // namespace kelp::test
