/*
 * Edits one line of text in memory and wraps that editor in screen loops for a field, a framed
 * prompt and a form. EditField draws the visible part of the text, reads a key, passes it to
 * LineEditor and acts on the outcome: go on, ring the bell or return. PromptLine places a window
 * and hands over to EditField, while RunForm calls EditField once per visit to a field and uses
 * the key that ended it to choose the next one. Throughout, the cursor stays between 0 and the
 * text length.
 */
#include "screen/lineedit.h"

#include <algorithm>

namespace kelp {

// ---- History -----------------------------------------------------------------------

void History::Add(const std::string& text) {
  if (text.empty()) return;
  // Dropping an equal entry first keeps the list free of duplicates, and as each call adds at most
  // one entry, removing a single oldest one restores the limit.
  entries_.erase(std::remove(entries_.begin(), entries_.end(), text), entries_.end());
  entries_.push_back(text);
  if (entries_.size() > kMaxEntries) entries_.erase(entries_.begin());
}

namespace {
std::map<std::string, History>& Histories() {
  static std::map<std::string, History> histories;
  return histories;
}
}  // namespace

// Creates an empty history on first use of a name. Map nodes do not move, so the reference stays
// valid while other names are added; ClearNamedHistories ends its life.
History& NamedHistory(const std::string& name) { return Histories()[name]; }
void ClearNamedHistories() { Histories().clear(); }

CharFilter CharRanges(std::vector<std::pair<uint8_t, uint8_t>> ranges) {
  // The filter owns its ranges, so it can outlive the call. With no ranges it refuses every
  // character.
  return [ranges = std::move(ranges)](uint8_t c) {
    for (auto [lo, hi] : ranges)
      if (c >= lo && c <= hi) return true;
    return false;
  };
}

// ---- LineEditor --------------------------------------------------------------------

LineEditor::LineEditor(std::string text, const LineEditOptions& options)
    : text_(std::move(text)), options_(options) {
  // Starting text is cut to the limit but not passed through the filter or the upper-case option.
  if (text_.size() > options_.max_length) text_.resize(options_.max_length);
  cursor_ = text_.size();
}

LineEditor::Outcome LineEditor::HandleKey(KeyCode key) {
  if (key == kKeyEnter || key == kKeyEsc) {
    if (key == kKeyEnter && options_.history) options_.history->Add(text_);
    return Outcome::Done;
  }
  // Tested before the editing keys, so a caller that lists Up or Down here gets them back instead
  // of browsing the history.
  if (std::find(options_.exit_keys.begin(), options_.exit_keys.end(), key) != options_.exit_keys.end())
    return Outcome::Done;
  auto is_word = [&](size_t i) { return text_[i] != ' '; };
  switch (key) {
    case kKeyLeft: if (cursor_ > 0) --cursor_; return Outcome::Continue;
    case kKeyRight: if (cursor_ < text_.size()) ++cursor_; return Outcome::Continue;
    case kKeyHome: cursor_ = 0; return Outcome::Continue;
    case kKeyEnd: cursor_ = text_.size(); return Outcome::Continue;
    // Skips blanks, then the word before them: in "ab cd" the cursor goes from 5 to 3, then to 0.
    // Ctrl+Right skips in the opposite order and so also lands on the start of a word.
    case kKeyCtrlLeft:
      while (cursor_ > 0 && !is_word(cursor_ - 1)) --cursor_;
      while (cursor_ > 0 && is_word(cursor_ - 1)) --cursor_;
      return Outcome::Continue;
    case kKeyCtrlRight:
      while (cursor_ < text_.size() && is_word(cursor_)) ++cursor_;
      while (cursor_ < text_.size() && !is_word(cursor_)) ++cursor_;
      return Outcome::Continue;
    case kKeyBackspace:
      if (cursor_ == 0) return Outcome::Refused;
      text_.erase(--cursor_, 1);
      return Outcome::Continue;
    case kKeyDel:
      if (cursor_ >= text_.size()) return Outcome::Refused;
      text_.erase(cursor_, 1);
      return Outcome::Continue;
    case kKeyCtrlY:
      text_.clear();
      cursor_ = 0;
      return Outcome::Continue;
    case kKeyIns: insert_ = !insert_; return Outcome::Continue;
    case kKeyUp:
    case kKeyDown: {
      if (!options_.history || options_.history->entries().empty()) return Outcome::Refused;
      const auto& e = options_.history->entries();
      int n = static_cast<int>(e.size());
      // The unsaved line is kept on leaving it, so that Down past the newest entry can bring it
      // back. With 3 entries the first Up goes from 3 to index 2, and Down from there reaches 3
      // and restores the line. Changes made to a recalled entry are lost on moving on; the history
      // itself is untouched.
      if (history_pos_ < 0) edited_ = text_;
      int pos = history_pos_ < 0 ? n : history_pos_;
      pos += key == kKeyUp ? -1 : 1;
      if (pos < 0) return Outcome::Refused;
      if (pos >= n) {
        if (history_pos_ < 0) return Outcome::Refused;
        history_pos_ = -1;
        text_ = edited_;
      } else {
        history_pos_ = pos;
        // A history may be shared with a prompt that allows longer text, hence the cut.
        text_ = e[pos].substr(0, options_.max_length);
      }
      cursor_ = text_.size();
      return Outcome::Continue;
    }
    default: break;
  }
  if (!IsCharKey(key)) return Outcome::Refused;
  return Insert(KeyChar(key));
}

LineEditor::Outcome LineEditor::Paste(std::string_view text) {
  Outcome result = Outcome::Continue;
  for (char ch : text.substr(0, text.find('\n'))) {
    auto c = static_cast<uint8_t>(ch == '\t' ? ' ' : ch);
    // A refused character does not stop the paste: with a digits filter "1a2" inserts "12" and
    // reports Refused.
    if (Insert(c) == Outcome::Refused) result = Outcome::Refused;
  }
  return result;
}

LineEditor::Outcome LineEditor::Insert(uint8_t c) {
  // Converted before the filter runs, so a filter for A-Z also takes a typed 'a'.
  if (options_.upper_case) c = static_cast<uint8_t>(UpperChar(c));
  if (options_.accept && !options_.accept(c)) return Outcome::Refused;
  // Typing over leaves the length unchanged and works in a full line; at the end of the text it
  // has to append, so the limit applies there too.
  if (insert_ || cursor_ >= text_.size()) {
    if (text_.size() >= options_.max_length) return Outcome::Refused;
    text_.insert(cursor_, 1, static_cast<char>(c));
  } else {
    text_[cursor_] = static_cast<char>(c);
  }
  ++cursor_;
  return Outcome::Continue;
}

size_t LineEditor::ScrollFor(size_t width) {
  if (width == 0) return 0;
  // The view moves just far enough to show the cursor: at width 10 with scroll 0, cursor 10 gives
  // scroll 1. The result never exceeds the cursor, which EditField relies on when it subtracts the
  // two.
  if (cursor_ < scroll_) scroll_ = cursor_;
  if (cursor_ >= scroll_ + width) scroll_ = cursor_ - width + 1;
  return scroll_;
}

// ---- On the grid ---------------------------------------------------------------------

EditResult EditField(Screen& screen, int row, int col, int width, uint8_t attr, std::string text,
                     const LineEditOptions& options) {
  LineEditor ed(std::move(text), options);
  CursorShape shape = screen.GetCursorShape();
  for (;;) {
    size_t first = ed.ScrollFor(static_cast<size_t>(width));
    std::string shown = ed.text().substr(std::min(first, ed.text().size()), static_cast<size_t>(width));
    // Padding with blanks wipes what a longer text left in the field.
    shown.resize(static_cast<size_t>(width), ' ');
    screen.Put(row, col, shown, attr);
    screen.GotoXY(row, col + static_cast<int>(ed.cursor() - first));
    screen.SetCursorShape(ed.insert_mode() ? CursorShape::Underline : CursorShape::Block);
    KeyCode k = screen.ReadKey();
    // A paste is routed around HandleKey, so it cannot end the edit, even if kKeyPaste is among
    // the exit keys.
    LineEditor::Outcome o = k == kKeyPaste ? ed.Paste(screen.LastPaste()) : ed.HandleKey(k);
    if (o == LineEditor::Outcome::Done) {
      screen.SetCursorShape(shape);
      return EditResult{ed.text(), k};
    }
    if (o == LineEditor::Outcome::Refused && !IsMouseKey(k)) screen.Bell();
  }
}

EditResult PromptLine(Screen& screen, std::string_view title, std::string_view label, std::string text,
                      int field_width, const LineEditOptions& options, const PaletteChoice& palette, int row,
                      int col, int width) {
  const Palette p = screen.PaletteFor(palette);
  // The 3 extra columns are the two frame sides and one blank after the field.
  if (width <= 0) width = static_cast<int>(label.size()) + field_width + 3;
  if (row <= 0) row = screen.Rows() / 2 - 1;
  // Width 29 on 80 columns starts at column 26; a window wider than the screen starts at 1.
  if (col <= 0) col = std::max(1, (screen.Cols() - width) / 2 + 1);
  Window w(screen, row, col, 3, width, p.body, p.frame, true);
  w.SetTitle(title, p.title);
  screen.Put(row + 1, col + 1, label, p.label);
  return EditField(screen, row + 1, col + 1 + static_cast<int>(label.size()), field_width, p.input, std::move(text),
                   options);
}

// ---- Entry form -------------------------------------------------------------------------

FormResult RunForm(Screen& screen, std::vector<FormField>& fields, uint8_t label_attr, uint8_t input_attr) {
  if (fields.empty()) return FormResult{kKeyEnter};
  std::vector<std::string> original;
  // Values are written back after each visit to a field, so Esc needs these copies to undo them
  // all.
  for (const FormField& f : fields) original.push_back(f.value);
  auto draw = [&](const FormField& f) {
    screen.Put(f.row, f.col, f.label, label_attr);
    std::string shown = f.value.substr(0, static_cast<size_t>(f.width));
    shown.resize(static_cast<size_t>(f.width), ' ');
    screen.Put(f.row, f.col + static_cast<int>(f.label.size()), shown, input_attr);
  };
  for (const FormField& f : fields) draw(f);
  int n = static_cast<int>(fields.size());
  int i = 0;
  for (;;) {
    FormField& f = fields[i];
    LineEditOptions o;
    o.max_length = f.max_length;
    o.upper_case = f.upper_case;
    o.accept = f.accept;
    o.exit_keys = {kKeyTab, kKeyShiftTab, kKeyUp, kKeyDown, kKeyPgDn, kKeyCtrlEnter, kKeyF10};
    EditResult r = EditField(screen, f.row, f.col + static_cast<int>(f.label.size()), f.width, input_attr, f.value, o);
    f.value = r.text;
    // EditField may leave the field scrolled; this shows it from its first character again.
    draw(f);
    switch (r.key) {
      case kKeyEsc:
        for (int k = 0; k < n; ++k) fields[k].value = original[k];
        for (const FormField& g : fields) draw(g);
        return FormResult{kKeyEsc};
      case kKeyEnter:
        if (i == n - 1) return FormResult{kKeyEnter};
        ++i;
        break;
      case kKeyTab: case kKeyDown: i = (i + 1) % n; break;
      // Adding n keeps the operand from going negative: with 3 fields, 0 goes to 2, whereas -1 % 3
      // is -1 in C++.
      case kKeyShiftTab: case kKeyUp: i = (i + n - 1) % n; break;
      // An exit key added above without a case here ends the form as accepted.
      default: return FormResult{r.key};  // PgDn, Ctrl+Enter, F10
    }
  }
}

}  // namespace kelp
