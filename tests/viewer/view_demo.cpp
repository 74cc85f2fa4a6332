// Shows one file in the text viewer on the real terminal, as the reader and
// the update program do, for trying the viewer by hand and for the
// end-to-end tests (which run it in tmux).
//
//   view_demo FILE [TITLE] [--lpt N] [--tall]
//   view_demo --print FILE [TITLE] [--lpt N]   prints FILE with page headers
//
// Printing goes to LPTn (1 by default); set KELP_LPT1 to a file or to
// "|command" to print without a printer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "screen/curses_backend.h"
#include "screen/screen.h"
#include "screen/script_backend.h"
#include "viewer/printer.h"
#include "viewer/text_viewer.h"

int main(int argc, char** argv) {
  using namespace kelp;
  std::string file, title;
  int port = 1;
  bool tall = false, print = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--lpt") == 0 && i + 1 < argc) port = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--tall") == 0) tall = true;
    else if (std::strcmp(argv[i], "--print") == 0) print = true;
    else if (file.empty()) file = argv[i];
    else title = argv[i];
  }
  if (file.empty()) {
    std::fprintf(stderr, "usage: view_demo FILE [TITLE] [--lpt N] [--tall]\n");
    return 2;
  }
  if (print) {
    // No terminal needed: PrintFile looks for Esc through a screen that has
    // no keys.
    ScriptBackend none;
    Screen screen(none);
    ThePrinter().SetPort(port);
    std::string result = PrintFile(screen, ThePrinter(), title, file, true);
    if (!result.empty()) {
      std::fprintf(stderr, "view_demo: %s\n", result.c_str());
      return 1;
    }
    return 0;
  }
  std::string error;
  auto backend = CursesBackend::Open(&error);
  if (!backend) {
    std::fprintf(stderr, "view_demo: %s\n", error.c_str());
    return 1;
  }
  Screen screen(*backend);
  if (tall) screen.SetTallMode(true);
  screen.Clear(0x07);
  ViewOptions options;
  options.title = title;
  // The cyan colour set: body, frame, title, labels, highlight.
  options.colours = ViewerColours{0x3F, 0x3F, 0x3F, 0x31, 0x3E};
  options.printer_port = port;
  ViewFile(screen, file, options);
  ThePrinter().EndJob();
  return 0;
}
