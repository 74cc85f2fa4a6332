// The one-line editor: its editing logic (LineEditor, independent of any
// display, also used by the console editor of console.h), the editor on the
// screen grid (EditField), the framed prompt with a title and a label
// (PromptLine), histories, and the entry form of labelled fields (RunForm).
//
// Keys: characters are inserted (or typed over after Ins); Left, Right,
// Home, End, Ctrl+Left/Right (word), Backspace, Del, Ctrl+Y (clear the
// line); Up and Down browse the history (when there is one and they are not
// exit keys); Enter and Esc end the edit, and so do the extra exit keys the
// caller names.  Characters the filter refuses, and characters beyond the
// maximum length, are refused with the bell.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "screen/keys.h"
#include "screen/screen.h"
#include "screen/widgets.h"

namespace kelp {

// Earlier entries of one prompt, the newest last (at most 20; an entry
// entered again moves to the end).
class History {
 public:
  void Add(const std::string& text);
  const std::vector<std::string>& entries() const { return entries_; }
  void Clear() { entries_.clear(); }
  static constexpr size_t kMaxEntries = 20;

 private:
  std::vector<std::string> entries_;
};

// The history kept under a name for the whole run (prompts that share a
// name share it).  ClearNamedHistories is for tests.
History& NamedHistory(const std::string& name);
void ClearNamedHistories();

using CharFilter = std::function<bool(uint8_t c)>;
// A filter accepting the characters in the given inclusive ranges.
CharFilter CharRanges(std::vector<std::pair<uint8_t, uint8_t>> ranges);

struct LineEditOptions {
  size_t max_length = 79;
  bool upper_case = false;          // typed a-z become A-Z
  CharFilter accept;                // empty: every character from 0x20
  std::vector<KeyCode> exit_keys;   // besides Enter and Esc
  History* history = nullptr;
};

struct EditResult {
  std::string text;
  KeyCode key = kKeyNone;  // the key that ended the edit
  bool Entered() const { return key == kKeyEnter; }
};

class LineEditor {
 public:
  LineEditor(std::string text, const LineEditOptions& options);

  enum class Outcome { Continue, Done, Refused };
  // Applies one key.  Done: `key` ends the edit (Enter, Esc or an exit key).
  Outcome HandleKey(KeyCode key);
  // Inserts pasted text (CP437, Screen::LastPaste) up to its first line end,
  // tabs as blanks, each character as if typed; Refused when some were.
  Outcome Paste(std::string_view text);

  const std::string& text() const { return text_; }
  size_t cursor() const { return cursor_; }  // 0-based position in text
  bool insert_mode() const { return insert_; }
  // First character shown in a field of `width` columns, kept so that the
  // cursor stays visible.
  size_t ScrollFor(size_t width);

 private:
  Outcome Insert(uint8_t c);
  std::string text_;
  LineEditOptions options_;
  size_t cursor_;
  size_t scroll_ = 0;
  bool insert_ = true;
  int history_pos_ = -1;  // -1: the text being edited, else an index
  std::string edited_;
};

// Edits `text` in place on the grid: the field is `width` columns at (row,
// col) in `attr`; longer texts scroll inside it.
EditResult EditField(Screen& screen, int row, int col, int width, uint8_t attr, std::string text,
                     const LineEditOptions& options);

// A framed prompt of 3 rows with a shadow: the title in the top frame line,
// the label and the field inside.  Centred on the screen unless row/col are
// given; as wide as label + field + 3 unless a width is given.
EditResult PromptLine(Screen& screen, std::string_view title, std::string_view label, std::string text,
                      int field_width, const LineEditOptions& options, const PaletteChoice& palette = {}, int row = 0,
                      int col = 0, int width = 0);

// ---- Entry form ---------------------------------------------------------------
struct FormField {
  std::string label;  // drawn at (row, col); the field follows it
  int row = 1, col = 1;
  int width = 10;            // columns of the field
  size_t max_length = 80;    // characters kept
  bool upper_case = false;
  CharFilter accept;
  std::string value;
};

struct FormResult {
  KeyCode key = kKeyNone;  // Enter, an accept key, or Esc
  bool Accepted() const { return key != kKeyEsc; }
};

// Edits the fields in turn.  Enter moves to the next field and, on the last
// field, ends the form with Enter; Tab and Down move on, Shift+Tab and Up
// move back (both wrap); PgDn, Ctrl+Enter and F10 accept at once from any
// field (the key is reported); Esc cancels and leaves every value as it was.
FormResult RunForm(Screen& screen, std::vector<FormField>& fields, uint8_t label_attr, uint8_t input_attr);

}  // namespace kelp
