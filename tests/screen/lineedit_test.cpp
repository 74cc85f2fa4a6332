#include "screen/lineedit.h"

#include <gtest/gtest.h>

#include "screen/console.h"
#include "screen/script_backend.h"

namespace kelp {
namespace {

struct EditCase {
  const char* name;
  std::string start;
  std::vector<KeyCode> keys;  // ending with the key that ends the edit
  std::string text;
  size_t cursor;
};

LineEditOptions Small() {
  LineEditOptions o;
  o.max_length = 8;
  return o;
}

TEST(LineEditor, Keys) {
  const KeyCode a = CharKey('a'), b = CharKey('b'), x = CharKey('x');
  const EditCase cases[] = {
      {"typing appends", "AB", {a, b}, "ABab", 4},
      {"home then insert", "AB", {kKeyHome, x}, "xAB", 1},
      {"overwrite after Ins", "ABC", {kKeyHome, kKeyIns, x, x}, "xxC", 2},
      {"overwrite at the end appends", "A", {kKeyIns, x}, "Ax", 2},
      {"backspace", "ABC", {kKeyBackspace, kKeyLeft, kKeyBackspace}, "B", 0},
      {"delete", "ABC", {kKeyHome, kKeyDel, kKeyEnd, kKeyDel}, "BC", 2},
      {"ctrl+y clears", "ABC", {kKeyCtrlY, a}, "a", 1},
      {"words", "ab cd", {kKeyCtrlLeft, kKeyCtrlLeft, x, kKeyCtrlRight, b}, "xab bcd", 5},
      {"maximum length", "1234567", {a, b, CharKey('c')}, "1234567a", 8},
      {"start text cut to maximum", "123456789", {}, "12345678", 8},
      {"left at start, right at end", "A", {kKeyRight, kKeyHome, kKeyLeft, x}, "xA", 1},
      {"function keys do nothing", "A", {kKeyF3, kKeyAltS, kKeyUp}, "A", 1},
  };
  for (const EditCase& c : cases) {
    LineEditor ed(c.start, Small());
    for (KeyCode k : c.keys) EXPECT_NE(ed.HandleKey(k), LineEditor::Outcome::Done) << c.name;
    EXPECT_EQ(ed.text(), c.text) << c.name;
    EXPECT_EQ(ed.cursor(), c.cursor) << c.name;
  }
}

TEST(LineEditor, FilterUpperCaseAndExitKeys) {
  LineEditOptions o;
  o.upper_case = true;
  o.accept = CharRanges({{32, 126}, {128, 168}, {224, 239}});
  o.exit_keys = {kKeyDown};
  LineEditor ed("", o);
  for (uint8_t c : std::string("ab\xA9\xE1\xF0z")) ed.HandleKey(CharKey(c));
  EXPECT_EQ(ed.text(), "AB\xE1Z");  // 0xA9 and 0xF0 refused; letters upper case
  EXPECT_EQ(ed.HandleKey(CharKey(0xF0)), LineEditor::Outcome::Refused);
  EXPECT_EQ(ed.HandleKey(kKeyDown), LineEditor::Outcome::Done);
  EXPECT_EQ(ed.HandleKey(kKeyEsc), LineEditor::Outcome::Done);
  EXPECT_EQ(ed.HandleKey(kKeyEnter), LineEditor::Outcome::Done);
  EXPECT_EQ(ed.HandleKey(kKeyUp), LineEditor::Outcome::Refused);  // no history
}

TEST(LineEditor, HistoryBrowsingAndKeeping) {
  History h;
  for (const char* t : {"ONE", "TWO", "THREE", "TWO", ""}) h.Add(t);
  EXPECT_EQ(h.entries(), (std::vector<std::string>{"ONE", "THREE", "TWO"}));
  LineEditOptions o;
  o.history = &h;
  LineEditor ed("typed", o);
  ed.HandleKey(kKeyUp);
  EXPECT_EQ(ed.text(), "TWO");
  ed.HandleKey(kKeyUp);
  ed.HandleKey(kKeyUp);
  EXPECT_EQ(ed.text(), "ONE");
  EXPECT_EQ(ed.HandleKey(kKeyUp), LineEditor::Outcome::Refused);
  ed.HandleKey(kKeyDown);
  EXPECT_EQ(ed.text(), "THREE");
  ed.HandleKey(kKeyDown);
  ed.HandleKey(kKeyDown);
  EXPECT_EQ(ed.text(), "typed");  // back to what was being edited
  ed.HandleKey(kKeyUp);
  ed.HandleKey(CharKey('!'));
  EXPECT_EQ(ed.HandleKey(kKeyEnter), LineEditor::Outcome::Done);
  EXPECT_EQ(h.entries().back(), "TWO!");  // Enter keeps the text
  LineEditor esc("not kept", o);
  esc.HandleKey(kKeyEsc);
  EXPECT_EQ(h.entries().back(), "TWO!");
  for (int i = 0; i < 30; ++i) h.Add("E" + std::to_string(i));
  EXPECT_EQ(h.entries().size(), History::kMaxEntries);
  EXPECT_EQ(h.entries().front(), "E10");
  // Named histories: one per name, shared by prompts that use the same name.
  ClearNamedHistories();
  NamedHistory("packet").Add("A.KLP");
  EXPECT_EQ(NamedHistory("packet").entries().size(), 1u);
  EXPECT_TRUE(NamedHistory("mask").entries().empty());
}

TEST(EditField, ScrollsLongTextAndReportsTheEndingKey) {
  ScriptBackend term;
  Screen s(term);
  LineEditOptions o;
  o.max_length = 30;
  term.Then([&] {
    EXPECT_EQ(s.TextAt(5, 10, 10), "456789ABC ");  // the end of the text, cursor behind it
    EXPECT_EQ(s.CursorCol(), 19);
    EXPECT_EQ(s.AttrAt(5, 10), 0x70);
  });
  term.Keys({kKeyHome});
  term.Then([&] {
    EXPECT_EQ(s.TextAt(5, 10, 10), "0123456789");
    EXPECT_EQ(s.CursorCol(), 10);
  });
  term.Keys({kKeyF2});
  EditResult r = EditField(s, 5, 10, 10, 0x70, "0123456789ABC", o);
  EXPECT_EQ(r.key, kKeyEsc);  // F2 is no exit key: it rang the bell; Esc came from the end of the script
  EXPECT_EQ(term.bells(), 1);
  EXPECT_EQ(r.text, "0123456789ABC");
  o.exit_keys = {kKeyF2};
  term.Keys({kKeyEnd, CharKey('!'), kKeyF2});
  r = EditField(s, 5, 10, 10, 0x70, "abc", o);
  EXPECT_EQ(r.text, "abc!");
  EXPECT_EQ(r.key, kKeyF2);
  EXPECT_FALSE(r.Entered());
}

TEST(EditField, APasteIsTypedUpToItsFirstLineEnd) {
  // With bracketed paste on, pasted text is one paste event: a field takes
  // its first line as if typed (through the filter), never the line end.
  ScriptBackend term;
  Screen s(term);
  LineEditOptions o;
  o.max_length = 12;
  o.upper_case = true;
  o.accept = CharRanges({{'A', 'Z'}, {' ', ' '}});
  term.Keys({kKeyHome}).Paste("ab\tc1d\nsecond line").Keys({kKeyEnter});
  EditResult r = EditField(s, 5, 10, 20, 0x70, "xy", o);
  EXPECT_EQ(r.text, "AB CDxy");  // the text it had stays as it was
  EXPECT_EQ(r.key, kKeyEnter);
  EXPECT_EQ(term.bells(), 1);  // the refused "1"
}

TEST(PromptLine, WindowLabelFieldHistoryAndRestore) {
  ScriptBackend term;
  Screen s(term);
  s.Fill(1, 1, 25, 80, '.', 0x07);
  Grid before = s.grid();
  Palette p;
  History& h = NamedHistory("test packets");
  h.Clear();
  h.Add("OLD.KLP");
  LineEditOptions o;
  o.history = &h;
  o.upper_case = true;
  term.Then([&] {
    // " Filename : " (12) + 20 + 3 = 35 columns, centred on row 11.
    EXPECT_EQ(s.CharAt(11, 23), 0xC9);
    EXPECT_EQ(s.CharAt(11, 57), 0xBB);
    EXPECT_EQ(s.TextAt(11, 30, 20), " Write KELP Packets ");
    EXPECT_EQ(s.TextAt(12, 24, 16), " Filename : A.KL");
    EXPECT_EQ(s.AttrAt(12, 24), p.label);
    EXPECT_EQ(s.AttrAt(12, 36), p.input);
  });
  term.Keys({kKeyUp});
  term.Then([&] { EXPECT_EQ(s.TextAt(12, 36, 8), "OLD.KLP "); });
  term.Keys({kKeyDown});
  term.Type("x").Key(kKeyEnter);
  EditResult r = PromptLine(s, " Write KELP Packets ", " Filename : ", "A.KLP", 20, o, p);
  EXPECT_TRUE(r.Entered());
  EXPECT_EQ(r.text, "A.KLPX");
  EXPECT_EQ(h.entries().back(), "A.KLPX");
  EXPECT_EQ(s.grid(), before);
  EXPECT_EQ(term.starved(), 0);
  // Placed and sized by the caller: 3 rows by 42 columns at row 10, column 20.
  term.Then([&] {
    EXPECT_EQ(s.CharAt(10, 20), 0xC9);
    EXPECT_EQ(s.CharAt(10, 61), 0xBB);
    EXPECT_EQ(s.CharAt(12, 61), 0xBC);
    EXPECT_EQ(s.TextAt(11, 21, 13), "Search For : ");
  });
  term.Key(kKeyEsc);
  r = PromptLine(s, " FIND ", "Search For : ", "", 25, LineEditOptions{}, p, 10, 20, 42);
  EXPECT_EQ(r.key, kKeyEsc);
  EXPECT_EQ(s.grid(), before);
}

TEST(EntryForm, MovingBetweenFieldsAndOutcomes) {
  ScriptBackend term;
  Screen s(term);
  auto fields = [] {
    return std::vector<FormField>{
        {"From : ", 8, 12, 35, 80, true, {}, "ME"},
        {"Subj : ", 9, 12, 40, 80, false, {}, "a.pas"},
        {"Keys : ", 10, 12, 65, 80, true, {}, ""},
    };
  };
  // Enter moves on and, on the last field, accepts with Enter.
  std::vector<FormField> f = fields();
  term.Then([&] {
    EXPECT_EQ(s.TextAt(8, 12, 10), "From : ME ");
    EXPECT_EQ(s.AttrAt(8, 19), 0x70);
    EXPECT_EQ(s.AttrAt(8, 12), 0x1F);
    EXPECT_EQ(s.CursorRow(), 8);
  });
  term.Type("x").Key(kKeyEnter).Type("y").Key(kKeyEnter).Type("fast move").Key(kKeyEnter);
  FormResult r = RunForm(s, f, 0x1F, 0x70);
  EXPECT_EQ(r.key, kKeyEnter);
  EXPECT_TRUE(r.Accepted());
  EXPECT_EQ(f[0].value, "MEX");
  EXPECT_EQ(f[1].value, "a.pasy");
  EXPECT_EQ(f[2].value, "FAST MOVE");
  // Shift+Tab and Up go back (wrapping), Tab and Down go on; PgDn accepts at once.
  f = fields();
  term.Keys({kKeyShiftTab}).Type("k").Keys({kKeyUp}).Type("s").Keys({kKeyDown, kKeyDown}).Type("f").Key(kKeyPgDn);
  r = RunForm(s, f, 0x1F, 0x70);
  EXPECT_EQ(r.key, kKeyPgDn);
  EXPECT_TRUE(r.Accepted());
  EXPECT_EQ(f[0].value, "MEF");
  EXPECT_EQ(f[1].value, "a.pass");
  EXPECT_EQ(f[2].value, "K");
  // Esc cancels and leaves every value as it was, on the screen too.
  f = fields();
  term.Type("zz").Key(kKeyTab).Type("zz").Key(kKeyEsc);
  r = RunForm(s, f, 0x1F, 0x70);
  EXPECT_EQ(r.key, kKeyEsc);
  EXPECT_FALSE(r.Accepted());
  EXPECT_EQ(f[0].value, "ME");
  EXPECT_EQ(f[1].value, "a.pas");
  EXPECT_EQ(s.TextAt(8, 19, 4), "ME  ");
  EXPECT_EQ(s.TextAt(9, 19, 6), "a.pas ");
  EXPECT_EQ(term.starved(), 0);
}

TEST(ConsoleLine, EditsTheCurrentLineOnly) {
  ScriptConsole io;
  LineEditOptions o;
  o.max_length = 65;
  o.upper_case = true;
  o.accept = CharRanges({{32, 126}, {128, 168}, {224, 239}});
  io.Keys({kKeyBackspace}).Type("w\x82").Keys({kKeyEnter});
  EditResult r = EditConsoleLine(io, "ENTER KELP TITLE : ", "OLD", o);
  EXPECT_TRUE(r.Entered());
  EXPECT_EQ(r.text, "OLW\x82");
  const std::string& out = io.output();
  // Saves the cursor first, draws prompt (attribute 7) and field (70) on the
  // line, and ends by blanking the line and putting the cursor back.
  EXPECT_EQ(out.rfind("\0337", 0), 0u);
  EXPECT_NE(out.find("\r" + AnsiAttribute(0x07) + "ENTER KELP TITLE : " + AnsiAttribute(0x70) + "OLD "),
            std::string::npos);
  EXPECT_NE(out.find("OLW\xC3\xA9"), std::string::npos);  // CP437 0x82 shown as é
  EXPECT_EQ(out.substr(out.size() - 11), "\r\033[0m\033[2K\0338");
  EXPECT_EQ(out.find('\n'), std::string::npos);  // never leaves its line
  EXPECT_EQ(AnsiAttribute(0x70), "\033[0;30;47m");
  EXPECT_EQ(AnsiAttribute(0x1E), "\033[0;1;33;44m");
  // A title longer than the room scrolls inside the line.
  ScriptConsole narrow(30);
  narrow.Type("ABCDEFGHIJKLMNOPQRSTUVWXYZ").Keys({kKeyEsc});
  r = EditConsoleLine(narrow, "ENTER KELP TITLE : ", "", o);
  EXPECT_EQ(r.key, kKeyEsc);
  EXPECT_EQ(r.text, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_NE(narrow.output().find(AnsiAttribute(0x70) + "RSTUVWXYZ "), std::string::npos);
}

}  // namespace
}  // namespace kelp
