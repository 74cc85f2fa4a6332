/*
 * Starts kelp as a child process and collects its output and exit code, either over pipes with the
 * whole input given at once (RunPiped) or in a pseudo-terminal that a test drives step by step
 * (PtyRun). Both go through ExecKelp in the forked child. PtyRun gathers output in out_ as Expect
 * and Wait read it, and pid_ turns negative once the program has been waited for. ReadPacket opens
 * a packet with the engine in the test's own process, whose state it sets up before and again
 * after.
 */
#include "kelp_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine/entries.h"
#include "engine/packet.h"

namespace kelp::test {

std::string KelpPath() { return std::string(KELP_BINARY_DIR) + "/bin/kelp"; }

namespace {

// Runs in the forked child and never returns. A failure ends with 127, the shell's code for a
// command that can't be run, through _exit, so the child does not flush buffers or run exit
// handlers copied from the test.
[[noreturn]] void ExecKelp(const std::string& dir, const std::vector<std::string>& args, const std::string& tmp) {
  if (::chdir(dir.c_str()) != 0) _exit(127);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  ::unsetenv("PKTMP");
  std::string exe = KelpPath();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(exe.c_str(), argv.data());
  _exit(127);
}

// A program ended by a signal gives 128 plus its number, as in a shell: SIGKILL, 9, gives 137. A
// failed wait gives -1.
int ExitCode(int pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

ProgramResult RunPiped(const std::string& dir, const std::vector<std::string>& args, const std::string& input,
                       const std::string& tmp, const RunLimits& limits) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return {};
  // Replacing out[1] also closes the last writer of the output pipe in this process, so the read
  // loop below ends at once and r.out stays empty.
  if (limits.output_closed) {
    // The program's output goes nowhere: the first write meets a closed pipe.
    int spare[2];
    if (::pipe(spare) != 0) return {};
    ::close(spare[0]);
    ::dup2(spare[1], out[1]);
    ::close(spare[1]);
  }
  int pid = ::fork();
  // SIGPIPE is set back to its default because the parent ignores it from the first run on, and an
  // ignored signal stays ignored through fork and exec. The pipe ends are closed after dup2: with
  // in[1] still open in the child, its input would never end.
  if (pid == 0) {
    if (limits.file_size_limit > 0) {
      struct rlimit rl = {static_cast<rlim_t>(limits.file_size_limit), static_cast<rlim_t>(limits.file_size_limit)};
      ::setrlimit(RLIMIT_FSIZE, &rl);
    }
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::close(in[0]);
    ::close(in[1]);
    ::close(out[0]);
    ::close(out[1]);
    ExecKelp(dir, args, tmp);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::signal(SIGPIPE, SIG_IGN);
  // The input is small: it fits the pipe.
  if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  ProgramResult r;
  char buf[4096];
  // Reads to the end before waiting for the exit; a program blocked on a full pipe would otherwise
  // never finish.
  for (;;) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  r.code = ExitCode(pid);
  return r;
}

PtyRun::PtyRun(const std::string& dir, const std::vector<std::string>& args, const std::string& tmp, int rows) {
  struct winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = 80;
  pid_ = ::forkpty(&fd_, nullptr, nullptr, &ws);
  if (pid_ == 0) {
    ::setenv("TERM", "xterm", 1);
    ExecKelp(dir, args, tmp);
  }
}

PtyRun::~PtyRun() {
  // Only a program not yet waited for is killed; after the wait its number may belong to another
  // process.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (fd_ >= 0) ::close(fd_);
}

bool PtyRun::ReadSome(int timeout_ms) {
  struct pollfd p = {fd_, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return false;
  char buf[4096];
  ssize_t n = ::read(fd_, buf, sizeof buf);
  // When the program's side of the terminal is closed, Linux reports an error here rather than 0
  // bytes; both count as the end.
  if (n <= 0) return false;
  out_.append(buf, static_cast<size_t>(n));
  return true;
}

bool PtyRun::Expect(const std::string& text) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    // Each match moves seen_ behind it, so a prompt that comes twice needs two calls: in "ab ab"
    // the first "ab" leaves seen_ at 2 and the next is found at 3.
    size_t at = out_.find(text, seen_);
    if (at != std::string::npos) {
      seen_ = at + text.size();
      return true;
    }
    if (std::chrono::steady_clock::now() > end) return false;
    if (!ReadSome(100) && pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The last output may still wait in the terminal after the program has ended, so it is
        // read before the final search.
        while (ReadSome(50)) {
        }
        // Keeps the exit code in pid_ as -code - 1, negative even for 0: exit 3 is stored as -4,
        // and Wait turns it back into 3.
        pid_ = -(WIFEXITED(status) ? WEXITSTATUS(status) : 128) - 1;
        return out_.find(text, seen_) != std::string::npos;
      }
    }
  }
}

void PtyRun::Send(const std::string& bytes) { (void)!::write(fd_, bytes.data(), bytes.size()); }

void PtyRun::Signal(int sig) {
  // A negative number given to kill means a process group, and -1 every process the user may
  // signal, so an ended program must not get this far.
  if (pid_ > 0) ::kill(pid_, sig);
}

int PtyRun::Wait() {
  if (pid_ < 0) return -pid_ - 1;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      while (ReadSome(50)) {
      }
      int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = -code - 1;
      return code;
    }
    if (std::chrono::steady_clock::now() > end) return -1;
    // Reading while waiting keeps the terminal's buffer from filling up and blocking the program.
    ReadSome(50);
  }
}

PacketContents ReadPacket(const std::string& path) {
  PacketContents c;
  InitEngine();
  c.status = OpenPacket(path);
  if (c.status == 0) {
    PacketTrailer t;
    (void)ReadTrailer(t);  // without a valid trailer: "UNTITLED", count 0
    c.title = t.title.Str();
    c.count = t.count;
    EntryList list;
    InitEntryList(list);
    uint16_t st = BuildEntryList(list, FileMaskList{});  // then the last expansion's
    for (EntryNode* n = list.head; n != nullptr; n = n->next) {
      StoredEntry e;
      e.name = n->header.StoredName();
      e.author = n->header.author.Str();
      e.subject = n->header.subject.Str();
      e.keys = n->header.keywords.Str();
      e.packet_name = n->header.packet_name.Str();
      e.method = n->header.MethodChar();
      // The sink holds a reference to this turn's e, so each entry sets its own before
      // ExtractEntry fills the text; e is copied into the list only after that.
      SetMemorySink([&](const uint8_t* b, size_t k) { e.text.append(reinterpret_cast<const char*>(b), k); });
      st = ExtractEntry(*n, "");
      c.entries.push_back(e);
    }
    DisposeEntryList(list);
    c.status = st;
  }
  ClosePacket();
  InitEngine();
  return c;
}

std::string ReadAll(const std::string& path) {
  // A file that can't be opened gives an empty string, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const std::string& path, const std::string& data) {
  // The stream is a temporary: it is closed at the end of the statement, so the bytes are in the
  // file on return.
  std::ofstream(path, std::ios::binary) << data;
}

}  // namespace kelp::test
