// The small screens every reader screen shares: the options menu (F3) with
// its colours submenu, the help window, the about box, the DOS shell, the
// packet picker and the chirp.  (Button bars with their own hit areas are
// screen/buttonbar.h.)
//
// The options menu is the same everywhere; what each entry does is the
// opening screen's business, given as a table of six actions.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "reader/core/settings.h"
#include "screen/keys.h"
#include "screen/screen.h"
#include "screen/widgets.h"

namespace kelp {

// The widgets' colour roles from a colour set (slot order).
Palette PaletteOf(const ColourSet& set);
// Makes the reader's current colours the screen's palette, which every
// widget draws in.
void SyncPalette(Screen& screen, const ReaderState& state);

// ---- Options menu ----------------------------------------------------------------
enum class OptionsResult { None, Resort, Redraw, ToggleLines };

enum OptionsEntry { kOptAbout = 1, kOptSort, kOptSpacebarTag, kOptColors, kOptDosShell, kOptScreenLines };

// The six entry texts for the current settings and row count.
std::vector<std::string> OptionsEntries(const ReaderState& state, int rows);
// A dynamic entry: the text without its trailing blanks, the suffix, then
// padded (or cut) to 22 characters.
std::string DynamicEntry(const std::string& text, const std::string& suffix);

// What each entry does, indexed by OptionsEntry - 1.
using OptionsActions = std::array<std::function<OptionsResult()>, 6>;

class OptionsMenu {
 public:
  OptionsMenu();
  // Rebuilds the texts, runs the menu at (rows div 2) - 5, (cols div 2) - 13
  // and performs the chosen entry's action.
  OptionsResult Run(Screen& screen, ReaderState& state, const OptionsActions& actions);
  // Puts the bar back on entry 1 (a newly opened list).
  void Reset() { menu_.SetCurrent(1); }
  int current() const { return menu_.current(); }

 private:
  Menu menu_;
};

// The actions that are the same on every screen: About, Spacebar Tag,
// Colors (the submenu; Redraw when a set was chosen), Dos Shell (Redraw)
// and Screen Lines (ToggleLines); Sort does nothing.
OptionsActions DefaultOptionsActions(Screen& screen, ReaderState& state);

// The colours submenu at the screen centre; true when a set was chosen
// (and applied).
bool RunColoursMenu(Screen& screen, ReaderState& state);

// ---- Help and about ---------------------------------------------------------------
// The reader's help lines (the message list's).
extern const char* const kReaderHelp[13];
// A framed window of 15 x 40 at (rows div 2) - 7, column 21, titled at
// offset 10, the lines from (rows div 2) - 5, column 22; stays until a key
// or a click.
void ShowHelp(Screen& screen, const std::string& title, const std::vector<std::string>& lines);
void ShowReaderHelp(Screen& screen);

extern const char* const kAboutText[19];
// 22 x 65 with a shadow at (rows div 2) - 10, column 10; closes on a key or
// a click, keys typed ahead are dropped.
void ShowAbout(Screen& screen);

// ---- DOS shell --------------------------------------------------------------------
// Runs the command interpreter in the start directory with the terminal in
// its normal mode (the program's ShellHooksGuard, with kShellBanner, hands
// the terminal over), then comes back to the directory it was in, the row
// mode and the screen as they were.
void RunDosShell(Screen& screen, ReaderState& state);
inline constexpr const char* kShellBanner = "Type \"EXIT\" to Return To Reader";

// ---- Packet picker ----------------------------------------------------------------
// The file picker on `current` (or "*.KLP"); the chosen file's full path
// with the extension KLP, or "" after Esc.
std::string PickPacket(Screen& screen, const std::string& current);
// The name with its extension replaced by KLP.
std::string ForceKlpExtension(const std::string& path);

// ---- Sounds -----------------------------------------------------------------------
// The chirp: one bell here (a tone sweep has no terminal form), only when
// sound is on.
void Chirp(Screen& screen);

}  // namespace kelp
