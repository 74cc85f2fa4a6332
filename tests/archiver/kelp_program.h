// Runs the kelp program for the tests: with piped input, or in a
// pseudo-terminal with keys sent as its output asks for them.  Reads packets
// back through the engine.
#pragma once

#include <string>
#include <vector>

#include "common/dos.h"

namespace kelp::test {

std::string KelpPath();

struct ProgramResult {
  std::string out;
  int code = -1;
};

// Runs kelp in `dir` with the arguments, the input bytes on standard input
// (a pipe), TMPDIR set to `tmp`.
struct RunLimits {
  long file_size_limit = 0;  // bytes (RLIMIT_FSIZE); 0: none
  bool output_closed = false;  // standard output a pipe nobody reads
};
ProgramResult RunPiped(const std::string& dir, const std::vector<std::string>& args, const std::string& input,
                       const std::string& tmp, const RunLimits& limits = {});

// kelp in a pseudo-terminal of 80 x 25 (or `rows`; TERM=xterm).
class PtyRun {
 public:
  PtyRun(const std::string& dir, const std::vector<std::string>& args, const std::string& tmp, int rows = 25);
  ~PtyRun();
  // Waits until the output (since the start) holds `text` after the
  // position of the last match; false after 10 seconds.
  bool Expect(const std::string& text);
  void Send(const std::string& bytes);
  // Sends a signal to the program.
  void Signal(int sig);
  // Waits for the end; the exit code.
  int Wait();
  const std::string& out() const { return out_; }

 private:
  bool ReadSome(int timeout_ms);
  int pid_ = -1;
  int fd_ = -1;
  std::string out_;
  size_t seen_ = 0;
};

struct StoredEntry {
  std::string name, author, subject, keys, packet_name, text;
  char method = 0;
};
struct PacketContents {
  uint16_t status = 0;
  std::string title;
  uint16_t count = 0;
  std::vector<StoredEntry> entries;
};
PacketContents ReadPacket(const std::string& path);

std::string ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::string& data);

}  // namespace kelp::test
