// kelpupd: installs the packet of new snippets it carries behind its own
// program file into a directory of packets (on the screen, or with --dir
// without one), and makes such a program file (--bundle).

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "common/dos.h"
#include "common/errors.h"
#include "common/exec.h"
#include "common/files.h"
#include "common/std_streams.h"
#include "engine/packet.h"
#include "reader/core/message_index.h"
#include "reader/core/paths.h"
#include "reader/startup.h"
#include "reader/ui/key_wait.h"
#include "reader/ui/program_screen.h"
#include "screen/curses_backend.h"
#include "screen/error_window.h"
#include "update/screen_run.h"
#include "update/setup.h"

namespace {

using namespace kelp;

constexpr const char* kVersion = "kelpupd (KELP) 1.0";

void Usage(FILE* out) {
  std::fprintf(out,
               "Usage: kelpupd                         install on the screen\n"
               "       kelpupd --dir DIR               install into DIR without a screen\n"
               "       kelpupd --bundle PACKET -o FILE make an update program\n"
               "\n"
               "Installs the packet of new snippets carried behind this program file into\n"
               "the packets of a directory: each snippet goes into the packet its header\n"
               "names (a missing packet is made, with its area's title) unless a snippet of\n"
               "the same CRC-32 is there already, and the obsolete snippets are removed.\n"
               "Without a packet behind it, the grep's result packet /KELP/FILES/GREPKELP.KLP\n"
               "(or GREPKELP.KLP beside the program or along PATH) is installed.\n"
               "\n"
               "  --dir DIR        no screen: one line per removed, installed and skipped\n"
               "                   snippet and a summary; exit 0, or 1 after an error\n"
               "  --bundle PACKET  write this program followed by PACKET to FILE (mode 755)\n"
               "  -o FILE          the update program to write\n"
               "  --help           show this help and exit\n"
               "  --version        show the version and exit\n"
               "\n"
               "Exit codes: 0 done, 1 an error, 2 a wrong command line.\n");
}

// Message and usage both go to standard error, so nothing of a refused command line lands in
// redirected output. The result is the exit code, which lets main() write "return Wrong(...)".
int Wrong(const std::string& why) {
  std::fprintf(stderr, "kelpupd: %s\n", why.c_str());
  Usage(stderr);
  return 2;
}

// ---- Without a screen -----------------------------------------------------------

volatile std::sig_atomic_t g_signal = 0;
// Only the number is stored here, because flushing output and removing the work directory are not
// allowed inside a signal handler. RunWithoutScreen polls g_signal and does that work in normal
// context.
extern "C" void NoteSignal(int sig) { g_signal = sig; }

// A field shown on a line: control characters as "?".
std::string Shown(std::string s) {
  // The cast matters where char is signed: bytes from 128 up would be negative there, count as
  // less than 32 and turn into "?". With it they pass unchanged.
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  return s;
}

// Prints one line for each event. Names and subjects come from packet headers, so all of them pass
// through Shown(): a line feed inside a subject would otherwise split the line and upset whoever
// reads the output by lines.
void PrintEvent(const UpdateEvent& ev) {
  const std::string packet = Shown(NamePart(ev.packet));
  const std::string subject = Shown(ev.subject);
  switch (ev.kind) {
    case UpdateEvent::Kind::Removed:
      std::printf("removed   %s %s: %s%s\n", packet.c_str(), Shown(ev.entry_name).c_str(), subject.c_str(),
                  ev.erased ? " (the packet is empty now and was erased)" : "");
      break;
    case UpdateEvent::Kind::Installed:
      std::printf("installed %s %s: %s\n", packet.c_str(), Shown(ev.entry_name).c_str(), subject.c_str());
      break;
    case UpdateEvent::Kind::Present:
      std::printf("skipped   %s: %s (already there)\n", packet.c_str(), subject.c_str());
      break;
    case UpdateEvent::Kind::NotPacket:
      std::printf("skipped   %s: %s (not a packet with entries)\n", packet.c_str(), subject.c_str());
      break;
    case UpdateEvent::Kind::BadName:
      std::printf("skipped   \"%s\": %s (no packet of that name)\n", packet.c_str(), subject.c_str());
      break;
  }
}

int RunWithoutScreen(const std::string& dir_arg) {
  // From here on these signals no longer end the process by themselves. The run goes on until the
  // loop below or the installer's cancel check sees g_signal, so a rewrite is given up in order.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, NoteSignal);
  // With SIGPIPE ignored, a reader that closes the pipe early causes a failed write instead of
  // killing the process in the middle of the update.
  std::signal(SIGPIPE, SIG_IGN);
  InitEngine();
  UpdateSetup setup;
  // Standard output is flushed first, so that the lines of the work already done stand before the
  // error when both streams go to the same place.
  auto fatal = [&](const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "kelpupd: %s\n", text.c_str());
    return 1;
  };
  const std::string dir = FromDosPath(dir_arg);
  if (std::string why = CheckPacketDir(dir); !why.empty()) return fatal(why);
  if (std::string why = PrepareUpdate(OwnProgramPath(), setup); !why.empty()) return fatal(why);
  uint32_t removed = 0;
  // Removals are counted here because the Installer counts installed and skipped snippets only.
  // The same function serves both steps, which gives one stream of lines in the order of the work.
  auto report = [&](const UpdateEvent& ev) {
    if (ev.kind == UpdateEvent::Kind::Removed) ++removed;
    PrintEvent(ev);
  };
  if (uint16_t st = RemoveObsoleteItems(dir, ObsoleteItems(), report)) return fatal(PacketErrorText(st));
  Installer installer(setup.index, dir, setup.work.Path(), report);
  // Snippets of one packet need not be neighbours in the source: destinations A, B, A would take
  // three rewrites without grouping and take two with it. The price is that the loop below only
  // collects, and the final Flush() does the writing.
  installer.SetGroupAll(true);
  installer.SetCancelCheck([] { return g_signal != 0; });
  uint16_t st = 0;
  for (size_t i = 0; i < setup.index.entries.size() && st == 0 && g_signal == 0; ++i) st = installer.Add(i);
  if (st == 0 && g_signal == 0) st = installer.Flush();
  // The signal is looked at before st, since a cancelled rewrite also leaves kStatusCancelled in
  // st and would be printed as an error. The work directory is removed by hand because raise()
  // ends the process without running destructors. Restoring the default action and raising the
  // signal again lets the parent process see a death by signal; the return is reached only if the
  // signal does not end the process.
  if (g_signal != 0) {
    std::fflush(stdout);
    setup.work.Remove();
    const int sig = g_signal;
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    return 1;
  }
  if (st != 0) return fatal(PacketErrorText(st));
  std::printf("%s\n", UpdateSummary(installer.installed(), removed, installer.skipped(), setup.index.entries.size(), dir)
                         .c_str());
  // A failing flush means that report lines or the summary did not get out, so the exit code is 1
  // although the packets are already updated.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// ---- On the screen ----------------------------------------------------------------

struct Program {
  ProgramScreen terminal;
  UpdateSetup setup;
  // Set by the first run of ExitProcedure, which makes later calls do nothing.
  bool exited = false;
};
// The exit procedure takes no arguments, so it reaches the terminal and the work directory through
// this one object, built at the first call.
Program& P() {
  static Program p;
  return p;
}

// Undoes the start of the screen run. The flag is set before the work, so a call made while it is
// running returns at once. Open files are closed before the work directory is removed, and the
// terminal is given back after that. start_dir is still empty when the start failed early, and
// then the current directory is left alone.
void ExitProcedure() {
  Program& p = P();
  if (p.exited) return;
  p.exited = true;
  CloseAllFiles();
  p.setup.work.Remove();
  p.terminal.Close();
  if (!Reader().start_dir.empty()) ChangeDir(Reader().start_dir);
}

int RunOnScreen() {
  InitEngine();
  Program& p = P();
  if (std::string why =
          StartOnTerminal(p.terminal, ExitProcedure, "standard input and output must be a terminal (or use --dir DIR)");
      !why.empty()) {
    std::fprintf(stderr, "kelpupd: %s\n", why.c_str());
    return 1;
  }
  Screen& screen = p.terminal.screen();

  // The shared start-up: the packet directory from KELP (when it names a
  // directory), the colours, the start directory; no READER.INI.
  ReaderState& state = Reader();
  SetActionText(kReaderActionText);
  state.program_path = OwnProgramPath();
  state.monochrome = screen.IsMonochrome();
  state.start_dir = CurrentDir();
  const std::string kelp = EnvironmentValue("KELP");
  // When KELP is unset or names no directory, packet_dir keeps the value it had, and the search
  // for the packet directory starts from that.
  if (!kelp.empty() && DirectoryExists(kelp)) state.packet_dir = WithSlash(FullPath(ResolvePath(kelp)));
  ApplyColourSet(state, state.chosen_colours);
  RestartIdleTimer();

  ScreenRunOptions options;
  options.stop = [] { return TerminationSignal() != 0; };
  // RunUpdateOnScreen fills this through the pointer in the options. It is printed after
  // RunExitProcs(), when the line can no longer be lost in the screen's contents, and stays empty
  // when the user went back or an error ended the run.
  std::string summary;  // said once the terminal is back
  options.summary = &summary;
  int code = RunUpdateOnScreen(screen, state, state.program_path, p.setup, options);
  if (TerminationSignal() != 0) IdleCheck(screen);  // ends the program by the signal
  RunExitProcs();
  if (!summary.empty()) std::printf("%s\n", summary.c_str());
  return code;
}

}  // namespace

// The whole command line is read before anything is done. Arguments are taken from left to right,
// so an unknown one before --help gives exit code 2, while --help in front of it ends the program
// without looking at the rest.
int main(int argc, char** argv) {
  KeepStandardStreamsOpen();
  std::string dir, bundle, out;
  bool have_dir = false, have_bundle = false, have_out = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Fails when the option was given before or when nothing follows it. The next argument is
    // taken whatever it looks like and is stepped over: "--dir --help" names a directory called
    // "--help" and shows no help.
    auto value = [&](std::string& into, bool& have) {
      if (have) return false;
      if (i + 1 >= argc) return false;
      into = argv[++i];
      have = true;
      return true;
    };
    if (std::optional<int> rc = HelpOrVersion(a, Usage, kVersion)) return *rc;
    if (a == "--dir") {
      if (!value(dir, have_dir)) return Wrong("--dir needs one directory");
    } else if (a == "--bundle") {
      if (!value(bundle, have_bundle)) return Wrong("--bundle needs one packet");
    } else if (a == "-o" || a == "--output") {
      if (!value(out, have_out)) return Wrong("-o needs one file name");
    } else {
      return Wrong("unknown argument " + Shown(a));
    }
  }
  if (have_bundle || have_out) {
    if (!have_bundle || !have_out || have_dir) return Wrong("--bundle PACKET and -o FILE go together, alone");
    InitEngine();
    // BundleUpdate refuses the same two cases, but only with an access-denied status. Testing them
    // here makes it possible to say which file the output name collides with.
    if (SameFile(out, bundle) || SameFile(out, OwnProgramPath())) {
      std::fprintf(stderr, "kelpupd: %s is %s itself; -o names the new update program\n", out.c_str(),
                   SameFile(out, bundle) ? bundle.c_str() : "this program");
      return 1;
    }
    if (uint16_t st = BundleUpdate(OwnProgramPath(), bundle, out)) {
      // One status covers both files, so the name to print is chosen: the packet when it does not
      // exist or the status speaks of its format, the output file for any other status.
      std::fprintf(stderr, "kelpupd: %s: %s\n", !FileExists(bundle) || st == kStatusBadFormat || st == kStatusNotPacket ? bundle.c_str() : out.c_str(),
                   StatusMessage(st).c_str());
      return 1;
    }
    std::printf("kelpupd: %s written (this program and %s)\n", out.c_str(), bundle.c_str());
    return 0;
  }
  if (have_dir) return RunWithoutScreen(dir);
  return RunOnScreen();
}
