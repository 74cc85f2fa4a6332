// The text under the memo editor: a caller's buffer of fixed capacity that
// holds the text, its length kept apart from the bytes, and the end mark 1A
// written right after the last byte after every change.  A 1A inside the
// text is an ordinary character.
//
// Lines end with LF; a CR right before that LF belongs to the line end
// (CR LF), a CR anywhere else is a character.  Nothing is stored per line:
// every line question is answered from the bytes (memchr and a word-wide
// newline count) with one remembered line start, so a change costs a
// memmove of the buffer and nothing more.
//
// Every change goes through Insert, Erase and Rotate, which refuse what does
// not fit and record what they did in the undo history: a step is a group of
// changes with the cursor and block marks before and after it, undone and
// redone as one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace kelp {

inline constexpr uint8_t kTextEndMark = 0x1A;

// A character of a word for the word moves and deletions: digits, letters,
// "_", the accented letters of code page 437 and its sharp s.
inline bool IsMemoWordChar(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         (c >= 0x80 && c <= 0xA5) || c == 0xE1;
}

// What an undo step puts back besides the text.
struct MemoMarks {
  size_t cursor = 0;
  size_t block_begin = 0, block_end = 0;
  bool block_hidden = false;
  bool operator==(const MemoMarks&) const = default;
};

enum class MemoRun : uint8_t { None, Typing, Paste };

// One recorded undo history (moved out and back by a caller that reuses the
// buffer meanwhile).
struct MemoHistory {
  struct Change {
    enum class Kind : uint8_t { Insert, Erase, Rotate } kind;
    size_t pos = 0;          // Insert/Erase: where; Rotate: first
    size_t middle = 0, last = 0;  // Rotate
    std::string bytes;       // Insert/Erase: the bytes put in or taken out
  };
  struct Step {
    std::vector<Change> changes;
    MemoMarks before, after;
    // A run of steps of one kind that may join: consecutive typed characters,
    // the parts of one paste that came in several pieces.
    MemoRun run = MemoRun::None;
    size_t Bytes() const;
  };
  std::deque<Step> undo;
  std::vector<Step> redo;
  size_t undo_bytes = 0;
};

class MemoText {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);
  // At least this many steps stay undoable, however large they are; beyond
  // them the oldest go once there are kMaxUndoSteps or kMaxUndoBytes.
  static constexpr size_t kMinUndoSteps = 200;
  static constexpr size_t kMaxUndoSteps = 1000;
  static constexpr size_t kMaxUndoBytes = 16u << 20;

  // Takes the caller's buffer.  `length` bytes are the text; a length that
  // leaves no room for the end mark is cut to capacity - 1.  The end mark is
  // written after the text.  The history is emptied.
  void Open(char* buffer, size_t capacity, size_t length);

  const char* data() const { return buf_; }
  char* data() { return buf_; }
  size_t length() const { return len_; }
  size_t capacity() const { return cap_; }
  // Bytes in use: the text and its end mark.
  size_t BytesInUse() const { return buf_ ? len_ + 1 : 0; }
  // The longest text a change may leave: the bytes in use stay within
  // capacity - 2, the 100% of the fill.
  size_t MaxLength() const { return cap_ >= 3 ? cap_ - 3 : 0; }
  // How many bytes may still be inserted.
  size_t Room() const { return len_ < MaxLength() ? MaxLength() - len_ : 0; }
  // Bytes in use x 100 / (capacity - 2), rounded.
  int FillPercent() const;
  uint8_t At(size_t pos) const { return static_cast<uint8_t>(buf_[pos]); }
  std::string_view View(size_t pos, size_t n) const { return {buf_ + pos, n}; }

  // ---- Lines --------------------------------------------------------------------------
  size_t LineStart(size_t pos) const;
  // End of the line's characters (before its CR LF or LF), or the length.
  size_t LineEnd(size_t pos) const;
  // Start of the next line, or npos on the last line.
  size_t NextLineStart(size_t pos) const;
  // Start of the previous line, or npos on the first.
  size_t PrevLineStart(size_t pos) const;
  // Bytes of the line end at `end` (a LineEnd): 2 for CR LF, 1 for LF, 0 at
  // the end of the text.
  size_t LineBreakLength(size_t end) const;
  // 0-based line number of the line holding pos.
  size_t LineOf(size_t pos) const;
  size_t LineCount() const { return LineOf(len_) + 1; }
  // Start of line `line` (the last line when there are fewer).
  size_t StartOfLine(size_t line) const;
  // Newlines in [from, to).
  size_t CountNewlines(size_t from, size_t to) const;
  // A position between the CR and the LF of a line end moves before the CR.
  size_t Normalize(size_t pos) const;

  // ---- Changes (false: it does not fit, nothing changed) ------------------------------
  bool Insert(size_t pos, std::string_view bytes);
  void Erase(size_t pos, size_t n);
  // Swaps [first, middle) and [middle, last).
  void Rotate(size_t first, size_t middle, size_t last);

  // ---- History -------------------------------------------------------------------------
  // Changes between Begin and Commit are one step (a step without changes is
  // dropped).  A step of a run joins the previous one when `join` is asked,
  // that one was of the same run and it ended where this one begins.
  void Begin(const MemoMarks& before, MemoRun run = MemoRun::None, bool join = false);
  void Commit(const MemoMarks& after);
  bool CanUndo() const { return !history_.undo.empty(); }
  bool CanRedo() const { return !history_.redo.empty(); }
  // Undoes or redoes one step; `marks` becomes what it recorded.
  bool Undo(MemoMarks& marks);
  bool Redo(MemoMarks& marks);
  void ClearHistory() { history_ = {}; }
  size_t UndoSteps() const { return history_.undo.size(); }
  size_t HistoryBytes() const;
  MemoHistory TakeHistory();
  // Memory kept for changes besides the history.
  size_t ScratchBytes() const { return rotate_.capacity(); }
  void PutHistory(MemoHistory history) { history_ = std::move(history); }
  // Counts every change since Open (undo counts as a change).
  uint64_t Version() const { return version_; }

 private:
  void RawInsert(size_t pos, std::string_view bytes);
  void RawErase(size_t pos, size_t n);
  void RawRotate(size_t first, size_t middle, size_t last);
  void Apply(const MemoHistory::Change& c, bool reverse);
  void Touched(size_t pos);
  void Record(MemoHistory::Change c);
  void Trim();

  char* buf_ = nullptr;
  size_t cap_ = 0, len_ = 0;
  // One remembered line start and its number, for line questions near the
  // last one asked.
  mutable size_t anchor_pos_ = 0, anchor_line_ = 0;
  MemoHistory history_;
  MemoHistory::Step open_;
  std::string rotate_;  // the shorter side of a rotation, at most half the text
  bool in_step_ = false, joined_ = false;
  uint64_t version_ = 0;
};

}  // namespace kelp
