// The scrolling pick list: one line per item in a rectangle of the screen,
// a selection bar on the current item, Up/Down (and the mouse wheel),
// PgUp/PgDn, Home/End, mouse clicks and incremental search.  The caller supplies the number of items,
// the text of each line, and a key handler that sees every key first.
//
// The list draws only its lines; a frame around them is the caller's Window.
#pragma once

#include <functional>
#include <string>

#include "screen/screen.h"
#include "screen/widgets.h"

namespace kelp {

enum class PickAction {
  Pass,     // the list handles the key itself
  Handled,  // the handler did it; redraw and go on
  End,      // leave Run with this key
};

class PickList {
 public:
  using CountFn = std::function<int()>;
  using LineFn = std::function<std::string(int item)>;  // 1-based, CP437 text
  using KeyFn = std::function<PickAction(KeyCode key, PickList& list)>;

  // The lines fill rows top .. top + visible - 1, columns left .. left + width - 1.
  PickList(Screen& screen, int top, int left, int visible, int width, CountFn count, LineFn line,
           const PaletteChoice& palette = {});

  void SetKeyHandler(KeyFn handler) { on_key_ = std::move(handler); }
  void SetLayout(int top, int left, int visible, int width);
  // The list's colours (body, bar); none: the screen's palette.
  void SetPalette(const PaletteChoice& palette) { palette_ = palette; }

  int current() const { return current_; }
  int top_line() const { return top_line_; }
  int visible() const { return visible_; }
  // Makes item n current; a number above the count selects the first item.
  // The top line becomes n - (visible - 1) (at least 1).
  void SetCurrent(int n);

  // Draws the visible lines with the bar.
  void Draw();
  // Runs until Enter (on a line, or a click on the current line), Esc, or a
  // key the handler ends with; returns that key.  With no items the list
  // still takes keys: the handler sees each one (a screen over an empty
  // directory keeps its own keys), Esc ends, and Enter ends only when an item
  // is there to choose.
  KeyCode Run();

  // The incremental search text (typed characters; any other key empties it).
  const std::string& search() const { return search_; }

 private:
  void Clamp();
  bool Search(const std::string& text, int from);

  Screen* screen_;
  int top_, left_, visible_, width_;
  CountFn count_;
  LineFn line_;
  KeyFn on_key_;
  PaletteChoice palette_;
  int current_ = 1, top_line_ = 1;
  std::string search_;
};

}  // namespace kelp
