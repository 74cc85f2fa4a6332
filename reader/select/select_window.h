// The snippet selection window, the reader's main screen: the sorted list
// of one directory, its status line of buttons, and the keys that act on
// it (Enter, Esc, F1, F3, Alt+M, Space).  The keys are one table, so that
// later screens can add theirs.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "reader/core/settings.h"
#include "reader/select/select_list.h"
#include "reader/ui/options.h"
#include "screen/buttonbar.h"
#include "screen/picklist.h"
#include "screen/screen.h"

namespace kelp {

// The listing state of the whole run.
struct ListingState {
  std::string list_dir;         // ListDir (kept in AddModeConfig)
  std::string file_mask = "*.*";  // FileMask
  std::string grep_dir;         // GrepDir (kept in AddModeConfig)
  std::string target_packet;    // TargetPacket
  // The snippet header fields the edit window offers first.
  std::string header_from = "KELP SUPPORT GROUP";
  std::string header_subject, header_keys, header_packet;
};
ListingState& Listing();

extern const char* const kSelectHelp[13];

class SelectWindow {
 public:
  enum class Flow { Continue, Quit };
  using Command = std::function<Flow(SelectWindow&)>;

  SelectWindow(Screen& screen, ReaderState& state, ListingState& listing);

  // Lists `dir` with the current FileMask (the title follows it; ListDir
  // stays) and puts the cursor on the first entry.
  void List(const std::string& dir);
  // Draws the whole screen: the list window, its title, the status line.
  void Draw();
  // The main loop: returns when the user confirms Quit.
  void Run();

  // What Enter on a file does (the edit window); `path` is the full path.
  std::function<void(SelectWindow&, const std::string& path)> open_file;
  // Adds or replaces the command of a key.
  void SetCommand(KeyCode key, Command command);
  // Runs the command of a key as if it was pressed; Continue for a key
  // without one.
  Flow Press(KeyCode key);

  // ---- For the edit window ----------------------------------------------------------
  const std::vector<SelectEntry>& entries() const { return entries_; }
  // The current entry, or nullptr when the list is empty.
  const SelectEntry* Current() const;
  int CurrentIndex() const { return list_.current() - 1; }  // 0-based
  void SetCurrentIndex(int index) { list_.SetCurrent(index + 1); }
  void ReplaceCurrentText(const std::string& text);
  const std::string& Title() const { return title_; }
  const std::string& ShownDir() const { return shown_dir_; }
  OptionsMenu& options() { return options_; }
  Screen& screen() { return *screen_; }

  // ---- Layout -----------------------------------------------------------------------
  int FrameTop() const { return 2; }
  int FrameBottom() const { return screen_->Rows() - 7; }
  int StatusRow() const { return screen_->Rows() - 1; }

 private:
  void InstallCommands();
  std::string LineOf(int item) const;
  Flow Enter();
  Flow Quit();
  Flow NewMask();
  Flow Options();
  void Relayout();

  Screen* screen_;
  ReaderState* state_;
  ListingState* listing_;
  std::vector<SelectEntry> entries_;
  std::string shown_dir_;
  std::string title_;
  PickList list_;
  OptionsMenu options_;
  ButtonBar bar_;
  std::vector<std::pair<KeyCode, Command>> commands_;
};

}  // namespace kelp
