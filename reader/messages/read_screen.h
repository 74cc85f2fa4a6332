// The read screen: one message of the open list with its header fields
// above it, its text in the memo editor (read-only) and the bar of its
// actions: next and previous (wrapping around), mark, find, extract, print,
// kill, move and copy to another packet, the header edit, the DOS shell,
// and the copy of the text to the terminal's clipboard.  Also the
// extraction of every tagged message, which the list's F4 starts.
#pragma once

#include <string>
#include <vector>

#include "reader/core/message_index.h"
#include "reader/messages/message_list.h"
#include "screen/buttonbar.h"
#include "screen/memo_editor.h"

namespace kelp {

// Keys of their own for what a terminal cannot report (Ctrl going down and
// up, Ctrl+M apart from Enter, Ctrl+H apart from Backspace), shown on the
// bar panel's lower frame line.
inline constexpr KeyCode kKeyBarSwitch = kKeyF2;   // the Ctrl bar and back
inline constexpr KeyCode kKeyClipboard = kKeyF5;   // the text to the clipboard
inline constexpr KeyCode kKeyMoveAlt = kKeyAltM;
inline constexpr KeyCode kKeyCopyAlt = kKeyAltC;
inline constexpr KeyCode kKeyHeaderAlt = kKeyAltH;

class ReadScreen {
 public:
  explicit ReadScreen(MessageListView& list);

  // Shows message `number` and runs until the user quits (or kills or
  // moves it); answers the number the list resumes at.
  int Run(int number);

  // Loads message `number` into the read screen's own buffer (never more
  // than TextBuffer holds; cut_ tells when the entry holds more).
  void Load(int number);
  void Draw();

  const MemoEditor& memo() const { return memo_; }
  bool cut() const { return cut_; }
  bool ctrl_bar() const { return ctrl_bar_; }

 private:
  enum Command { kNext = 1, kPrev, kMark, kExtract, kPrint, kHeader, kKill, kMove, kCopy, kQuitCmd, kShell };

  void Layout();
  void DrawHeader();
  void DrawBar();
  void SetCtrlBar(bool on);
  void Translate(KeyCode key, std::vector<KeyCode>& out);
  KeyCode ClickOnBar(const MouseClick& m) const;
  void OnResize();
  // false when the read screen ends (kill, move).
  bool Perform(int code);
  void Extract();
  void Print();
  bool Kill();
  void EditHeader();
  bool MoveOrCopy(bool move);
  void CopyToClipboard();
  void Error(const std::string& text);

  MessageListView& list_;
  Screen& screen_;
  ReaderState& state_;
  MessageIndex& index_;
  std::vector<char> buffer_;
  MemoEditor memo_;
  ButtonBar normal_, ctrl_;
  int number_ = 1;
  int loaded_ = 0;
  bool cut_ = false;
  uint32_t full_size_ = 0;
  bool ctrl_bar_ = false;
  bool in_memo_ = false;
};

// The list's Enter: the read screen on message `number`.
int ReadMessages(MessageListView& list, int number);
// The list's F4, E: every tagged message into a directory the user names.
void ExtractTaggedMessages(MessageListView& list);

// Copies message `number` of the open index into the packet `target` (made
// when it does not exist) as a new entry named by the target's count + 1
// (".PAS"), dated now, with the message's author, subject and keywords and
// its whole text; the target's trailer gets `title` and its real count.
// Runs under the target's lock through the engine's rewrite; the index's
// packet is open again afterwards.  0 or the engine's status.
uint16_t CopyMessageToPacket(MessageIndex& index, int number, const std::string& target, const std::string& title);

// The header's free memory in at most 10 characters: bytes, or K, M ...
// (units of 1024) when the bytes need more than 10 digits.
std::string MemoryFieldText(unsigned long long bytes);

// The packet name field: the packet the read screen's move and copy offer,
// shared with the edit window's save and check prompts (the last one typed
// in any of them, as the full name it resolved to).
std::string& MoveCopyPacketName();

}  // namespace kelp
