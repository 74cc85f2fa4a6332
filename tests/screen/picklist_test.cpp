/*
 * Checks a pick list's scrolling, search, mouse and key handling against a scripted terminal.
 * Tests that run the list first queue input and Then callbacks, and Run then consumes them in
 * order, so expectations inside Then see the list between two inputs. The list gets its count and
 * lines through callbacks into the fixture, so changes to items or tags reach it.
 */
#include "screen/picklist.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "screen/script_backend.h"

namespace kelp {
namespace {

// Members are constructed in declaration order, so term must stay above screen, which is built on
// it.
class Pick : public ::testing::Test {
 protected:
  Pick() : screen(term) {
    for (const char* n : {"ALPHA.PAS", "BRAVO.PAS", "CHARLIE.PAS", "DELTA.PAS", "ECHO.PAS", "FOXTROT.PAS", "GOLF.PAS"})
      items.push_back(n);
  }
  // Lines count from 1, hence items[i - 1]. Three visible lines fill rows 5 to 7, each a tag
  // column followed by the name.
  PickList Make(int visible = 3) {
    return PickList(
        screen, 5, 10, visible, 12, [this] { return static_cast<int>(items.size()); },
        [this](int i) { return std::string(tags.count(i) ? "\x10" : " ") + items[i - 1]; }, p);
  }
  std::string Row(int r) const { return screen.TextAt(r, 10, 12); }
  ScriptBackend term;
  Screen screen;
  Palette p;
  std::vector<std::string> items;
  std::set<int> tags;
};

TEST_F(Pick, ScrollsWithTheBar) {
  PickList list = Make();
  term.Then([&] {
    EXPECT_EQ(Row(5), " ALPHA.PAS  ");
    EXPECT_EQ(screen.AttrAt(5, 10), p.bar);
    EXPECT_EQ(screen.AttrAt(6, 10), p.body);
  });
  term.Keys({kKeyDown, kKeyDown, kKeyDown});
  term.Then([&] {
    EXPECT_EQ(list.current(), 4);
    EXPECT_EQ(list.top_line(), 2);
    EXPECT_EQ(Row(5), " BRAVO.PAS  ");
    EXPECT_EQ(Row(7), " DELTA.PAS  ");
    EXPECT_EQ(screen.AttrAt(7, 10), p.bar);
  });
  term.Keys({kKeyPgDn});
  term.Then([&] { EXPECT_EQ(list.current(), 7); EXPECT_EQ(list.top_line(), 5); });
  term.Keys({kKeyPgUp});
  term.Then([&] { EXPECT_EQ(list.current(), 4); });
  term.Keys({kKeyHome});
  term.Then([&] { EXPECT_EQ(list.current(), 1); EXPECT_EQ(list.top_line(), 1); });
  term.Keys({kKeyUp, kKeyEnd});
  term.Then([&] { EXPECT_EQ(list.current(), 7); EXPECT_EQ(Row(7), " GOLF.PAS   "); });
  term.Keys({kKeyEnter});
  EXPECT_EQ(list.Run(), kKeyEnter);
  EXPECT_EQ(list.current(), 7);
  EXPECT_EQ(term.starved(), 0);
}

TEST_F(Pick, SetCurrentRule) {
  PickList list = Make(3);
  list.SetCurrent(5);
  EXPECT_EQ(list.current(), 5);
  EXPECT_EQ(list.top_line(), 3);  // 5 - (3 - 1)
  list.SetCurrent(2);
  EXPECT_EQ(list.top_line(), 1);
  list.SetCurrent(99);  // above the count: the first
  EXPECT_EQ(list.current(), 1);
}

TEST_F(Pick, IncrementalSearch) {
  PickList list = Make();
  term.Type("e");
  // The first line from the current one that holds the text, whatever its case.
  term.Then([&] { EXPECT_EQ(list.current(), 3); EXPECT_EQ(list.search(), "e"); });
  term.Type("c");
  term.Then([&] { EXPECT_EQ(list.current(), 5); EXPECT_EQ(list.search(), "ec"); });
  term.Type("q");  // nothing has "ECQ": the bell, the text stays
  term.Then([&] { EXPECT_EQ(list.search(), "ec"); EXPECT_EQ(term.bells(), 1); });
  term.Keys({kKeyBackspace});
  term.Then([&] { EXPECT_EQ(list.search(), "e"); });
  // Arriving at 6 shows that Backspace left the bar on 5.
  term.Keys({kKeyDown});
  term.Then([&] { EXPECT_EQ(list.search(), ""); EXPECT_EQ(list.current(), 6); });
  term.Keys({kKeyEsc});
  EXPECT_EQ(list.Run(), kKeyEsc);
}

TEST_F(Pick, MouseAndKeyHandler) {
  PickList list = Make();
  list.SetKeyHandler([&](KeyCode k, PickList& l) {
    if (k == kKeySpace) {
      // erase returns 0 for an untagged line, so Space toggles the tag.
      if (!tags.erase(l.current())) tags.insert(l.current());
      return PickAction::Handled;
    }
    if (k == kKeyF4) return PickAction::End;
    return PickAction::Pass;
  });
  term.Click(6, 12);  // second visible line
  term.Then([&] { EXPECT_EQ(list.current(), 2); });
  term.Key(kKeySpace);
  // The literal is split because B is a hex digit and would otherwise be read as part of the \x10
  // escape.
  term.Then([&] { EXPECT_EQ(Row(6), "\x10" "BRAVO.PAS  "); });
  term.Click(20, 12);  // outside: nothing
  term.Click(6, 15);   // on the current line: Enter
  EXPECT_EQ(list.Run(), kKeyEnter);
  term.Key(kKeyF4);
  EXPECT_EQ(list.Run(), kKeyF4);
  EXPECT_EQ(tags, (std::set<int>{2}));
  EXPECT_EQ(term.starved(), 0);
}

TEST_F(Pick, AnEmptyListStillTakesKeys) {
  // A screen over an empty list (an empty directory) keeps its keys: the
  // handler sees them, Enter chooses nothing, Esc ends.
  items.clear();
  PickList list = Make();
  std::vector<KeyCode> seen;
  list.SetKeyHandler([&](KeyCode k, PickList&) {
    seen.push_back(k);
    return k == kKeyF4 ? PickAction::End : PickAction::Pass;
  });
  term.Keys({kKeyDown, kKeyEnter, kKeyPgDn, CharKey('x'), kKeyF4});
  EXPECT_EQ(list.Run(), kKeyF4);
  EXPECT_EQ(seen, (std::vector<KeyCode>{kKeyDown, kKeyEnter, kKeyPgDn, CharKey('x'), kKeyF4}));
  EXPECT_EQ(list.current(), 1);
  // Enter does not end Run on an empty list, so the same call goes on to read Esc.
  term.Keys({kKeyEnter, kKeyEsc});
  EXPECT_EQ(list.Run(), kKeyEsc);
  EXPECT_EQ(term.starved(), 0);
}

TEST_F(Pick, TheWheelMovesTheBar) {
  PickList list = Make();
  // Three notches down and one up: 1 + 3 - 1 = 3. The bar moves by steps and does not jump to the
  // pointer's row.
  term.Wheel(6, 12, false).Wheel(6, 12, false).Wheel(6, 12, false).Wheel(6, 12, true);
  term.Then([&] { EXPECT_EQ(list.current(), 3); });
  term.Key(kKeyEsc);
  list.Run();
}

}  // namespace
}  // namespace kelp
