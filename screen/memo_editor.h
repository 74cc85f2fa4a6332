// The memo editor: edits (or, read-only, shows) a caller's text buffer in a
// rectangle of the screen, with the keys of a DOS text editor and their
// WordStar pairs, blocks, find, undo and redo, the mouse and pasted text.
//
//   MemoEditor memo(screen);
//   memo.Open(buffer, capacity, length);        // the end mark 1A follows the text
//   memo.SetWindow(8, 2, rows - 12, 78);
//   memo.SetKeyTable({{kKeyAltS, kSave}, {kKeyF2, kWrite}});
//   memo.on_status = [&](const MemoStatus& s) { ... };
//   for (;;) {
//     int code = memo.Run();                    // a table key's code, or kQuit
//     ...                                       // Run again: cursor and view kept
//   }
//
// Keys (each refused with the bell when it cannot be done; editing keys
// always in read-only mode):
//   arrows, Ctrl+E/X/S/D            line up/down, character left/right
//   Home/End, Ctrl+Q S/D            start/end of the line
//   PgUp/PgDn, Ctrl+R/C             a window up/down
//   Ctrl+Home/End, Ctrl+Q E/X       top/bottom of the window
//   Ctrl+PgUp/PgDn, Ctrl+Q R/C      top/bottom of the text
//   Ctrl+Left/Right, Ctrl+A/F       word left/right
//   Ins, Ctrl+V                     insert/overwrite (underline/block cursor)
//   Del, Ctrl+G                     delete the character (at a line end: join)
//   Backspace, Ctrl+H               delete left (at column 1: join)
//   Enter                           split the line (CR LF)
//   Tab                             spaces to the next multiple of 8
//   Ctrl+Y, Ctrl+T, Ctrl+Q Y        delete the line / the word right / to the line end
//   Shift+arrows (Home/End/PgUp/PgDn) mark a block
//   Ctrl+K B/K                      block begin/end
//   Ctrl+K C/V/Y/H                  copy/move/delete/hide the block
//   Ctrl+K R/W                      read a file into the text / write the block
//   Ctrl+Q B/K                      to the block's begin/end
//   Ctrl+Q F, Ctrl+L                find, find next
//   Ctrl+Z, Alt+Z                   undo, redo
//   F1                              this list in a window
//   Esc                             ends Run with kQuit
// A pasted text is inserted as one step (line ends become CR LF, tabs stay,
// other control characters are dropped, none of it is a command).  A click
// places the cursor, the wheel scrolls.  What does not fit into the buffer
// is refused whole: the text stays byte for byte as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "screen/keys.h"
#include "screen/memo_text.h"
#include "screen/screen.h"
#include "screen/widgets.h"

namespace kelp {

// What the status hook is told after every change of line, column or fill.
struct MemoStatus {
  size_t line = 1;    // 1-based
  size_t column = 1;  // 1-based, tabs counted to their width
  int fill = 0;       // bytes in use x 100 / (capacity - 2), rounded
  bool insert = true;
  bool modified = false;
  char prefix = 0;  // 'K' or 'Q' while the second key of a Ctrl+K or Ctrl+Q pair is awaited
  bool operator==(const MemoStatus&) const = default;
};

// " Line: xxxx Column: xxx Buffer: 100% " for a status; the line number
// left-aligned in its 4 places, or right-aligned like the others.
std::string MemoStatusText(const MemoStatus& status, bool line_right_aligned);

// A caller's key that ends Run with its code (codes other than kQuit).
struct MemoKey {
  KeyCode key;
  int code;
};

struct MemoFind {
  std::string text;
  bool ignore_case = true;
};

enum class MemoFileOp { ReadBlock, WriteBlock };

// Where the editor stands, kept between runs and for a caller that puts the
// buffer back later (Save/Restore).
struct MemoPosition {
  MemoMarks marks;
  size_t top_line = 0, left_col = 0;
  bool insert = true;
};

// The buffer's text, the position and the undo history, taken while the
// caller reuses the buffer for something else.
struct MemoSnapshot {
  std::string text;
  MemoPosition position;
  MemoHistory history;
  bool modified = false;
};

class MemoEditor {
 public:
  static constexpr int kQuit = 0;

  explicit MemoEditor(Screen& screen);

  // ---- Set-up -------------------------------------------------------------------------
  // The caller's buffer of `capacity` bytes with a text of `length` bytes
  // (cut to capacity - 1 when it leaves no room for the end mark, which is
  // written after it).  Cursor and view go to the top; the history empties.
  void Open(char* buffer, size_t capacity, size_t length);
  void SetWindow(int top, int left, int height, int width);
  // Text and the highlight of blocks and found text.
  void SetColours(uint8_t text, uint8_t highlight);
  void SetReadOnly(bool on) { read_only_ = on; }
  bool ReadOnly() const { return read_only_; }
  void SetKeyTable(std::vector<MemoKey> table) { table_ = std::move(table); }

  // Sees every key read from the screen first and gives the keys the editor
  // handles instead (none, the key itself, or several).  It may also push
  // keys into the screen's keyboard buffer; those come back through it.
  std::function<void(KeyCode key, std::vector<KeyCode>& out)> translate_key;
  // Told after every change of line, column or fill (and when Run starts).
  std::function<void(const MemoStatus&)> on_status;
  // Asks for the text to find; false cancels.  Default: a " FIND " prompt.
  std::function<bool(MemoFind& find)> find_prompt;
  // Asks for the file of a block read or write; false cancels.  Default: a
  // prompt titled " Read Block " or " Write Block ".
  std::function<bool(MemoFileOp op, std::string& path)> file_prompt;
  // The key that shows the editor's key list (kKeyNone: none).
  KeyCode help_key = kKeyF1;
  // Colours of the editor's own prompts, messages and help (empty: the
  // screen's palette).
  PaletteChoice palette;

  // ---- Running --------------------------------------------------------------------------
  // Reads and handles keys until Esc (kQuit) or a key of the table (its code).
  int Run();
  // Handles one key as Run does after the translator; true when it ends the
  // editor, with the code in *code.
  bool HandleKey(KeyCode key, int* code = nullptr);
  // Inserts pasted text as one step; false (bell, nothing changed) when it
  // does not fit or the editor is read-only.
  bool InsertPaste(std::string_view text);
  bool Undo();
  bool Redo();
  // The caller's own changes of the text (header lines put in or taken
  // out), one undo step each, also in read-only mode; bytes go in as they
  // stand.  InsertText answers false, changing nothing, when they do not fit.
  bool InsertText(size_t pos, std::string_view bytes);
  void EraseText(size_t pos, size_t n);
  // Finds from the cursor; the cursor goes behind the hit, which is shown
  // highlighted.  false: not found (the cursor stays).
  bool Find(const MemoFind& find);
  // Draws the window and places the cursor.
  void Draw();

  // ---- State ------------------------------------------------------------------------------
  const MemoText& text() const { return text_; }
  size_t Length() const { return text_.length(); }
  size_t Cursor() const { return marks_.cursor; }
  // Moves the cursor (kept off the middle of a CR LF) and the view with it.
  void SetCursor(size_t pos);
  MemoStatus Status() const;
  bool Modified() const { return text_.Version() != saved_version_; }
  void SetUnmodified() { saved_version_ = text_.Version(); }
  size_t BlockBegin() const { return marks_.block_begin; }
  size_t BlockEnd() const { return marks_.block_end; }
  bool BlockShown() const { return BlockValid() && !marks_.block_hidden; }
  bool InsertMode() const { return insert_; }

  MemoPosition Position() const;
  void SetPosition(const MemoPosition& position);
  // Takes a copy of the text with the position and history; Restore puts
  // the text back into the buffer and the rest into the editor.
  MemoSnapshot Save();
  void Restore(MemoSnapshot snapshot);

  // The key list the help window shows.
  static const std::vector<std::string>& HelpLines();

  // The editor's own memory besides the undo history (scratch space).
  size_t ScratchBytes() const { return scratch_.capacity() + text_.ScratchBytes(); }

 private:
  enum class Prefix { None, K, Q };
  bool Dispatch(KeyCode key, int* code);
  void HandlePrefixed(Prefix prefix, KeyCode key);
  bool Refuse();
  bool Editable();

  // Moves
  void MoveTo(size_t pos, bool keep_column = false);
  void MoveLines(long delta);
  void CharLeft();
  void CharRight();
  void MoveToLine(size_t line);
  void WordLeft();
  void WordRight();
  void ScrollLines(long delta);
  void Wheel(long delta);
  void ClickAt(int row, int col);
  void ShiftMove(KeyCode base);

  // Edits
  void Begin(MemoRun run = MemoRun::None, bool join = false);
  void Commit();
  bool TypeChar(uint8_t c, bool join);
  bool InsertBytes(std::string_view bytes, MemoRun run = MemoRun::None, bool join = false);
  bool PastePart(std::string_view text, bool join);
  void Backspace();
  void DeleteChar();
  void DeleteLine();
  void DeleteWordRight();
  void DeleteToLineEnd();
  void AfterInsert(size_t pos, size_t n);
  // One undo step that erases `n` bytes at `pos`, the marks following.
  void EraseStep(size_t pos, size_t n);
  void AfterErase(size_t pos, size_t n);

  // Blocks
  bool BlockValid() const { return marks_.block_begin < marks_.block_end && marks_.block_end <= text_.length(); }
  void BlockCopy();
  void BlockMove();
  void BlockDelete();
  void BlockRead();
  void BlockWrite();
  // The block file's name through file_prompt or the prompt titled `title`;
  // false when none was given.  A name given is kept for the next time.
  bool AskBlockFile(MemoFileOp op, const char* title, std::string& path);

  // Find, help
  void FindCommand(bool ask);
  void ShowHelp();
  void Message(std::string_view text);

  // View
  size_t VisualColumn(size_t pos) const;
  size_t PosAtColumn(size_t line_start, size_t column) const;
  void KeepCursorVisible();
  void ReportStatus(bool always);
  void DrawRow(int row, size_t pos, bool has_line);

  Screen& screen_;
  MemoText text_;
  int top_ = 1, left_ = 1, height_ = 1, width_ = 1;
  uint8_t attr_ = 0x1E, highlight_ = 0x71;
  bool read_only_ = false;
  bool insert_ = true;
  std::vector<MemoKey> table_;
  std::vector<KeyCode> pending_;  // translated keys still to handle
  Prefix prefix_ = Prefix::None;
  MemoMarks marks_;
  size_t top_line_ = 0, left_col_ = 0;
  size_t goal_col_ = MemoText::npos;  // column kept by vertical moves
  size_t shift_anchor_ = MemoText::npos;
  size_t found_pos_ = 0, found_len_ = 0;
  MemoRun last_run_ = MemoRun::None;  // the last key typed a character or pasted
  MemoFind last_find_;
  bool have_find_ = false;
  std::string block_file_;
  std::string scratch_;  // pasted text with its line ends made CR LF; block copies
  uint64_t saved_version_ = 0;
  MemoStatus reported_;
  bool have_reported_ = false;
};

}  // namespace kelp
