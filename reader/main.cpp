// The reader: start-up, the selection window as the main loop, and the exit
// procedure on every ending (Quit, the error window, SIGTERM, SIGHUP).

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/dos.h"
#include "common/errors.h"
#include "common/exec.h"
#include "common/files.h"
#include "common/std_streams.h"
#include "engine/packet.h"
#include "engine/policy.h"
#include "reader/core/message_index.h"
#include "reader/edit/edit_window.h"
#include "reader/messages/message_list.h"
#include "reader/select/select_list.h"
#include "reader/startup.h"
#include "reader/ui/program_screen.h"
#include "reader/ui/key_wait.h"
#include "screen/curses_backend.h"
#include "screen/error_window.h"
#include "viewer/text_viewer.h"

namespace {

using namespace kelp;

constexpr const char* kVersion = "reader (KELP) 1.0";

void Usage(FILE* out) {
  std::fprintf(out,
               "Usage: reader [PATH]\n"
               "       reader --open PACKET\n"
               "\n"
               "The snippet library's full-screen reader.  PATH is a directory followed by a\n"
               "file mask (src/*.PAS); a directory ending in \"/\" lists all of its files.\n"
               "Without PATH the directory of the last run is listed.\n"
               "\n"
               "  --open PACKET  open the message list of PACKET at once\n"
               "  --help         show this help and exit\n"
               "  --version      show the version and exit\n"
               "\n"
               "Packets are looked for in $KELP, then where READER.INI says, then searched.\n");
}

// What lives for the whole run; torn down by the exit procedure.
struct Program {
  ProgramScreen terminal;
  std::string message;  // one line for standard error once the terminal is back
  bool exited = false;
};
Program& P() {
  static Program p;
  return p;
}

void ExitProcedure() {
  Program& p = P();
  if (p.exited) return;
  p.exited = true;
  ReaderExit(p.terminal.get(), Reader(), &p.message);
  p.terminal.Close();  // the terminal as it was
  if (!p.message.empty()) std::fprintf(stderr, "%s\n", p.message.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  KeepStandardStreamsOpen();
  std::vector<std::string> args;
  std::string open_packet;
  bool have_open = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (std::optional<int> rc = HelpOrVersion(a, Usage, kVersion)) return *rc;
    if (a == "--open") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "reader: --open needs a packet name\n");
        Usage(stderr);
        return 2;
      }
      have_open = true;
      open_packet = argv[++i];
      continue;
    }
    if (a == "--") {
      for (++i; i < argc; ++i) args.push_back(argv[i]);
      break;
    }
    if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "reader: unknown option %s\n", a.c_str());
      Usage(stderr);
      return 2;
    }
    args.push_back(a);
  }
  if (args.size() > 1 || (have_open && !args.empty())) {
    std::fprintf(stderr, "reader: one path at most\n");
    Usage(stderr);
    return 2;
  }
  if (have_open && !FileExists(open_packet)) {
    std::fprintf(stderr, "reader: %s: %s\n", open_packet.c_str(),
                 DirectoryExists(open_packet) ? "is a directory, not a packet" : "no such packet");
    return 1;
  }
  if (have_open) {
    // A file that is no packet is named here, not in a fatal message on a
    // screen that then closes.
    InitEngine();
    const uint16_t st = OpenExistingPacket(open_packet);
    ClosePacket();
    InitEngine();
    if (st != 0) {
      std::fprintf(stderr, "reader: %s: %s\n", open_packet.c_str(), PacketErrorText(st).c_str());
      return 1;
    }
  }
  if (!args.empty()) {
    // The directory of PATH must be there: a typing error would otherwise
    // show an empty list and nothing to say why.
    std::string dir, mask;
    SplitListPath(args[0], dir, mask);
    if (!DirectoryExists(dir)) {
      std::string bare = dir;
      while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
      std::fprintf(stderr, "reader: %s: %s\n", dir.c_str(), FileExists(bare) ? "not a directory" : "no such directory");
      return 1;
    }
  }
  Program& p = P();
  if (std::string why = StartOnTerminal(p.terminal, ExitProcedure, "standard input and output must be a terminal",
                                        kShellBanner,
                                        [] { Reader().settings.tall_mode = P().terminal.screen().TallMode(); });
      !why.empty()) {
    std::fprintf(stderr, "reader: %s\n", why.c_str());
    return 1;
  }
  Screen& screen = p.terminal.screen();

  ReaderState& state = Reader();
  StartReader(screen, state, OwnProgramPath());
  if (have_open) {
    // The message list alone; leaving it ends the program.
    OpenMessageList(screen, state, ResolvePath(open_packet));
    RunExitProcs();
    return 0;
  }
  ListingState& listing = Listing();
  SelectWindow window(screen, state, listing);
  window.open_file = [&state](SelectWindow& w, const std::string& path) { RunEditWindow(w, state, path); };
  if (!StartAddMode(screen, state, listing, window, args.empty() ? std::string() : args[0])) {
    RunExitProcs();
    std::printf("%s\n", kConfigRecordFailed);
    return 1;
  }
  window.Run();
  bool saved = FinishAddMode(screen, state, listing);
  RunExitProcs();
  if (!saved) {
    std::printf("%s\n", kConfigRecordFailed);
    return 1;
  }
  return 0;
}
