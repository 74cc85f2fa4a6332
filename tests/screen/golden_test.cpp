// Each widget as it stands on the screen, compared with a golden text file
// (tests/screen/golden/NAME.txt: the grid's text and its attributes, see
// Grid::Dump), so that a reviewer can read what a screen shows.  After a
// deliberate change of a widget's look, run the tests with
// KELP_UPDATE_GOLDEN=1 to write the files anew, and read the difference.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "screen/buttonbar.h"
#include "screen/error_window.h"
#include "screen/lineedit.h"
#include "screen/picklist.h"
#include "screen/progress.h"
#include "screen/script_backend.h"
#include "screen/widgets.h"
#include "tests/support/golden.h"

namespace kelp {
namespace {

std::string GoldenPath(const std::string& name) { return std::string(GOLDEN_DIR) + "/" + name + ".txt"; }

void ExpectGolden(const std::string& name, const std::string& dump) {
  const std::string path = GoldenPath(name);
  test::ExpectGoldenFile(path, dump);
}

class Golden : public ::testing::Test {
 protected:
  Golden() : screen(term) {
    screen.Fill(1, 1, 25, 80, 0xB0, 0x17);  // a desktop that shows shadows and edges
    screen.GotoXY(1, 1);
  }
  // The grid as it is while the widget waits for its next key.
  void DumpNext(const std::string& name) {
    term.Then([this, name] { ExpectGolden(name, screen.grid().Dump()); });
  }
  ScriptBackend term;
  Screen screen;
};

TEST_F(Golden, WindowWithTitlesAndShadow) {
  Window w(screen, 5, 10, 8, 40, 0x1F, 0x1E, true);
  w.SetTitle(" Title ", 0x1A);
  w.SetBottomTitle(" ~Esc~ closes ", 0x13, 3, 0x1E);
  Window inner(screen, 7, 14, 3, 20, 0x70, 0x70, false, FrameKind::Single);
  screen.Put(8, 16, "single frame", 0x70);
  ExpectGolden("window", screen.grid().Dump());
}

TEST_F(Golden, MessageBox) {
  MessageBox box(screen, "Saving ~KELP.KLP~ ..");
  ExpectGolden("message_box", screen.grid().Dump());
}

TEST_F(Golden, ChoiceDialogs) {
  DumpNext("choice_dialog");
  term.Key(CharKey('n'));
  ChoiceDialog(screen, " Kill Record !!", "~Y~es", "~N~o ", 12, 27);
  DumpNext("choice_dialog3");
  term.Key(CharKey('a'));
  ChoiceDialog3(screen, " File Exists ", "~O~verwrite, ~A~ppend, ~V~iew ", 12, 20);
}

TEST_F(Golden, MenuAndSubmenu) {
  Menu main(" Options ", {" ^Colours   ", " ^Sound ~On~ ", " ^Dos Shell ", " ^Quit      "});
  Menu colours(" Colours ", {" ^Blue ", " ^Gray ", " ^Mono "});
  main.SetOnChoose([&](int entry) {
    colours.Run(screen, main.EntryRow(entry), main.RightCol() - 2);
    return true;
  });
  term.Key(kKeyDown);
  DumpNext("menu");
  term.Keys({kKeyUp, CharKey('c'), kKeyDown});
  DumpNext("menu_submenu");
  term.Keys({kKeyEsc, kKeyEsc});
  main.Run(screen, 4, 30);
}

TEST_F(Golden, PickListWithSearch) {
  const char* names[] = {"ALPHA.PAS", "BRAVO.PAS", "CHARLIE.PAS", "DELTA.PAS", "ECHO.PAS", "FOXTROT.PAS"};
  Window w(screen, 4, 20, 6, 16, 0x78, 0x78);
  PickList list(screen, 5, 21, 4, 14, [] { return 6; }, [&](int i) { return std::string(" ") + names[i - 1]; });
  term.Type("DE");
  DumpNext("pick_list");
  term.Key(kKeyEsc);
  list.Run();
}

TEST_F(Golden, PromptAndForm) {
  DumpNext("prompt_line");
  term.Key(kKeyEsc);
  PromptLine(screen, " Find ", "Text to find : ", "procedure", 30, {});
  std::vector<FormField> fields(2);
  fields[0].label = "From : ";
  fields[0].row = 8, fields[0].col = 5, fields[0].width = 30, fields[0].value = "A. Writer";
  fields[1].label = "Subj : ";
  fields[1].row = 9, fields[1].col = 5, fields[1].width = 40, fields[1].value = "Sorting in place";
  Window w(screen, 7, 3, 4, 60, 0x78, 0x78, true);
  DumpNext("entry_form");
  term.Key(kKeyEsc);
  RunForm(screen, fields, 0x78, 0x3F);
}

TEST_F(Golden, ButtonBarAndProgressBar) {
  ButtonBar bar;
  bar.Add(" ~F1~-Help ", 23, 2, kKeyF1).Add(" ~F2~-Save ", 23, 14, kKeyF2).Add(" ~Esc~-Quit ", 23, 68, kKeyEsc);
  bar.Draw(screen);
  ProgressBar progress(screen, 14, 10, 61, 0x1F);
  progress.Show(29, 58);
  ExpectGolden("button_bar_progress", screen.grid().Dump());
}

TEST_F(Golden, ErrorWindow) {
  ErrorReport r{" Disk Error ", "OpenTextfile - NOFILE.TXT", 2, "File not found ", "Print Screen And Notify"};
  DumpNext("error_window");
  term.Key(kKeyEnter);
  ShowErrorWindow(screen, r);
}

TEST_F(Golden, TerminalViewsOfTheGrid) {
  // What the terminal shows: 24 rows without the top row, and the message on
  // a terminal that is too small.
  screen.Put(1, 1, " KELP Reader - title row", 0x1F);
  screen.Put(23, 2, " F1-Help ", 0x38);
  screen.SetCursorShape(CursorShape::Hidden);
  term.ResizeTo(24, 80).Then([&] { ExpectGolden("terminal_24_rows", term.TerminalText()); });
  term.ResizeTo(20, 40).Then([&] { ExpectGolden("terminal_too_small", term.TerminalText()); });
  term.ResizeTo(25, 80).Key(kKeyEsc);
  screen.ReadKey();
}

}  // namespace
}  // namespace kelp
