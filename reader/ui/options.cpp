/*
 * Draws the shared pop-up screens and runs the actions behind them. A menu choice is turned into a
 * call through a table of six functions, and the OptionsResult that comes back tells the opening
 * screen what it still has to do, such as redraw or switch the row mode. Colours flow from
 * ReaderState through SyncPalette into the screen, so the palette must be synced after the state's
 * colours change and before anything is drawn with them. Help and about wait through WaitForInput,
 * which keeps the idle timer right while they are open.
 */
#include "reader/ui/options.h"

#include <cstdio>

#include "common/dos.h"
#include "common/exec.h"
#include "reader/ui/key_wait.h"
#include "screen/filepicker.h"

namespace kelp {

// The slot numbers are the contract with ColourSet: reordering either side silently swaps colours
// between widget parts.
Palette PaletteOf(const ColourSet& s) {
  Palette p;
  p.body = s[0];
  p.frame = s[1];
  p.label = s[2];
  p.title = s[3];
  p.highlight = s[4];
  p.bar = s[5];
  p.input = s[6];
  p.button = s[7];
  p.button_hot = s[8];
  return p;
}

void SyncPalette(Screen& screen, const ReaderState& state) { screen.SetPalette(PaletteOf(state.colours)); }

// ---- Options menu ------------------------------------------------------------------

namespace {

// Entries ending in a dash get their current value appended by OptionsEntries. The order must
// match OptionsEntry and the action table, because the entry number is the sole link between them.
const char* const kOptionTexts[6] = {
    " ^About               ", " ^Sort -              ", " Spacebar ^Tag -      ",
    " ^Colors              ", " ^Dos Shell           ", " Screen ^Lines -     ",
};
// Counts every character of the string, the ^ and ~ marks included.
constexpr size_t kEntryWidth = 22;

// The order must follow ColourChoice, since RunColoursMenu casts the entry number minus one to
// that type.
const char* const kColourTexts[kColourChoices] = {
    " ^Light Gray  ", " ^Blue        ", " ^Cyan        ", " ^Red         ", " ^Green       ", " ^Magenta     ",
};

}  // namespace

std::string DynamicEntry(const std::string& text, const std::string& suffix) {
  std::string s = text;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  // Trimming first puts the value right behind the dash: " Screen ^Lines -" is 16 characters, "
  // ~25" makes it 20, and resize adds two blanks. A suffix that runs past the width loses its end.
  s += suffix;
  s.resize(kEntryWidth, ' ');
  return s;
}

std::vector<std::string> OptionsEntries(const ReaderState& state, int rows) {
  char lines[8];
  // The remainder keeps the number to two digits, so 50 rows show as "50" and 100 rows as "00".
  std::snprintf(lines, sizeof lines, "%02d", rows % 100);
  return {
      DynamicEntry(kOptionTexts[0], ""),
      DynamicEntry(kOptionTexts[1], std::string(" ~") + SortFieldName(state.settings.sort_field)),
      DynamicEntry(kOptionTexts[2], state.settings.spacebar_tag ? " ~ON" : " ~OFF"),
      DynamicEntry(kOptionTexts[3], ""),
      DynamicEntry(kOptionTexts[4], ""),
      DynamicEntry(kOptionTexts[5], std::string(" ~") + lines),
  };
}

// Starts without entries; Run fills them in, as they depend on the state and the screen's row
// count.
OptionsMenu::OptionsMenu() : menu_(" Options ", {}) {}

OptionsResult OptionsMenu::Run(Screen& screen, ReaderState& state, const OptionsActions& actions) {
  // Rebuilt at each opening because the sort field, the tag switch and the row count may have
  // changed since the last one.
  menu_.SetEntries(OptionsEntries(state, screen.Rows()));
  SyncPalette(screen, state);
  // The chosen entry acts while the menu is still on the screen (the about
  // box and the colours submenu open over it); the menu closes after.
  OptionsResult result = OptionsResult::None;
  menu_.SetOnChoose([&](int entry) {
    // Entries count from 1 and the table from 0, so entry 3 calls actions[2]. An empty function is
    // skipped and leaves the result at None.
    if (entry >= 1 && entry <= 6 && actions[entry - 1]) result = actions[entry - 1]();
    return false;
  });
  menu_.Run(screen, screen.Rows() / 2 - 5, screen.Cols() / 2 - 13);
  // The menu outlives this call, but the callback holds references to result and actions, so it
  // must not stay installed after the return.
  menu_.SetOnChoose({});
  return result;
}

bool RunColoursMenu(Screen& screen, ReaderState& state) {
  Menu menu(" Colors ", std::vector<std::string>(kColourTexts, kColourTexts + kColourChoices));
  SyncPalette(screen, state);
  int choice = menu.Run(screen, screen.Rows() / 2, screen.Cols() / 2);
  // Entries count from 1; anything lower means no colour was picked, and the state is left
  // untouched.
  if (choice < 1) return false;
  ApplyColourSet(state, BuiltInColourSet(static_cast<ColourChoice>(choice - 1)));
  // The first sync coloured the menu itself; this one hands the new set to the screen, so the
  // redraw that follows uses it.
  SyncPalette(screen, state);
  return true;
}

// The table keeps pointers to both arguments, so the screen and the state must outlive it. Its
// order is that of OptionsEntry. Sort is an empty placeholder that a screen with a sortable list
// can replace in its copy.
OptionsActions DefaultOptionsActions(Screen& screen, ReaderState& state) {
  Screen* s = &screen;
  ReaderState* st = &state;
  return {
      [s] { ShowAbout(*s); return OptionsResult::None; },
      [] { return OptionsResult::None; },
      [st] {
        // Changes the setting in place; the menu text shows the new value at the next Run, which
        // builds the entries again.
        st->settings.spacebar_tag = !st->settings.spacebar_tag;
        return OptionsResult::None;
      },
      [s, st] { return RunColoursMenu(*s, *st) ? OptionsResult::Redraw : OptionsResult::None; },
      [s, st] {
        RunDosShell(*s, *st);
        return OptionsResult::Redraw;
      },
      [] { return OptionsResult::ToggleLines; },
  };
}

// ---- Help and about ----------------------------------------------------------------

const char* const kReaderHelp[13] = {
    "F           ~Find Text",
    "Alt S       ~Sort Index",
    "Alt T       ~Tag ALL",
    "Alt U       ~UnTag ALL",
    "Ctl S       ~Shell to DOS",
    "Spacebar    ~Tag Current",
    "<ENTER>     ~Read Item",
    "",
    "F1          ~Help",
    "F3          ~Program Options",
    "F4          ~Process Tagged Items",
    "ESC         ~Quit Program",
    "",
};

void ShowHelp(Screen& screen, const std::string& title, const std::vector<std::string>& lines) {
  const Palette& p = screen.palette();
  int top = screen.Rows() / 2 - 7;
  Window w(screen, top, 21, 15, 40, p.body, p.frame);
  w.SetTitle(title, p.title, 10);
  // Lines after the thirteenth are dropped. On 25 rows the window's top is row 5 and the first
  // line goes to row 7.
  for (size_t i = 0; i < lines.size() && i < 13; ++i)
    screen.PutMarked(screen.Rows() / 2 - 6 + static_cast<int>(i) + 1, 22, lines[i], p.label, p.highlight);
  screen.SetCursorShape(CursorShape::Hidden);
  WaitForInput(screen);
}

void ShowReaderHelp(Screen& screen) {
  // The two pointers span the whole array, so its size and the 13 here must change together.
  ShowHelp(screen, " READER : HELP ", std::vector<std::string>(kReaderHelp, kReaderHelp + 13));
}

const char* const kAboutText[19] = {
    "                                                            ",
    " KELP is a library keeper for source-code snippets.         ",
    "                                                            ",
    " Snippets live in packets, one compressed file per subject  ",
    " area, each named *.KLP.  Every snippet carries a header:   ",
    " its author, subject, keywords, date, the packet it belongs ",
    " to and a checksum of its text, so a snippet that is filed  ",
    " twice is recognised.                                       ",
    "                                                            ",
    " The main window lists a directory.  Pick a source file,    ",
    " edit it, give it a header and save it into a packet; open  ",
    " a packet to read, search, extract or print its snippets.   ",
    "                                                            ",
    " The packets stay byte-compatible with the ones made on     ",
    " DOS, so an old library keeps working here unchanged.       ",
    "                                                            ",
    " KELP reads and writes only the files you point it at.      ",
    " Your settings are kept between runs.                       ",
    "                                                            ",
};

void ShowAbout(Screen& screen) {
  const Palette& p = screen.palette();
  int rows = screen.Rows();
  Window w(screen, rows / 2 - 10, 10, 22, 65, p.body, p.frame, true);
  w.SetTitle(" ABOUT KELP ", p.title, 10);
  // Bit 7 is the blink bit of a DOS text attribute; the cast is needed because the | yields an
  // int.
  w.SetBottomTitle(" ..Any key continues.. ", static_cast<uint8_t>(p.label | 0x80), 7);
  // The bound must equal the size of kAboutText. On 25 rows the lines fill rows 4 to 22, inside a
  // window that spans rows 2 to 23.
  for (int i = 1; i <= 19; ++i) screen.Put(rows / 2 - 9 + i, 12, kAboutText[i - 1], p.body);
  screen.SetCursorShape(CursorShape::Hidden);
  WaitForInput(screen);
  screen.FlushKeys();
}

// ---- DOS shell ---------------------------------------------------------------------

void RunDosShell(Screen& screen, ReaderState& state) {
  // Everything to be put back is read before the first change: cursor, row mode, directory and
  // then the screen contents.
  CursorShape shape = screen.GetCursorShape();
  int crow = screen.CursorRow(), ccol = screen.CursorCol();
  bool tall = screen.TallMode();
  std::string here = CurrentDir();
  SavedRect saved = screen.SaveAll();
  // Done after SaveAll, so the saved picture has the tall mode's size.
  if (tall) screen.SetTallMode(false);
  screen.Clear(0x07);
  screen.GotoXY(1, 1);
  screen.Put(1, 1, kShellBanner, 0x07);
  screen.GotoXY(2, 1);
  // An empty start directory means the shell opens in the current one.
  if (!state.start_dir.empty()) ChangeDir(state.start_dir);
  RunSwapped("", "");
  ChangeDir(here);
  // The row mode comes back before Restore, so that the saved picture meets a screen of the size
  // it was taken from.
  if (tall) screen.SetTallMode(true);
  screen.Restore(saved);
  screen.SetCursorShape(shape);
  screen.GotoXY(crow, ccol);
  screen.FlushKeys();
  // Time spent in the shell is not idle time; without the restart a long visit would bring up the
  // blanker straight after the return.
  RestartIdleTimer();
}

// ---- Packet picker -----------------------------------------------------------------

std::string ForceKlpExtension(const std::string& path) {
  // "lib/notes.txt" becomes "lib/notes.KLP". The parts are joined without a separator, so this
  // relies on DirPart keeping the trailing one.
  std::string dir = DirPart(path), base, ext;
  SplitExtension(NamePart(path), base, ext);
  return dir + base + ".KLP";
}

std::string PickPacket(Screen& screen, const std::string& current) {
  FilePickerOptions o;
  o.top_row = 3;
  o.bottom_row = screen.Rows() - 2;
  // The archiver's work directories ("$$FM$$" and its private copies).
  o.exclude = [](const std::string& name, bool) { return name.find("$$FM$$") != std::string::npos; };
  std::string picked = PickFile(screen, current.empty() ? "*.KLP" : current, o);
  // The empty answer has to bypass ForceKlpExtension, which would turn it into a bare ".KLP" and
  // hide the cancel from the caller.
  return picked.empty() ? std::string() : ForceKlpExtension(picked);
}

// ---- Sounds ------------------------------------------------------------------------

void Chirp(Screen& screen) {
  if (screen.sound_on) screen.Bell();
}

}  // namespace kelp
