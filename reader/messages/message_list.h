// The message list: one packet's snippets, a line each, the hub from which
// the user reads, tags, sorts, finds, zaps and leaves.  Kills are applied to
// the packet when the list is left.
#pragma once

#include <functional>
#include <string>

#include "reader/core/message_index.h"
#include "reader/core/settings.h"
#include "reader/ui/options.h"
#include "screen/buttonbar.h"
#include "screen/picklist.h"
#include "screen/screen.h"

namespace kelp {

class MessageListView;

// What other screens add to the list: the read screen (Enter; it answers
// the message number the list resumes at) and the extraction of the tagged
// messages (F4, E).
struct MessageListHooks {
  std::function<int(MessageListView& list, int number)> read;
  std::function<void(MessageListView& list)> extract_tagged;
};
// The hooks every list of the run gets (the read screen installs its own).
MessageListHooks& DefaultMessageListHooks();

// Private command codes of the list.
inline constexpr int kCmdResort = 240, kCmdScreenLines = 241, kCmdRedraw = 242;

class MessageListView {
 public:
  MessageListView(Screen& screen, ReaderState& state, MessageListHooks hooks);

  // Opens the packet and runs the list until the user leaves it; then
  // applies the kills.  A packet without entries says "No files in KELP
  // file" and returns; any other packet error is the fatal report.  The bar
  // starts on the entry at packet position `at` (1 = the first entry of the
  // packet, whatever the sort), or on the first line when none is there.
  void Run(const std::string& packet, uint32_t at = 0);

  // ---- For the read screen and the actions ------------------------------------------
  MessageIndex& index() { return index_; }
  Screen& screen() { return *screen_; }
  ReaderState& state() { return *state_; }
  uint16_t new_since() const { return new_since_; }
  int current() const { return list_.current(); }
  void SetCurrent(int number) { list_.SetCurrent(number); }
  // Kill current: the cursor goes one up (not below 1).
  void KillCurrent(int number);
  void Draw();

  // ---- Layout -------------------------------------------------------------------------
  int Visible() const;
  int BarRow() const { return screen_->Rows() - 2; }

 private:
  PickAction OnKey(KeyCode key);
  void Find();
  bool IncrementalSearch(uint8_t c);
  void SortWindow();
  void Resort(SortField field);
  void SelectAction();
  void Zap();
  void Options();
  void Relayout();

  Screen* screen_;
  ReaderState* state_;
  MessageListHooks hooks_;
  MessageIndex index_;
  PickList list_;
  ButtonBar bar_;
  uint16_t new_since_ = 0;
  std::string find_text_;
  std::string typed_;  // the incremental search, at most 16 characters
  bool leave_ = false;
  bool in_list_ = false;  // resizes come as keys while the list runs
  OptionsMenu menu_;
};

// While it lives, a terminal resize reaches the screen's readers as
// kKeyResize whenever `active` is true (the filter installed before still
// sees every key); otherwise it is swallowed as before.
class ResizeKeys {
 public:
  ResizeKeys(Screen& screen, const bool& active);
  ~ResizeKeys();
  ResizeKeys(const ResizeKeys&) = delete;
  ResizeKeys& operator=(const ResizeKeys&) = delete;

 private:
  Screen& screen_;
  Screen::KeyFilter old_;
};

// After a resize in the 43/50-line mode: 50 or 43 rows while the terminal
// has them, else back to 25.  True when the row count changed.
bool FollowTerminalRows(Screen& screen, ReaderState& state);

// Opens the message list on a packet (the callers: browse, the grep's
// result, the duplicate check's View on the match's entry, --open).
void OpenMessageList(Screen& screen, ReaderState& state, const std::string& packet, uint32_t at = 0);

// The fatal packet error report: the one-line message on the middle row
// after the two-tone beep, a key, then the program ends with exit code 1
// through its exit procedures.  Unsaved text is written out first by the
// hook the edit window installs.
[[noreturn]] void ReportPacketError(Screen& screen, const ReaderState& state, uint16_t status);
// What runs before a fatal end (the edit window saves its unsaved text and
// answers a line telling where, or "").
void SetFatalSaveHook(std::function<std::string()> hook);

}  // namespace kelp
