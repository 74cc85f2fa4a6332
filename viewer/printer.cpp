/*
 * Sends text to a printer port and keeps the reason when that fails. PrinterDevice gathers bytes
 * in a buffer and hands them to a PrinterPort: a device node, a file or the input of a command,
 * chosen from the environment when the port is set. Callers write without checking each call,
 * because the device holds on to the first failure. PrintFile checks readiness, sends the lines
 * with their page headers and ends the job before it looks for an error, since a file or command
 * can still fail at its end. PrintText takes the same way through a temporary file.
 */
#include "viewer/printer.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/dates.h"
#include "common/dos.h"
#include "common/exec.h"
#include "screen/screen.h"
#include "screen/widgets.h"

namespace kelp {

// Ready needs bits 80 and 10 hex set and 20 and 08 clear; the other bits do not count, so D0 hex
// (D0 & B8 = 90) is ready too. The tests below go in order of precedence: paper out is told before
// off line, and off line before busy. A status of 0 comes out as off line.
int PrinterStatusFromByte(uint8_t s) {
  if ((s & 0xB8) == 0x90) return kPrinterReady;
  if (s & kPrinterPaperOut) return kPrinterOutOfPaper;
  if (!(s & kPrinterSelected)) return kPrinterOffLine;
  if (!(s & kPrinterNotBusy)) return kPrinterBusy;
  return kPrinterError;
}

namespace {

// A failed send: I/O error, not selected.
constexpr uint8_t kSendFailed = kPrinterIoError;

std::string PortVariable(int n) { return "KELP_LPT" + std::to_string(n); }

// ---- /dev/lpN ---------------------------------------------------------------------

class DevicePort : public PrinterPort {
 public:
  explicit DevicePort(std::string path) : path_(std::move(path)) {}
  ~DevicePort() override {
    if (fd_ >= 0) ::close(fd_);
  }

  uint8_t Status() override {
    if (!Open()) return 0;  // no such port: off line, busy
    int reg = 0;
    if (::ioctl(fd_, LPGETSTATUS, &reg) != 0) return kPrinterReadyStatus;  // no status lines: trust writes
    return BiosStatusFromPortRegister(static_cast<uint8_t>(reg));
  }

  uint8_t Send(std::string_view chunk, size_t& sent) override {
    sent = 0;
    if (!Open()) {
      reason_ = "cannot open " + path_ + ": " + std::strerror(errno);
      return kSendFailed;
    }
    // The driver may take only part of the chunk, so the rest is offered again. After a failure
    // `sent` holds what was taken before it.
    while (sent < chunk.size()) {
      ssize_t n = ::write(fd_, chunk.data() + sent, chunk.size() - sent);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write that takes 0 bytes sets no errno, so EIO stands in for it.
        reason_ = "writing to " + path_ + ": " + std::strerror(n < 0 ? errno : EIO);
        return kSendFailed;
      }
      sent += static_cast<size_t>(n);
    }
    return kPrinterReadyStatus;
  }

  std::string FailureReason() const override { return reason_; }

 private:
  bool Open() {
    if (fd_ >= 0) return true;
    // Opened without waiting (the driver refuses a blocking open of a
    // printer that is off line); writes then wait as the driver says.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return false;
    int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    return true;
  }

  std::string path_;
  int fd_ = -1;
  std::string reason_;
};

// ---- KELP_LPTn=file ---------------------------------------------------------------

class FilePort : public PrinterPort {
 public:
  explicit FilePort(std::string path) : path_(std::move(path)) {}

  // A file has no status to ask for; a path that cannot be opened shows at the first Send.
  uint8_t Status() override { return kPrinterReadyStatus; }

  uint8_t Send(std::string_view chunk, size_t& sent) override {
    sent = 0;
    // The file is opened at the first chunk of a job and written from its end on, so an existing
    // file keeps its text and a later job is added behind it.
    if (!file_.IsOpen()) {
      uint16_t st = FileExists(path_) ? file_.Open(path_, OpenMode::Write) : file_.Create(path_);
      int64_t size = 0;
      if (st == 0) st = file_.Size(size);
      if (st == 0) st = file_.Seek(size);
      if (st != 0) {
        file_.Close();
        reason_ = "cannot open " + path_ + " (" + TrimmedErrorText(st) + ")";
        return kSendFailed;
      }
    }
    uint16_t st = file_.Write(chunk.data(), chunk.size());
    if (st != 0) {
      reason_ = "writing to " + path_ + " (" + TrimmedErrorText(st) + ")";
      file_.Close();
      return kSendFailed;
    }
    sent = chunk.size();
    return kPrinterReadyStatus;
  }

  uint8_t EndJob() override {
    if (!file_.IsOpen()) return kPrinterReadyStatus;
    // The close has a result of its own, and a job whose writes all went well can still fail here.
    uint16_t st = file_.Close();
    if (st != 0) {
      reason_ = "closing " + path_ + " (" + TrimmedErrorText(st) + ")";
      return kSendFailed;
    }
    return kPrinterReadyStatus;
  }

  std::string FailureReason() const override { return reason_; }

 private:
  static std::string TrimmedErrorText(uint16_t code) {
    switch (code) {
      case kDosFileNotFound: return "file not found";
      case kDosPathNotFound: return "path not found";
      case kDosAccessDenied: return "access denied";
      case kDosDiskFull: return "disk full";
      default: return "error " + std::to_string(code);
    }
  }

  std::string path_;
  DosFile file_;
  std::string reason_;
};

// ---- KELP_LPTn=|command -------------------------------------------------------------

// Writes with SIGPIPE ignored, so that a command that ended early gives an
// error instead of ending this program.
ssize_t WriteNoSigpipe(int fd, const char* data, size_t n) {
  // The signal setting belongs to the whole process, so the old one is saved and put back around
  // each write.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &old);
  ssize_t r;
  do r = ::write(fd, data, n);
  while (r < 0 && errno == EINTR);
  ::sigaction(SIGPIPE, &old, nullptr);
  return r;
}

// Runs one process for each job: the first Send starts it, EndJob waits for it, and a later Send
// starts a new one. A pid_ below 0 means that none is running, and fd_ is in use only while one
// is.
class CommandPort : public PrinterPort {
 public:
  explicit CommandPort(std::string command) : command_(std::move(command)) {}
  // Ends a job still open, so that neither the pipe nor an unwaited process is left behind.
  ~CommandPort() override { EndJob(); }

  uint8_t Status() override { return kPrinterReadyStatus; }

  uint8_t Send(std::string_view chunk, size_t& sent) override {
    sent = 0;
    if (pid_ < 0 && !Start()) return kSendFailed;
    while (sent < chunk.size()) {
      ssize_t n = WriteNoSigpipe(fd_, chunk.data() + sent, chunk.size() - sent);
      if (n <= 0) {
        reason_ = "the print command \"" + command_ + "\" did not take the text (" +
                  std::strerror(n < 0 ? errno : EIO) + ")";
        return kSendFailed;
      }
      sent += static_cast<size_t>(n);
    }
    return kPrinterReadyStatus;
  }

  uint8_t EndJob() override {
    // The pipe is closed before the wait: a command that reads to the end of its input would
    // otherwise never finish, and the wait would never return.
    if (pid_ < 0) return kPrinterReadyStatus;
    ::close(fd_);
    fd_ = -1;
    int status = 0;
    pid_t w;
    do w = ::waitpid(pid_, &status, 0);
    while (w < 0 && errno == EINTR);
    // Cleared before the result is judged, so that a second EndJob, as from the destructor, does
    // not wait for the same process again.
    pid_ = -1;
    if (w < 0) {
      reason_ = "the print command \"" + command_ + "\" was lost";
      return kSendFailed;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return kPrinterReadyStatus;
    if (WIFEXITED(status))
      reason_ = "the print command \"" + command_ + "\" ended with exit code " + std::to_string(WEXITSTATUS(status));
    else
      reason_ = "the print command \"" + command_ + "\" was ended by signal " + std::to_string(WTERMSIG(status));
    return kSendFailed;
  }

  std::string FailureReason() const override { return reason_; }

 private:
  bool Start() {
    std::vector<std::string> args = SplitParameters(command_);
    if (args.empty()) {
      reason_ = "no print command given";
      return false;
    }
    // Looked up before the fork, so a missing command can be reported by name; a failed exec in
    // the child shows only as exit code 127.
    std::string path = FindProgram(args[0]);
    if (path.empty()) {
      reason_ = "cannot find the print command \"" + args[0] + "\"";
      return false;
    }
    int in[2];
    // Both ends close themselves at the exec, while the copy made on descriptor 0 stays. If the
    // command kept the write end, it would hold its own input open and never see the end of it.
    if (::pipe2(in, O_CLOEXEC) != 0) {
      reason_ = std::string("cannot start the print command: ") + std::strerror(errno);
      return false;
    }
    // The pointers lead into `path` and `args`, which must stay unchanged until the exec. The
    // command is started directly, without a shell of its own.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (size_t i = 1; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      // The command's own output must not land on the full screen.
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(in[0], 0);
      if (null >= 0) {
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
      // An ignored signal stays ignored across an exec, so SIGPIPE is set to its default for the
      // command.
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      sigemptyset(&dfl.sa_mask);
      ::sigaction(SIGPIPE, &dfl, nullptr);
      ::execv(path.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    // The read end is closed here in the parent whether or not the fork worked. If it stayed open,
    // writing to a command that had ended would fill the pipe and block instead of failing.
    if (pid < 0) {
      ::close(in[1]);
      reason_ = std::string("cannot start the print command: ") + std::strerror(errno);
      return false;
    }
    pid_ = pid;
    fd_ = in[1];
    return true;
  }

  std::string command_;
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string reason_;
};

std::string StatusReason(uint8_t status) {
  switch (PrinterStatusFromByte(status)) {
    case kPrinterOutOfPaper: return "the printer is out of paper";
    case kPrinterOffLine: return "the printer is off line";
    case kPrinterBusy: return "the printer is busy";
    default: return "printer error";
  }
}

}  // namespace

// A number outside 1 to 3 means port 1. For port 2 the variable is KELP_LPT2: "|cmd" gives a
// command, other text a file path, and when it is empty the device is /dev/lp1.
std::unique_ptr<PrinterPort> OpenPrinterPort(int n) {
  if (n < 1 || n > 3) n = 1;
  std::string value = EnvironmentValue(PortVariable(n));
  if (!value.empty()) {
    if (value[0] == '|') return std::make_unique<CommandPort>(value.substr(1));
    return std::make_unique<FilePort>(value);
  }
  return std::make_unique<DevicePort>("/dev/lp" + std::to_string(n - 1));
}

// ---- PrinterDevice ---------------------------------------------------------------------

PrinterDevice::PrinterDevice() = default;

PrinterDevice::~PrinterDevice() {
  if (port_) EndJob();
}

void PrinterDevice::SetPort(int n) {
  if (n < 1 || n > 3) n = 1;
  // Text still in the buffer belongs to the old port, so its job is ended before the port is
  // replaced.
  if (port_) EndJob();
  port_ = OpenPrinterPort(n);
  port_number_ = n;
}

void PrinterDevice::SetPortImpl(std::unique_ptr<PrinterPort> port, int number) {
  if (port_) EndJob();
  port_ = std::move(port);
  port_number_ = number < 1 || number > 3 ? 1 : number;
}

void PrinterDevice::Write(std::string_view text) {
  while (!text.empty()) {
    // Never 0, because a full buffer is flushed at once below; so each pass takes at least one
    // byte and the loop ends.
    size_t room = kBufferSize - buffer_.size();
    size_t take = std::min(room, text.size());
    buffer_.append(text.substr(0, take));
    text.remove_prefix(take);
    if (buffer_.size() == kBufferSize) Flush();
  }
}

void PrinterDevice::WriteLine(std::string_view text) {
  Write(text);
  Write("\r\n");
  // Each line leaves at once, so PrintFile can see a failure right after the line that met it.
  Flush();
}

void PrinterDevice::FormFeed() { WriteLine("\x0C"); }

void PrinterDevice::SendSetupCode() {
  Write("\x1B\x40");
  Flush();
}

void PrinterDevice::Flush() {
  if (buffer_.empty()) return;
  std::string chunk;
  // The buffer is emptied before the send, so a chunk that fails is dropped and not sent again
  // with the next text.
  chunk.swap(buffer_);
  Send(chunk);
}

void PrinterDevice::Send(std::string_view chunk) {
  if (!port_) SetPort(port_number_);
  size_t sent = 0;
  uint8_t status = port_->Send(chunk, sent);
  // The selected bit alone decides whether the send worked; the ports answer kPrinterReadyStatus
  // or kSendFailed.
  if (!(status & kPrinterSelected)) Fail(status);
}

void PrinterDevice::Fail(uint8_t status) {
  if (io_error_ != 0) return;  // the first failure tells what went wrong
  // A nonzero io_error_ is the mark of a failure, so a status of 0 is replaced. The port's own
  // reason is preferred to the general text for the status.
  io_error_ = status == 0 ? kSendFailed : status;
  reason_ = port_ ? port_->FailureReason() : std::string();
  if (reason_.empty()) reason_ = StatusReason(status);
}

void PrinterDevice::EndJob() {
  // Comes before the test of port_, because sending waiting text may be what opens the port.
  Flush();
  if (!port_) return;
  uint8_t status = port_->EndJob();
  if (!(status & kPrinterSelected)) Fail(status);
}

uint8_t PrinterDevice::StatusByte() {
  if (!port_) SetPort(port_number_);
  return port_->Status();
}

int PrinterDevice::StatusCode() { return PrinterStatusFromByte(StatusByte()); }

std::string PrinterDevice::ErrorText() const {
  if (io_error_ == 0) return {};
  return "Printing on " + Name() + " failed: " + reason_;
}

PrinterDevice& ThePrinter() {
  // Built at the first call and destroyed when the program exits, which ends a job still open.
  static PrinterDevice device;
  return device;
}

// ---- Readiness ------------------------------------------------------------------------------

bool PrinterReady(PrinterDevice& printer) {
  // Asks up to 256 times without a pause and stops at the first ready answer. The return asks once
  // more, so a printer that was ready only for a moment does not count.
  for (int i = 0; i < 256 && printer.StatusCode() != kPrinterReady; ++i) {
  }
  return printer.StatusCode() == kPrinterReady;
}

bool PrinterReadyPrompt(Screen& screen, PrinterDevice& printer, uint8_t text_attr, uint8_t frame_attr,
                        uint8_t title_attr) {
  Palette p;
  p.body = text_attr;
  p.frame = frame_attr;
  p.title = title_attr;
  p.highlight = title_attr;
  std::string text = " Make Sure Printer Is ON      ";
  // The last five characters of the text are the field for the dots: second 1 fills its first
  // place, second 5 its last.
  const size_t field = text.size() - 5;
  MessageBox box(screen, text, p);
  // Repeats the centring of a box four columns wider than the text, then steps 2 columns in. With
  // 80 columns and 30 characters that is (80 - 34) / 2 + 1 + 2 = 26.
  int row = screen.Rows() / 2, col = std::max(1, (screen.Cols() - static_cast<int>(text.size()) - 4) / 2 + 1) + 2;
  // Five seconds, one dot for each whole second that passes without a key.
  for (int s = 1; s <= 5; ++s) {
    if (screen.WaitForKey(1000)) break;
    text[field + static_cast<size_t>(s) - 1] = '.';
    screen.Put(row, col, text, text_attr);
  }
  bool answer;
  // Esc is taken from the queue and answers false without asking the printer. Another key only
  // cuts the wait short and stays in the queue for whoever reads next.
  if (screen.KeyPressed() && screen.PeekKey() == kKeyEsc) {
    screen.ReadKey();
    answer = false;
  } else {
    answer = PrinterReady(printer);
  }
  box.Close();
  return answer;
}

// ---- PrintFile ------------------------------------------------------------------------------

namespace {

// Reads the lines of a text file whole: a line ends at CR LF, CR or a lone
// LF; a 1A byte that is the file's last byte ends the text.
class PrintSource {
 public:
  uint16_t Open(const std::string& path) {
    uint16_t st = file_.Open(path, OpenMode::Read);
    if (st == 0) st = file_.Size(size_);
    if (st == 0 && size_ > 0) {
      // Only a 1A that is the very last byte ends the text.
      char last = 0;
      size_t got = 0;
      if (file_.Seek(size_ - 1) == 0 && file_.Read(&last, 1, got) == 0 && got == 1 && last == 0x1A) --size_;
      st = file_.Seek(0);
    }
    return st;
  }

  // false at the end of the text (or on a read error, kept in error()).
  bool ReadLine(std::string& line) {
    line.clear();
    if (pos_ >= size_) return false;
    for (;;) {
      if (at_ == buf_.size()) {
        if (pos_ >= size_) return true;  // the last line, without an end
        // A read that fails in the middle of a line still gives the part already read; the next
        // call then answers false, because Fill has moved the end to pos_.
        if (!Fill()) return !line.empty();
      }
      char c = buf_[at_];
      if (c == '\r' || c == '\n') {
        Advance();
        if (c == '\r') {
          // The CR may be the last byte of the buffer with its LF first in the next one, so more
          // is loaded to look. Without this the LF would count as an extra empty line.
          if (at_ == buf_.size() && pos_ < size_) Fill();
          if (at_ < buf_.size() && buf_[at_] == '\n') Advance();
        }
        return true;
      }
      line += c;
      Advance();
    }
  }

  uint16_t error() const { return error_; }
  void Close() { file_.Close(); }

 private:
  void Advance() {
    ++at_;
    ++pos_;
  }
  bool Fill() {
    buf_.resize(16384);
    // Reads no further than size_, so a dropped 1A mark, or text added to the file since it was
    // opened, never reaches the printer.
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf_.size()), size_ - pos_));
    size_t got = 0;
    error_ = file_.Read(buf_.data(), want, got);
    buf_.resize(got);
    at_ = 0;
    if (error_ != 0 || got == 0) {
      size_ = pos_;  // what could not be read ends the text
      return false;
    }
    return true;
  }

  DosFile file_;
  int64_t size_ = 0, pos_ = 0;
  std::string buf_;
  size_t at_ = 0;
  uint16_t error_ = 0;
};

void WritePageHeader(PrinterDevice& printer, std::string_view title, int page) {
  const std::string rule(73, '=');
  printer.WriteLine(rule);
  printer.WriteLine(title);
  printer.WriteLine("Page #" + std::to_string(page));
  printer.WriteLine(DateTextMDY() + " at " + ClockText12());
  printer.WriteLine(rule);
  printer.WriteLine(" ");
}

}  // namespace

std::string PrintFile(Screen& screen, PrinterDevice& printer, std::string_view title, const std::string& file_name,
                      bool headers) {
  const std::string upper = UpperAscii(file_name);
  std::string shown_title = title.empty() ? upper : std::string(title);
  if (!PrinterReady(printer)) return "Printer Not Ready !!";
  PrintSource source;
  if (source.Open(file_name) != 0) return "ERROR Cannot Find File - " + upper + " !!";

  // An error left from an earlier job would otherwise end this one after its first line.
  printer.ClearError();
  int line_counter = 1, page = 1;
  bool header_due = false;
  if (headers) {
    WritePageHeader(printer, shown_title, page++);
    line_counter = 7;
  }
  std::string line;
  while (source.ReadLine(line)) {
    // The next page's header is written when a line follows for it, so a
    // text that fills its last page exactly ends without an empty page.
    if (header_due) {
      WritePageHeader(printer, shown_title, page++);
      header_due = false;
    }
    printer.WriteLine(line);
    // A key other than Esc is read and dropped. Esc leaves the loop, but the job is still ended
    // below, and the answer is empty as for a full print.
    if (screen.KeyPressed() && screen.ReadKey() == kKeyEsc) break;
    ++line_counter;
    if (headers && line_counter > 58) {
      printer.FormFeed();
      header_due = true;
      line_counter = 7;
    }
    if (printer.IoError() != 0) break;  // nothing more reaches the paper
  }
  uint16_t read_error = source.error();
  source.Close();
  if (printer.IoError() == 0) printer.FormFeed();
  // Must come before the error is looked at, since closing the file or waiting for the command can
  // be what fails. A printing error is told before a reading error.
  printer.EndJob();
  if (printer.IoError() != 0) return "ERROR " + printer.ErrorText() + " !!";
  if (read_error != 0) return "ERROR Reading File - " + upper + " !!";
  return {};
}

std::string PrintText(Screen& screen, PrinterDevice& printer, std::string_view title, std::string_view text) {
  // Holds the text only while it prints; the directory goes with this object, after PrintFile has
  // returned.
  TempDir dir;
  if (dir.Make(TempRoot(), "kelp-print-") != 0) return "ERROR Cannot Create $$PRINT$$ !!";
  const std::string path = JoinPath(dir.Path(), "$$PRINT$$");
  DosFile f;
  uint16_t st = f.Create(path);
  if (st == 0) st = f.Write(text.data(), text.size());
  // The text ends with its 1A mark (added when it has none).
  if (st == 0 && (text.empty() || text.back() != '\x1A')) st = f.Write("\x1A", 1);
  uint16_t close_st = f.Close();
  // The file is closed even after a failed write, and the earlier error is the one kept.
  if (st == 0) st = close_st;
  if (st != 0) return "ERROR Cannot Write $$PRINT$$ !!";
  return PrintFile(screen, printer, title.empty() ? std::string_view("$$PRINT$$") : title, path, true);
}

}  // namespace kelp
