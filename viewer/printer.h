// Printing to a parallel port: the printer device that the viewer writes
// lines to, the readiness check and prompt, and PrintFile, which prints a
// text file with page headers.
//
// Ports on this machine.  LPT1..LPT3 are /dev/lp0../dev/lp2; their status
// byte comes from the LPGETSTATUS ioctl, turned into the BIOS form (bit 7
// not busy, 5 out of paper, 4 selected, 3 I/O error).  When the environment
// variable KELP_LPT1 (2, 3) is set, that port is instead a file that printed
// text is appended to, or, when the value starts with "|", a command (run
// without a shell, its arguments split at blanks) that receives the printed
// text on its standard input, one command per print job.  Such a port always
// reports "ready".
//
// Sending: every character written collects in a 128-character buffer that
// is sent when a line ends, when it is full and on Flush.  A send stops at
// the first character the port refuses; the rest of that chunk is lost and
// the status byte is kept as the device's I/O error.  A job ends with
// EndJob (a command port's command is then waited for: an exit code other
// than 0 is an error too), and callers report a device error instead of
// reporting the text as printed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kelp {

class Screen;

// BIOS printer status bits.
inline constexpr uint8_t kPrinterNotBusy = 0x80;
inline constexpr uint8_t kPrinterPaperOut = 0x20;
inline constexpr uint8_t kPrinterSelected = 0x10;
inline constexpr uint8_t kPrinterIoError = 0x08;
inline constexpr uint8_t kPrinterTimeout = 0x01;
// The status byte of a ready printer.
inline constexpr uint8_t kPrinterReadyStatus = 0x90;

// Status codes, tested in this order.
enum PrinterStatusCode : int {
  kPrinterReady = 0,
  kPrinterOutOfPaper = 1,
  kPrinterOffLine = 2,
  kPrinterBusy = 3,
  kPrinterError = 4,
};
int PrinterStatusFromByte(uint8_t status);

// The BIOS status byte for the status register the parallel port driver
// reports (the error and acknowledge lines are inverted).
constexpr uint8_t BiosStatusFromPortRegister(uint8_t reg) { return static_cast<uint8_t>((reg & 0xF8) ^ 0x48); }

// What one printer port does: the BIOS printer service for one port.
class PrinterPort {
 public:
  virtual ~PrinterPort() = default;
  // The status byte (status function).
  virtual uint8_t Status() = 0;
  // Sends the characters; `sent` receives how many the port took.  Returns
  // the status byte after the last character tried (bit 4 set: taken).
  virtual uint8_t Send(std::string_view chunk, size_t& sent) = 0;
  // Ends a print job: output so far reaches its destination.  Returns 0, or
  // a status byte without bit 4 when that failed.
  virtual uint8_t EndJob() { return kPrinterReadyStatus; }
  // What went wrong with the last failed Send or EndJob, in words.
  virtual std::string FailureReason() const { return {}; }
};

// The port for LPTn (n = 1..3) as this machine has it: the KELP_LPTn file
// or command when that variable is set, else /dev/lp(n-1).
std::unique_ptr<PrinterPort> OpenPrinterPort(int n);

// Which port a printer name selects (the start-up's port check, with the
// test whether a port is installed) lives with the reader's settings
// (reader/core/settings.h); the device takes the chosen number.

class PrinterDevice {
 public:
  PrinterDevice();
  ~PrinterDevice();
  PrinterDevice(const PrinterDevice&) = delete;
  PrinterDevice& operator=(const PrinterDevice&) = delete;

  // n from 1 to 3 selects port n - 1, any other value port 0; the device is
  // set up again for output on that port (pending output of the old port is
  // sent and its job ended first).
  void SetPort(int n);
  // Uses `port` as the current port (tests: a scripted printer).
  void SetPortImpl(std::unique_ptr<PrinterPort> port, int number = 1);
  int port() const { return port_number_ - 1; }  // 0..2
  std::string Name() const { return "LPT" + std::to_string(port_number_); }

  // Ordinary text output: Write collects, WriteLine adds CR LF.
  void Write(std::string_view text);
  void WriteLine(std::string_view text);
  // The character 0C hex and a line end.
  void FormFeed();
  // The printer reset 1B 40 hex, sent before the viewer prints.
  void SendSetupCode();
  // Sends what the buffer holds.
  void Flush();
  // Flushes and ends the print job.
  void EndJob();

  // The status byte of the current port, reduced to a code.
  int StatusCode();
  uint8_t StatusByte();

  // The last failure: 0, or the status byte that stopped a send (or ended a
  // job badly).  Cleared by ClearError.
  uint8_t IoError() const { return io_error_; }
  void ClearError() {
    io_error_ = 0;
    reason_.clear();
  }
  // "Printing on LPT1 failed: ..." (empty without an error).
  std::string ErrorText() const;

  static constexpr size_t kBufferSize = 128;

 private:
  void Send(std::string_view chunk);
  void Fail(uint8_t status);

  std::unique_ptr<PrinterPort> port_;
  int port_number_ = 1;
  std::string buffer_;
  uint8_t io_error_ = 0;
  std::string reason_;
};

// The device for the whole run (set up on LPT1 when first used).
PrinterDevice& ThePrinter();

// The readiness check: the status up to 256 times while it is not 0, then
// once more; ready when that last answer is 0.
bool PrinterReady(PrinterDevice& printer);

// " Make Sure Printer Is ON " with a field that fills with one dot per
// second for five seconds, or until a key is pressed.  Esc is consumed and
// answers false; otherwise the answer is PrinterReady (another key stays
// pending).  The three attributes are the box's text, frame and title.
bool PrinterReadyPrompt(Screen& screen, PrinterDevice& printer, uint8_t text_attr, uint8_t frame_attr,
                        uint8_t title_attr);

// Prints the text file `file_name` (opened by its real name); the title is
// `title`, or the file name in upper case when empty.  With headers every
// page starts with the six header lines and holds 52 lines of text.  Esc
// stops the printing.  Lines of any length are printed whole; a 1A byte
// that ends the file ends the text.  The result is empty when the file was
// printed (or printing was stopped), else the error text.
std::string PrintFile(Screen& screen, PrinterDevice& printer, std::string_view title, const std::string& file_name,
                      bool headers);

// Prints a text held in memory the way the read screen prints a snippet:
// the text goes into "$$PRINT$$" (ended by a 1A byte, which is added when
// the text does not end with one) inside a private
// directory, which PrintFile prints with headers; the directory is removed
// afterwards, also on failure.  Result as PrintFile's.
std::string PrintText(Screen& screen, PrinterDevice& printer, std::string_view title, std::string_view text);

}  // namespace kelp
