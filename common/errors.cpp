/*
 * Turns an error code into a report with title, source, code, description and action, shows it and
 * ends the program. Direct callers, trapped signals and uncaught exceptions meet in ReportError:
 * PrepareErrorReport settles the final code, the presenter or stderr shows the result, the exit
 * procedures run, and the process exits with status 1. Pending codes, hooks and exit procedures
 * sit in one process-wide State with no locking of its own. Signals and uncaught exceptions take
 * this path only between InstallErrorTrap and RemoveErrorTrap.
 */
#include "common/errors.h"

#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>
#include <vector>

namespace kelp {

namespace {

// Counted in bytes, which are characters in a single-byte code page.
constexpr size_t kMaxLine = 79;
const char* const kFirstActionText = "Print Screen And Call Supervisor";

// ErrorText searches these entries by halving, so a new one must go in at its place by code; an
// entry out of order could hide itself and others from the search.
struct ErrorTextEntry {
  uint16_t code;
  const char* text;
};

// Every code with its description, in code order.
const ErrorTextEntry kErrorTexts[] = {
    {1, "Invalid DOS Function Number"},
    {2, "File not found "},
    {3, "Path not found "},
    {4, "Too many open files "},
    {5, "File access denied "},
    {6, "Invalid file handle "},
    {7, "Memory Control Block Destroyed"},
    {8, "Not Enough Memory"},
    {9, "Invalid Memory Block Address"},
    {10, "Environment Scrambled"},
    {11, "Bad Program EXE File"},
    {12, "Invalid file access mode"},
    {13, "Invalid Data"},
    {14, "Unknown Unit"},
    {15, "Invalid drive number "},
    {16, "Cannot remove current directory"},
    {17, "Cannot rename across drives"},
    {18, "Disk Read/Write Error"},
    {19, "Disk Write-Protected"},
    {20, "Unknown Unit"},
    {21, "Drive Not Ready"},
    {22, "Unknown Command"},
    {23, "Data CRC Error"},
    {24, "Bad Request Structure Length"},
    {25, "Seek Error"},
    {26, "Unknown Media Type"},
    {27, "Sector Not Found"},
    {28, "Printer Out Of Paper"},
    {29, "Disk Write Error"},
    {30, "Disk Read Error"},
    {31, "General Failure"},
    {32, "Sharing Violation"},
    {33, "Lock Violation"},
    {34, "Invalid Disk Change"},
    {35, "File Control Block Gone"},
    {36, "Sharing Buffer Exceeded"},
    {50, "Unsupported Network Request"},
    {51, "Remote Machine Not Listening"},
    {52, "Duplicate Network Name"},
    {53, "Network Name NOT Found"},
    {54, "Network BUSY"},
    {55, "Device No Longer Exists On NETWORK"},
    {56, "NetBIOS Command Limit Exceeded"},
    {57, "Adapter Hardware ERROR"},
    {58, "Incorrect Response From NETWORK"},
    {59, "Unexpected NETWORK Error"},
    {60, "Remote Adapter Incompatible"},
    {61, "Print QUEUE FULL"},
    {62, "No space For Print File"},
    {63, "Print File Cancelled"},
    {64, "Network Name Deleted"},
    {65, "Network Access Denied"},
    {66, "Incorrect Network Device Type"},
    {67, "Network Name Not Found"},
    {68, "Network Name Limit Exceeded"},
    {69, "NetBIOS session limit exceeded"},
    {70, "Filer Sharing temporarily paused"},
    {71, "Network Request Not Accepted"},
    {72, "Print or Disk File Paused"},
    {80, "File Already Exists"},
    {82, "Cannot Make Directory"},
    {83, "Fail On Critical Error"},
    {84, "Too Many Redirections"},
    {85, "Duplicate Redirection"},
    {86, "Invalid Password"},
    {87, "Invalid Parameter"},
    {88, "Network Device Fault"},
    {89, "Function Not Supported By NETWORK"},
    {90, "Required Component NOT Installed"},
    {94, "EMS Memory Swap Error"},
    {98, "Disk Full"},
    {100, "Disk read error"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Invalid numeric format"},
    {150, "Disk is write_protected"},
    {151, "Unknown unit"},
    {152, "Drive not ready"},
    {153, "Unknown command"},
    {154, "CRC error in data"},
    {155, "Bad drive request structure length"},
    {156, "Disk seek error"},
    {157, "Unknown media type"},
    {158, "Sector not found"},
    {159, "Printer out of paper"},
    {160, "Device write fault"},
    {161, "Device read fault"},
    {162, "Hardware Failure"},
    {163, "Sharing Confilct"},
    {200, "Division by zero "},
    {201, "Range check error "},
    {202, "Stack overflow error "},
    {203, "Heap overflow error "},
    {204, "Invalid pointer operation "},
    {205, "Floating point overflow "},
    {206, "Floating point underflow "},
    {207, "Invalid floating point operation "},
    {390, "Serial Port TIMEOUT"},
    {399, "Serial Port NOT Responding"},
    {1008, "EMS Memory Swap Error "},
    {9900, "Invalid path name"},
    {9901, "Too many open files"},
    {9902, "Current directory is full"},
    {9903, "File not found"},
    {9904, "Invalid handle"},
    {9905, "Read request exceeds 64K bytes"},
    {9906, "Write request exceeds 64K bytes"},
    {9908, "Invalid access code"},
    {10000, "Page buffer is smaller than \xAE" "MaxHeight\xAF"},
    {10001, "Serious I/O error occurred while in save mode"},
    {10002, "Serious I/O error occurred while in save mode"},
    {10003, "Serious I/O error occurred while in save mode"},
    {10004, "Serious I/O error occurred while in save mode"},
    {10005, "Serious I/O error occurred while in save mode"},
    {10006, "Serious I/O error occurred while in save mode"},
    {10007, "Serious I/O error occurred while in save mode"},
    {10008, "Serious I/O error occurred while in save mode"},
    {10009, "Serious I/O error occurred while in save mode"},
    {10010, "File defect, that can be corrected by rebuild"},
    {10020, "Record length less than 22 or more than 2147483647 bytes"},
    {10030, "Insufficient memory for Fileblock descriptor"},
    {10040, "Insufficient memory for Fileblock descriptor"},
    {10050, "Invalid number of keys specified"},
    {10055, "Key length too long"},
    {10060, "Too many keys, or file read error"},
    {10070, "File read error"},
    {10075, "File write error"},
    {10080, "Fileblock not open"},
    {10090, "Insufficient memory to allocate Fileblock"},
    {10100, "Insufficient memory to allocate Fileblock"},
    {10110, "Drive not ready"},
    {10120, "\xAE" "PageSize\xAF" " incompatible with Fileblock"},
    {10121, "\xAE" "MaxKeyLen\xAF" " too small"},
    {10125, "Passed key is too long"},
    {10130, "Record 0 must not be accessed"},
    {10135, "Record 0 must not be accessed"},
    {10140, "Access not possible, undefined error"},
    {10150, "Too less handles for flush in net"},
    {10160, "Fileblock not correctly closed"},
    {10164, "Invalid key number"},
    {10170, "Free record list corrupt"},
    {10180, "Attempt to repair Fileblock failed"},
    {10190, "Extend handle function requires DOS 3.3 or later"},
    {10191, "Insufficient memory for new file handle table"},
    {10192, "Unable to initialize new file handle table"},
    {10200, "No matching key found"},
    {10205, "Data record is currently locked"},
    {10210, "No key found and no larger keys available"},
    {10220, "Key to delete was not found"},
    {10230, "Cannot add duplicate key"},
    {10240, "No larger key found"},
    {10245, "No smaller key found"},
    {10250, "No larger key found"},
    {10255, "Sequential access not allowed"},
    {10260, "No smaller key found"},
    {10265, "Sequential access not allowed"},
    {10270, "No matching key and record number found"},
    {10280, "Index empty"},
    {10285, "Index empty"},
    {10303, "Out of workstation numbers"},
    {10305, "No access to log file"},
    {10310, "Network initialization error"},
    {10315, "Network exit error"},
    {10322, "Close of fileblock not possible because of a not removeable lock"},
    {10323, "Close of fileblock not possible because of a not removeable lock"},
    {10330, "Fileblock lock attempt failed"},
    {10332, "Fileblock readlock attempt failed"},
    {10335, "Record lock attempt failed"},
    {10337, "Insufficient memory for lock list"},
    {10340, "Fileblock unlock attempt failed"},
    {10341, "Fileblock unlock attempt failed"},
    {10342, "Fileblock unlock attempt failed"},
    {10345, "Record unlock attempt failed"},
    {10355, "A lock prevents the operation"},
    {10356, "Insufficient memory to allocate Fileblock"},
    {10397, "A lock prevents the doing"},
    {10398, "Insufficient memory for linked lock list"},
    {10399, "A lock prevents the operation"},
    {10410, "Data file not found"},
    {10411, "Insufficient heap space for work buffers"},
    {10412, "Record section length exceeds 64K"},
    {10415, "Too much records"},
    {10420, "Relative position or scale invalid"},
    {10425, "Relative position or scale invalid"},
    {10430, "No repair in read only mode"},
    {10435, "Tree page greater than 16k"},
    {10440, "No creating of dialog file in read only mode"},
    {10445, "Invalid fileblock"},
    {10450, "Initialization already done"},
    {10455, "Initialization not yet done"},
    {10460, "Reorganization aborted"},
    {10465, ".SAV File already Exists !!"},
};

struct State {
  ErrorInfo info;
  std::string action_text = kFirstActionText;
  // Two pending codes: PrepareErrorReport copies run_time_error into last_io only when last_io is
  // 0, so an I/O failure is reported ahead of a run-time error.
  uint16_t last_io = 0;
  uint16_t run_time_error = 0;
  ErrorPresenter presenter;
  ErrorExitHook exit_hook;
  std::vector<std::function<void()>> exit_procs;
  // ResetErrorState leaves this set, because an atexit registration cannot be taken back.
  bool atexit_registered = false;
  // True while ReportError is showing a report or ending the program; a further report then takes
  // the short way to stderr.
  bool reporting = false;
};

// Created at the first call, so code that runs during static initialization can already use it.
State& S() {
  static State* state = new State;  // never destroyed: exit procedures may run late
  return *state;
}

std::string Hex4(uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v);
  return buf;
}

// The description for stderr: the angle quotes of code page 437 as UTF-8.
std::string DescriptionForStderr(const std::string& s) {
  // The loop variable is unsigned because a signed char would hold 0xAE as a negative number and
  // neither comparison would match. Other bytes pass unchanged.
  std::string out;
  for (unsigned char c : s) {
    if (c == 0xAE) out += "\xC2\xAB";
    else if (c == 0xAF) out += "\xC2\xBB";
    else out += static_cast<char>(c);
  }
  return out;
}

void PrintReport(const ErrorReport& r) {
  // The whole report is built first and written with one call, which keeps its lines together.
  // Only the description has its angle quotes converted.
  std::string text = r.title + "\n";
  text += "Error Source      : " + r.source + "\n";
  text += "Error Code        : " + ErrorCodeText(r.code) + "\n";
  text += "Error Description : " + DescriptionForStderr(r.description) + "\n";
  if (!r.action.empty()) text += "Action To Take    : " + r.action + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// After ReportError has emptied the list, the call made during std::exit finds nothing left to
// run.
void RunExitProcsAtExit() { RunExitProcs(); }

}  // namespace

ErrorInfo& GlobalErrorInfo() { return S().info; }

const std::string& ActionText() { return S().action_text; }
void SetActionText(const std::string& text) { S().action_text = text.substr(0, kMaxLine); }

uint16_t LastIoResult() { return S().last_io; }
void SetLastIoResult(uint16_t code) { S().last_io = code; }

void SetRunTimeError(uint16_t code) { S().run_time_error = code; }
uint16_t RunTimeError() { return S().run_time_error; }

std::string ErrorText(uint16_t code) {
  const auto* end = std::end(kErrorTexts);
  // lower_bound stops at the first entry whose code is not smaller, which may be a different one:
  // 37 stops at the entry for 50. The equality test below turns such gaps into the "Unknown error"
  // text.
  const auto* it = std::lower_bound(std::begin(kErrorTexts), end, code,
                                    [](const ErrorTextEntry& e, uint16_t c) { return e.code < c; });
  if (it != end && it->code == code) return it->text;
  char buf[32];
  // The width is a minimum: 37 gives "# 37 " and 12345 gives "#12345 ". The longest text has 21
  // characters, well within the buffer.
  std::snprintf(buf, sizeof buf, "Unknown error #%3u ", static_cast<unsigned>(code));
  return buf;
}

int ErrorCategory(uint16_t code) {
  // Single codes are settled before the ranges below. Thus 1008 is a memory error while 1009 to
  // 2000 are program problems, and 160 and 161 count as disk errors although the disk range ends
  // at 158.
  switch (code) {
    case 94: case 1008: return 5;
    case 98: case 160: case 161: return 1;
    case 106: case 153: case 154: case 162: case 200: return 100;
    case 159: case 390: case 399: return 4;
    case 163: return 10;
    default: break;
  }
  if (code >= 201 && code <= 207) return 5;
  if ((code >= 100 && code <= 105) || (code >= 150 && code <= 152) || (code >= 155 && code <= 158))
    return 1;
  if (code >= 1009 && code <= 2000) return 15;
  if (code >= 9900 && code <= 10999) return 50;
  return 0;
}

int ErrorLocus(uint16_t code) {
  // A result of 0 makes PrepareErrorReport ask ErrorCategory instead.
  if (code == 0 || code >= 98) return 0;
  if ((code >= 37 && code <= 49) || (code >= 73 && code <= 79) || code == 81 ||
      (code >= 91 && code <= 93) || (code >= 95 && code <= 97))
    return 0;  // no such DOS error
  if ((code >= 7 && code <= 10) || code == 94) return 5;
  if (code == 28) return 4;
  if ((code >= 50 && code <= 72) || code == 88 || code == 89) return 3;
  if (code == 1 || code == 11 || code == 13 || (code >= 83 && code <= 87) || code == 90) return 1;
  // What is left by elimination: 2 to 6, 12, 14 to 27, 29 to 36, 80 and 82. A new special case
  // must therefore be tested before this line.
  return 2;
}

std::string ErrorTitle(int category) {
  // Takes numbers from both ErrorLocus and ErrorCategory, so 2 from the first and 1 from the
  // second share the disk title. Categories 0 and 100 have no title of their own and fall to the
  // default.
  switch (category) {
    case 1: case 2: return " Disk Error ";
    case 3: return " Network Error  ";
    case 4: return " Serial Device Error ";
    case 5: return " Memory Error ";
    case 10: return " Network Problem ";
    case 15: return " Program Problem ";
    case 50: return " Filer Problem ";
    default: return " Unrecoverable Error ";
  }
}

std::string ErrorCodeText(uint16_t code) { return std::to_string(code) + " - $" + Hex4(code); }

// An empty function puts the output back to stderr, as an empty exit hook brings back std::exit.
void SetErrorPresenter(ErrorPresenter p) { S().presenter = std::move(p); }
void SetErrorExitHook(ErrorExitHook hook) { S().exit_hook = std::move(hook); }

void AddExitProc(std::function<void()> proc) {
  State& s = S();
  // One registration is enough, since RunExitProcs empties the whole list, including procedures
  // added later.
  if (!s.atexit_registered) {
    s.atexit_registered = true;
    std::atexit(RunExitProcsAtExit);
  }
  s.exit_procs.push_back(std::move(proc));
}

void RunExitProcs() {
  State& s = S();
  while (!s.exit_procs.empty()) {
    // The procedure leaves the list before it runs. If it fails and ends the program, the nested
    // RunExitProcs goes on with the next one instead of starting it again. The list is looked at
    // afresh each time round, so with A and B added, and B adding C while it runs, the order is B,
    // C, A.
    std::function<void()> proc = std::move(s.exit_procs.back());
    s.exit_procs.pop_back();
    // An empty function may have been added; calling it would throw.
    if (proc) proc();
  }
}

void ResetErrorState() {
  State& s = S();
  s.info = ErrorInfo{};
  s.action_text = kFirstActionText;
  s.last_io = 0;
  s.run_time_error = 0;
  s.presenter = nullptr;
  s.exit_hook = nullptr;
  // The procedures are dropped without being run. The signal and terminate handlers are not
  // touched here; RemoveErrorTrap does that.
  s.exit_procs.clear();
  s.reporting = false;
}

bool PrepareErrorReport(const ErrorInfo& info, ErrorReport& report) {
  State& s = S();
  ErrorInfo copy = info;
  // This change outlasts the call, even when info brings its own code or the result is false. With
  // info.code and last_io both 0 and a run-time error of 200, last_io becomes 200 and so does the
  // final code.
  if (s.last_io == 0) s.last_io = s.run_time_error;
  uint16_t code = copy.code != 0 ? copy.code : s.last_io;
  // There is no extended error information here: the code stays as it is and
  // the locus comes from the code itself.
  int category = code < 98 ? ErrorLocus(code) : 0;
  // Nothing to report; the caller's report has not been written to.
  if (code == 0) return false;
  // Code 2 keeps locus 2 and is titled as a disk error. Code 200 lies above the locus range, gets
  // category 100 here and so the title " Unrecoverable Error ".
  if (category == 0) category = ErrorCategory(code);
  report.title = ErrorTitle(category);
  report.source = copy.source.substr(0, kMaxLine);
  report.code = code;
  report.description = ErrorText(code);
  report.action = copy.action.substr(0, kMaxLine);
  return true;
}

void ReportError(const ErrorInfo& info) {
  State& s = S();
  ErrorReport report;
  if (!PrepareErrorReport(info, report)) return;
  if (s.reporting) {
    // A failure while the program is already ending (in the window or in an
    // exit procedure): tell it and let the ending go on.
    PrintReport(report);
    // The code has been told, so it must not be picked up by the next report.
    s.last_io = 0;
    return;
  }
  // Clears the flag when an exception leaves this function, such as one thrown by a test's exit
  // hook, so that the next report is a full one. std::exit does not unwind the stack, so there the
  // flag stays set and a failure in a late exit procedure is only printed.
  struct Guard {
    bool& flag;
    ~Guard() { flag = false; }
  } guard{s.reporting};
  s.reporting = true;
  if (s.presenter) s.presenter(report);
  else PrintReport(report);
  s.last_io = 0;
  // Runs before the hook, so a hook that throws finds the exit procedures already done.
  RunExitProcs();
  // A hook that returns does not keep the program alive: std::exit follows.
  if (s.exit_hook) s.exit_hook(1);
  std::exit(1);
}

// ---- Run-time errors -------------------------------------------------------

namespace {

// The saved actions in g_old_actions are matched to these signals by index.
constexpr int kTrappedSignals[] = {SIGFPE, SIGSEGV, SIGBUS, SIGILL};
struct sigaction g_old_actions[std::size(kTrappedSignals)];
bool g_trap_installed = false;
std::terminate_handler g_old_terminate = nullptr;
// Both stay 0 while the bounds are unknown, and RunTimeCodeOfSignal then makes no stack test.
uintptr_t g_stack_low = 0, g_stack_high = 0;
// Held for the rest of the process: the system keeps using this memory as the signal stack after
// RemoveErrorTrap, and a later InstallErrorTrap takes it again.
std::vector<char>* g_alt_stack = nullptr;

std::string AddressText(uintptr_t addr) {
  char buf[24];
  // 0x7F1234567890 becomes "00007F12:34567890". The value is widened to 64 bits first because
  // shifting a 32-bit uintptr_t by 32 would be undefined.
  std::snprintf(buf, sizeof buf, "%08X:%08X", static_cast<unsigned>((uint64_t{addr} >> 32) & 0xFFFFFFFFu),
                static_cast<unsigned>(addr & 0xFFFFFFFFu));
  return buf;
}

uintptr_t InstructionAddress(void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  // Without a context, or on another processor type, the address is 0 and the report shows
  // "00000000:00000000".
  if (!uc) return 0;
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
  return 0;
#endif
}

uint16_t RunTimeCodeOfSignal(int sig, const siginfo_t* si) {
  // For SIGFPE the cause is in si_code, and integer faults are counted with the floating point
  // ones: integer overflow gives 205 too. Causes not listed give 207.
  if (sig == SIGFPE) {
    switch (si->si_code) {
      case FPE_INTDIV: case FPE_FLTDIV: return 200;
      case FPE_FLTOVF: case FPE_INTOVF: return 205;
      case FPE_FLTUND: return 206;
      default: return 207;
    }
  }
  // The address that was accessed, not that of the instruction. The test below allows 1 MiB under
  // the stack and adds it to addr rather than taking it from the lower bound, which could wrap. An
  // access 4096 bytes below the stack gives 202; a null pointer lies far lower and gives 204, as
  // do SIGBUS and SIGILL.
  auto addr = reinterpret_cast<uintptr_t>(si->si_addr);
  // A fault just below the stack (its guard area) is a stack overflow.
  if (sig == SIGSEGV && g_stack_high != 0 && addr < g_stack_high && addr + (1u << 20) >= g_stack_low)
    return 202;
  return 204;
}

void HandleRunTimeError(uint16_t code, const std::string& source) {
  static bool busy = false;
  // _exit skips the exit procedures and atexit functions, any of which may be what failed.
  if (busy) _exit(1);  // a second failure while the first is reported
  busy = true;
  ErrorInfo& info = GlobalErrorInfo();
  info.source = source.substr(0, kMaxLine);
  // A pending I/O result takes precedence: with 5 pending and a run-time code of 204, info.code
  // becomes 5 and the report shows 5. With none pending it becomes 0, and PrepareErrorReport falls
  // back through the cleared last_io to the run-time code.
  info.code = LastIoResult();
  SetLastIoResult(0);
  SetRunTimeError(code);
  ReportError(info);
  // Reached when ReportError returns because another report was already under way, for example
  // after a fault inside the presenter. Returning from a signal handler would run the failing
  // instruction again.
  _exit(1);
}

void OnFaultSignal(int sig, siginfo_t* si, void* context) {
  HandleRunTimeError(RunTimeCodeOfSignal(sig, si), AddressText(InstructionAddress(context)));
}

void OnTerminate() {
  // Kept for exceptions without a more exact code below, and when terminate was called with no
  // exception active.
  uint16_t code = 217;
  std::string source = "Unhandled exception";
  if (std::exception_ptr e = std::current_exception()) {
    try {
      // Throwing the exception again is how its type is found. The specific handlers must stand
      // before std::exception, their base class, which would otherwise catch them first. An object
      // of an unrelated type keeps the default code and text.
      std::rethrow_exception(e);
    } catch (const std::bad_alloc& ex) {
      code = 203;
      source = ex.what();
    } catch (const std::out_of_range& ex) {
      code = 201;
      source = ex.what();
    } catch (const std::length_error& ex) {
      code = 201;
      source = ex.what();
    } catch (const std::exception& ex) {
      source = ex.what();
    } catch (...) {
    }
  }
  HandleRunTimeError(code, source);
}

// Looks only at the calling thread, so InstallErrorTrap should run on the thread whose stack
// overflow is to be recognised. If the query fails, the bounds keep their values.
void FindStackBounds() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* addr = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
    g_stack_low = reinterpret_cast<uintptr_t>(addr);
    // The system gives the lowest address and the size; the upper bound is the first address past
    // the stack.
    g_stack_high = g_stack_low + size;
  }
  // pthread_getattr_np may allocate memory inside attr, which this releases.
  pthread_attr_destroy(&attr);
}

}  // namespace

void InstallErrorTrap() {
  // A second pass would save OnFaultSignal and OnTerminate as the old handlers, and
  // RemoveErrorTrap could then no longer bring back the real ones.
  if (g_trap_installed) return;
  FindStackBounds();
  // The handler needs a stack of its own to report a stack overflow.
  if (!g_alt_stack) g_alt_stack = new std::vector<char>(std::max<size_t>(SIGSTKSZ, 256 * 1024));
  stack_t ss{};
  ss.ss_sp = g_alt_stack->data();
  ss.ss_size = g_alt_stack->size();
  // The alternate stack belongs to the calling thread alone; other threads share the handlers but
  // not this stack.
  sigaltstack(&ss, nullptr);
  for (size_t i = 0; i < std::size(kTrappedSignals); ++i) {
    struct sigaction sa{};
    sa.sa_sigaction = OnFaultSignal;
    // SA_SIGINFO selects the handler form that receives the fault details and context. SA_ONSTACK
    // moves it to the alternate stack; without it, the handler could not start once the normal
    // stack is used up.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(kTrappedSignals[i], &sa, &g_old_actions[i]);
  }
  g_old_terminate = std::set_terminate(OnTerminate);
  g_trap_installed = true;
}

void RemoveErrorTrap() {
  // Without this test, a call before InstallErrorTrap would install the zeroed g_old_actions,
  // which stand for the default action, over whatever handlers are in place.
  if (!g_trap_installed) return;
  for (size_t i = 0; i < std::size(kTrappedSignals); ++i)
    sigaction(kTrappedSignals[i], &g_old_actions[i], nullptr);
  std::set_terminate(g_old_terminate);
  // Allows InstallErrorTrap to save and replace the handlers afresh. The alternate stack and the
  // stack bounds are left as they are.
  g_trap_installed = false;
}

}  // namespace kelp
