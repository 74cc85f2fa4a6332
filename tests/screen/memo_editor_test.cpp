// The memo editor through the scripted backend: editing keys, blocks, find,
// the full buffer, read-only mode, undo, the caller's hooks and the view.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "screen/memo_editor.h"
#include "screen/script_backend.h"
#include "screen/widgets.h"
#include "tests/support/golden.h"

namespace kelp {
namespace {

// A text with "|" where the cursor stands.
struct Marked {
  std::string text;
  size_t cursor = 0;
};

// The bar itself is not copied, so the cursor is the number of bytes gathered before it: "ab|c"
// gives "abc" and 2. Without a bar the cursor stays at 0.
Marked Unmark(std::string_view s) {
  Marked m;
  for (char c : s) {
    if (c == '|') m.cursor = m.text.size();
    else m.text += c;
  }
  return m;
}

// Spells the control characters out, so that a failed comparison prints a line end or an end mark
// as readable text. Expected and actual text must both go through it, or neither.
std::string Show(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == 0x1A) out += "\\x1A";
    else out += c;
  }
  return out;
}

// An editor over a buffer of `capacity` bytes (filled with '#' behind the
// text, so that a stray write shows), in rows 2..11, columns 2..41.
struct Memo {
  // The order of the members matters: the screen is built on the backend and the editor on the
  // screen, so each must be declared after the one it refers to.
  ScriptBackend term;
  Screen screen{term};
  std::vector<char> buf;
  MemoEditor ed{screen};

  // The bar is taken out before the text is measured, so capacity counts only real bytes. The
  // editor works on buf itself, which must not be resized once Open has been given its address.
  explicit Memo(std::string_view marked, size_t capacity = 200) : buf(capacity, '#') {
    Marked m = Unmark(marked);
    // The copy stops at the capacity, but Open is still told the full length, so a text that is
    // too long never overruns buf here.
    std::memcpy(buf.data(), m.text.data(), std::min(m.text.size(), capacity));
    ed.Open(buf.data(), capacity, m.text.size());
    ed.SetWindow(2, 2, 10, 40);
    ed.SetCursor(m.cursor);
  }
  // Calls HandleKey directly, without Run and without the script of term. A key that opens a
  // prompt or a message still reads its answer from term, so that answer has to be scripted before
  // the key is sent.
  void Keys(std::initializer_list<KeyCode> keys) {
    for (KeyCode k : keys) ed.HandleKey(k);
  }
  void Type(std::string_view s) {
    // The cast keeps bytes above 0x7F positive where char is signed; otherwise they would reach
    // CharKey as negative values.
    for (char c : s) ed.HandleKey(CharKey(static_cast<uint8_t>(c)));
  }
  // Reads the caller's buffer rather than asking the editor for its text, which shows that edits
  // are made in place.
  std::string Text() const { return std::string(buf.data(), ed.Length()); }
  std::string WithCursor() const {
    std::string t = Text();
    t.insert(ed.Cursor(), "|");
    return Show(t);
  }
  // The length is compared first, so a text that filled the whole buffer gives false instead of an
  // access behind its end.
  bool EndMarkRight() const { return ed.Length() < buf.size() && buf[ed.Length()] == 0x1A; }
};

struct KeyCase {
  const char* name;
  const char* before;
  std::vector<KeyCode> keys;
  const char* typed;  // typed after the keys
  const char* after;  // with "\r" "\n" written as \r \n
};

// Each case gets a new Memo, so insert mode, the block and the undo steps of one case cannot reach
// the next. The keys go first and the typed text after them, which lets a case press Ins and then
// type over something.
void RunCases(const std::vector<KeyCase>& cases) {
  for (const KeyCase& c : cases) {
    Memo m(c.before);
    for (KeyCode k : c.keys) m.ed.HandleKey(k);
    m.Type(c.typed);
    EXPECT_EQ(m.WithCursor(), Show(c.after)) << c.name;
    EXPECT_TRUE(m.EndMarkRight()) << c.name;
  }
}

// Line ends count as one unit here: joining removes CR LF or a lone LF whole, and overwriting
// stops before a line end and inserts instead. "up keeps the column" passes through the
// two-character line "xy" and still comes out at column 5 of "abcdef", so the wanted column
// outlives a shorter line.
TEST(MemoEditor, InsertOverwriteSplitAndJoin) {
  RunCases({
      {"insert in a line", "ab|c\r\nde", {}, "XY", "abXY|c\r\nde"},
      {"insert at the end of the text", "ab\r\nde|", {}, "!", "ab\r\nde!|"},
      {"insert into an empty text", "|", {}, "a", "a|"},
      {"overwrite in a line", "a|bc\r\nd", {kKeyIns}, "XY", "aXY|\r\nd"},
      {"overwrite at the line end inserts", "ab|\r\nd", {kKeyIns}, "Z", "abZ|\r\nd"},
      {"Ctrl+V toggles as Ins", "|ab", {kKeyCtrlV}, "X", "X|b"},
      {"split in a line", "ab|cd", {kKeyEnter}, "", "ab\r\n|cd"},
      {"split at the start of the text", "|ab", {kKeyEnter}, "", "\r\n|ab"},
      {"split at the end of the text", "ab|", {kKeyEnter}, "", "ab\r\n|"},
      {"backspace joins at column 1", "ab\r\n|cd", {kKeyBackspace}, "", "ab|cd"},
      {"backspace joins a lone LF", "ab\n|cd", {kKeyBackspace}, "", "ab|cd"},
      {"backspace at the start of the text", "|ab", {kKeyBackspace}, "", "|ab"},
      {"Ctrl+H is backspace", "ab|c", {kKeyCtrlH}, "", "a|c"},
      {"del joins at the line end", "ab|\r\ncd", {kKeyDel}, "", "ab|cd"},
      {"del at the end of the text", "ab|", {kKeyDel}, "", "ab|"},
      {"Ctrl+G is del", "a|bc", {kKeyCtrlG}, "", "a|c"},
      {"right crosses the line end", "ab|\r\ncd", {kKeyRight}, "X", "ab\r\nX|cd"},
      {"left crosses the line end", "ab\r\n|cd", {kKeyLeft}, "X", "abX|\r\ncd"},
      {"up keeps the column", "abcdef\r\nxy\r\n1234|5", {kKeyUp, kKeyUp}, "", "abcd|ef\r\nxy\r\n12345"},
      {"down to a shorter line", "abc|def\r\nxy", {kKeyDown}, "", "abcdef\r\nxy|"},
      {"WordStar up and down", "ab\r\nc|d\r\nef", {kKeyCtrlE, kKeyCtrlX, kKeyCtrlX}, "", "ab\r\ncd\r\ne|f"},
      {"home and end", "ab\r\nc|de\r\nf", {kKeyHome}, "<", "ab\r\n<|cde\r\nf"},
      {"end", "ab\r\nc|de\r\nf", {kKeyEnd}, ">", "ab\r\ncde>|\r\nf"},
      {"Ctrl+Q S and D", "x\r\nab|c", {kKeyCtrlQ, CharKey('s'), kKeyCtrlQ, kKeyCtrlD}, "", "x\r\nabc|"},
      {"Ctrl+PgUp and PgDn", "a\r\nb|\r\nc", {kKeyCtrlPgDn}, "", "a\r\nb\r\nc|"},
      {"Ctrl+Q R", "a\r\nb|\r\nc", {kKeyCtrlQ, kKeyCtrlR}, "", "|a\r\nb\r\nc"},
  });
}

// Tab inserts blanks up to the next multiple of 8 screen columns, not bytes. After "ab" that is 6
// blanks, on a stop it is 8, and behind a tab character, which is one byte but eight columns, it
// is 8 again. Ctrl+T takes a word with the blanks after it, but only one character of punctuation:
// ":=" leaves "=".
TEST(MemoEditor, WordsTabAndLineDeletes) {
  RunCases({
      {"word right", "|begin x := 1;", {kKeyCtrlRight, kKeyCtrlRight}, "", "begin x := |1;"},
      {"word right crosses lines", "ab|\r\n  cd", {kKeyCtrlF}, "", "ab\r\n  |cd"},
      {"word left", "begin x := 1;|", {kKeyCtrlLeft, kKeyCtrlA}, "", "begin |x := 1;"},
      {"word left crosses lines", "ab\r\n|cd", {kKeyCtrlLeft}, "", "|ab\r\ncd"},
      {"tab to the next multiple of 8", "ab|c", {kKeyTab}, "", "ab      |c"},
      {"tab on a stop", "12345678|", {kKeyTab}, "", "12345678        |"},
      {"tab after a tab character", "\t|x", {kKeyTab}, "", "\t        |x"},
      {"Ctrl+Y deletes the line", "ab\r\nc|d\r\nef", {kKeyCtrlY}, "", "ab\r\n|ef"},
      {"Ctrl+Y on the last line", "ab\r\nc|d", {kKeyCtrlY}, "", "ab\r\n|"},
      {"Ctrl+Y on a lone-LF line", "a|b\ncd", {kKeyCtrlY}, "", "|cd"},
      {"Ctrl+T deletes the word and blanks", "|begin  end", {kKeyCtrlT}, "", "|end"},
      {"Ctrl+T on punctuation", "x|:= 1", {kKeyCtrlT}, "", "x|= 1"},
      {"Ctrl+T at the line end joins", "ab|\r\ncd", {kKeyCtrlT}, "", "ab|cd"},
      {"Ctrl+Q Y deletes to the line end", "ab|cd\r\nef", {kKeyCtrlQ, CharKey('y')}, "", "ab|\r\nef"},
  });
}

TEST(MemoEditor, LoneLineFeedAndEndMarkInsideAreKept) {
  // The literal is split after \x1A because a hex escape takes in every hex digit that follows,
  // and both letters "e" would count as such.
  Memo m("one\ntwo\r\nthr\x1A" "ee|");
  EXPECT_EQ(m.ed.text().LineCount(), 3u);
  // Up and End go to the end of the second line, before its CR LF; the second pair of keys does
  // the same on the first line, before its lone LF. The comparison below then shows that neither
  // line end was converted.
  m.Keys({kKeyUp, kKeyEnd});
  m.Type("!");
  m.Keys({kKeyCtrlPgUp, kKeyEnd});
  m.Type("?");
  EXPECT_EQ(Show(m.Text()), Show("one?\ntwo!\r\nthr\x1A" "ee"));
  EXPECT_TRUE(m.EndMarkRight());
  m.ed.Draw();
  // The window starts at row 2, so the third line stands in row 4.
  EXPECT_EQ(m.screen.TextAt(4, 2, 6), "thr\x1A" "ee");  // shown as its glyph, not the end
}

TEST(MemoEditor, BufferWithoutEndMarkEndsAtItsCapacity) {
  std::vector<char> buf(16, 'x');
  ScriptBackend term;
  Screen screen(term);
  MemoEditor ed(screen);
  // The length is cut to 15, one less than the buffer, so that the end mark gets the last byte.
  ed.Open(buf.data(), buf.size(), 100);  // says more than the buffer holds
  EXPECT_EQ(ed.Length(), 15u);
  EXPECT_EQ(buf[15], 0x1A);
  // The end mark counts as used, and 100% stands for the capacity less 2: 15 + 1 bytes of 14 are
  // 114%. An overfull buffer therefore reports more than 100.
  EXPECT_EQ(ed.Status().fill, 114);  // 16 in use of 14
  ed.SetCursor(0);
  ed.HandleKey(CharKey('y'));  // no room to grow
  EXPECT_EQ(std::string(buf.data(), 15), std::string(15, 'x'));
  EXPECT_EQ(term.bells(), 1);
  // Deleting must work even in an overfull buffer. The end mark moves down with the text, from
  // byte 15 to byte 14.
  ed.HandleKey(kKeyDel);
  EXPECT_EQ(ed.Length(), 14u);
  EXPECT_EQ(buf[14], 0x1A);
}

// Marks [from, to) of the text as the block with Ctrl+K B and Ctrl+K K.
void MarkBlock(Memo& m, size_t from, size_t to) {
  // The cursor is left at the end of the block, so callers that need it elsewhere set it again
  // afterwards.
  m.ed.SetCursor(from);
  m.Keys({kKeyCtrlK, CharKey('b')});
  m.ed.SetCursor(to);
  m.Keys({kKeyCtrlK, CharKey('k')});
}

// The offsets refer to the text before the command. Deleting bytes 4 to 8 with the cursor at 10
// moves the cursor to 6, still behind "cc"; moving the block to offset 12 leaves both the cursor
// and the block at 8, because the four bytes were taken out in front of them.
TEST(MemoEditor, BlockCopyMoveDeleteAndHide) {
  struct Case {
    const char* name;
    size_t from, to, cursor;
    char command;
    const char* after;
  };
  // Text: "aa\r\nBB\r\ncc\r\n" with the block "BB\r\n".
  const Case cases[] = {
      {"copy before", 4, 8, 0, 'c', "|BB\r\naa\r\nBB\r\ncc\r\n"},
      {"copy after", 4, 8, 12, 'c', "aa\r\nBB\r\ncc\r\n|BB\r\n"},
      {"move before", 4, 8, 0, 'v', "|BB\r\naa\r\ncc\r\n"},
      {"move after", 4, 8, 12, 'v', "aa\r\ncc\r\n|BB\r\n"},
      {"move into itself is refused", 4, 8, 5, 'v', "aa\r\nB|B\r\ncc\r\n"},
      {"delete", 4, 8, 10, 'y', "aa\r\ncc|\r\n"},
  };
  for (const Case& c : cases) {
    Memo m("aa\r\nBB\r\ncc\r\n");
    MarkBlock(m, c.from, c.to);
    m.ed.SetCursor(c.cursor);
    m.Keys({kKeyCtrlK, CharKey(static_cast<uint8_t>(c.command))});
    EXPECT_EQ(m.WithCursor(), Show(c.after)) << c.name;
    // After a copy or a move the block must still cover the same four bytes at its new offsets. A
    // deleted block has nothing to compare, and the refused move is recognised by the word
    // "refused" in its name, so renaming that case changes what is checked.
    if (c.command != 'y' && std::string(c.name).find("refused") == std::string::npos) {
      EXPECT_EQ(m.Text().substr(m.ed.BlockBegin(), m.ed.BlockEnd() - m.ed.BlockBegin()), "BB\r\n") << c.name;
    }
  }
  // Hidden, the block is not copied; Ctrl+K H shows it again.
  Memo m("ab");
  MarkBlock(m, 0, 1);
  m.Keys({kKeyCtrlK, CharKey('h'), kKeyCtrlK, CharKey('c')});
  EXPECT_EQ(m.Text(), "ab");
  EXPECT_EQ(m.term.bells(), 1);
  // The second key of a pair may be the plain letter or its Ctrl form: here Ctrl+H does what "h"
  // did above. The last Ctrl+K is left without its partner on purpose, so that the pending prefix
  // can be read from the status.
  m.Keys({kKeyCtrlK, kKeyCtrlH, kKeyEnd, kKeyCtrlK});
  EXPECT_EQ(m.ed.Status().prefix, 'K');  // the status line can show the pending pair
  // Completes the pair as a copy: the block "a" goes in at the end of "ab". Without the pending
  // Ctrl+K the same key would page down.
  m.Keys({kKeyCtrlC});
  EXPECT_EQ(m.ed.Status().prefix, 0);
  EXPECT_EQ(m.Text(), "aba");
}

TEST(MemoEditor, ShiftArrowsMarkABlock) {
  Memo m("ab|cd\r\nef");
  // The anchor is offset 2. Two steps right reach 4, and Down goes to the end of "ef", offset 8,
  // because that line is shorter than the column.
  m.Keys({kKeyShiftRight, kKeyShiftRight, kKeyShiftDown});
  EXPECT_EQ(m.ed.BlockBegin(), 2u);
  EXPECT_EQ(m.ed.BlockEnd(), 8u);
  // The cursor returns to offset 4, not to column 3, since the wanted column was kept while it
  // stood on the shorter line.
  m.Keys({kKeyShiftUp});  // back towards the anchor
  EXPECT_EQ(m.ed.BlockEnd(), 4u);
  // From offset 4 to 1, past the anchor at 2: begin and end change roles, so BlockBegin never lies
  // behind BlockEnd.
  m.Keys({kKeyShiftLeft, kKeyShiftLeft, kKeyShiftLeft});  // across it
  EXPECT_EQ(m.ed.BlockBegin(), 1u);
  EXPECT_EQ(m.ed.BlockEnd(), 2u);
  m.Keys({kKeyRight, kKeyShiftEnd});  // a plain move starts a new mark
  EXPECT_EQ(m.ed.BlockBegin(), 2u);
  EXPECT_EQ(m.ed.BlockEnd(), 4u);
  // Offset 0 is drawn in column 2, so column 4 shows the marked "c" and column 3 the unmarked "b".
  m.ed.Draw();
  EXPECT_EQ(m.screen.AttrAt(2, 4), 0x71);
  EXPECT_EQ(m.screen.AttrAt(2, 3), 0x1E);
}

TEST(MemoEditor, FindWithAndWithoutCase) {
  Memo m("|Begin\r\n  x := 1;\r\nEND; begin end.");
  MemoFind any{"begin", true};
  // A hit leaves the cursor behind the found text, at 0 + 5, so that the next search does not find
  // the same place again.
  ASSERT_TRUE(m.ed.Find(any));
  EXPECT_EQ(m.ed.Cursor(), 5u);
  ASSERT_TRUE(m.ed.Find(any));  // from the cursor on: the next one
  EXPECT_EQ(m.ed.Cursor(), 28u);
  // A search that fails leaves the cursor where it was, and it does not wrap round to the "Begin"
  // at the top.
  EXPECT_FALSE(m.ed.Find(any));
  EXPECT_EQ(m.ed.Cursor(), 28u);
  m.ed.SetCursor(0);
  ASSERT_TRUE(m.ed.Find({"END", false}));
  EXPECT_EQ(m.ed.Cursor(), 21u);
  // Only the lower-case "end" lies ahead, so an exact search fails where the one with ignore_case,
  // further down, goes on to offset 32.
  EXPECT_FALSE(m.ed.Find({"END", false}));

  // Through the keys: Ctrl+Q F asks the hook, Ctrl+L repeats, not found rings.
  int asked = 0;
  // The hook fills in the search and returns true to go ahead. Ctrl+L reuses what it gave, which
  // is why the hook is asked only once.
  m.ed.find_prompt = [&](MemoFind& f) {
    ++asked;
    f.text = "end";
    f.ignore_case = true;
    return true;
  };
  m.ed.SetCursor(0);
  m.Keys({kKeyCtrlQ, kKeyCtrlF});
  EXPECT_EQ(m.ed.Cursor(), 21u);
  m.ed.Draw();
  EXPECT_EQ(m.screen.AttrAt(4, 2), 0x71);  // the hit is highlighted
  m.Keys({kKeyCtrlL});
  EXPECT_EQ(m.ed.Cursor(), 32u);
  EXPECT_EQ(asked, 1);
  // The message waits for a key inside HandleKey, so the check and the Esc that closes it must be
  // in the script before Ctrl+L is sent.
  m.term.Then([&] { EXPECT_NE(m.screen.grid().Text().find("Search text not found"), std::string::npos); });
  m.term.Key(kKeyEsc);
  m.Keys({kKeyCtrlL});
  EXPECT_EQ(m.ed.Cursor(), 32u);
  EXPECT_EQ(m.term.bells(), 1);
  EXPECT_TRUE(m.term.ScriptDone());
}

TEST(MemoEditor, DefaultFindPromptSwitchesCaseWithTab) {
  Memo m("|abc ABC");
  // No find_prompt is set, so the built-in prompt opens and reads the script, which has to be
  // complete before Ctrl+Q F is sent.
  m.term.Then([&] { EXPECT_NE(m.screen.grid().Text().find(" FIND "), std::string::npos); });
  m.term.Type("ABC").Key(kKeyTab);
  m.term.Then([&] { EXPECT_NE(m.screen.grid().Text().find("FIND (exact case)"), std::string::npos); });
  m.term.Key(kKeyEnter);
  m.Keys({kKeyCtrlQ, CharKey('f')});
  // The exact search ends behind "ABC" at 4 + 3. Had Tab not switched the case rule, "abc" would
  // have matched first and left the cursor at 3.
  EXPECT_EQ(m.ed.Cursor(), 7u);
  EXPECT_EQ(m.term.starved(), 0);
}

// A buffer that is full: every key, paste and copy that adds a byte is
// refused with the bell, and not one byte of the buffer changes.
TEST(MemoEditor, FullBufferRefusesWhatDoesNotFit) {
  const size_t cap = 24;  // room for 21 bytes of text
  // Ten digits, CR LF and nine letters make 21 bytes once the bar is removed. With the end mark
  // that is 22 of the 22 that count as 100%.
  std::string text = "0123456789\r\nabcdefg|hi";
  Memo m(text, cap);
  ASSERT_EQ(m.ed.text().Room(), 0u);
  EXPECT_EQ(m.ed.Status().fill, 100);
  MarkBlock(m, 0, 3);
  m.ed.SetCursor(15);
  // The copy covers the whole buffer, with the end mark and the '#' filler behind it, so a byte
  // written outside the text would show as well.
  const std::vector<char> before = m.buf;
  int bells = 0;
  struct Try { const char* name; std::function<void()> act; };
  const Try tries[] = {
      {"a character", [&] { m.Type("x"); }},
      {"Enter", [&] { m.Keys({kKeyEnter}); }},
      {"Tab", [&] { m.Keys({kKeyTab}); }},
      {"a paste", [&] { EXPECT_FALSE(m.ed.InsertPaste("z")); }},
      {"a block copy", [&] { m.Keys({kKeyCtrlK, CharKey('c')}); }},
  };
  // The attempts share one Memo, and each must leave it untouched for the next. Counting the bells
  // one by one also catches an attempt that was dropped without a sound.
  for (const Try& t : tries) {
    t.act();
    EXPECT_EQ(m.buf, before) << t.name;
    EXPECT_EQ(m.term.bells(), ++bells) << t.name;
  }
  // Overwriting needs no room.
  m.Keys({kKeyIns});
  // Offset 15 is the "d"; it is replaced, the length stays 21 and the cursor moves on to the "e".
  m.Type("X");
  EXPECT_EQ(m.Text(), "0123456789\r\nabcXefghi");
  // One byte freed: a paste of two is still refused whole, one fits.
  m.Keys({kKeyDel});
  EXPECT_FALSE(m.ed.InsertPaste("12"));
  EXPECT_EQ(m.Text(), "0123456789\r\nabcXfghi");
  EXPECT_TRUE(m.ed.InsertPaste("1"));
  EXPECT_EQ(m.Text(), "0123456789\r\nabcX1fghi");
  EXPECT_EQ(m.buf[21], 0x1A);
  // The text is back at 21 bytes with its end mark at 21, so the last two bytes of the buffer must
  // still hold the filler.
  EXPECT_EQ(std::string(m.buf.data() + 22, 2), "##");
}

TEST(MemoEditor, ReadOnlyRefusesEveryEditingKey) {
  Memo m("ab|c\r\ndef");
  MarkBlock(m, 0, 2);
  m.ed.SetCursor(2);
  m.ed.SetReadOnly(true);
  const std::vector<char> before = m.buf;
  // Two-key commands are entered as one attempt because only the whole pair is refused: the prefix
  // itself must not ring, or the bell count would run ahead.
  const std::vector<std::vector<KeyCode>> edits = {
      {CharKey('x')}, {kKeyEnter}, {kKeyTab}, {kKeyBackspace}, {kKeyCtrlH}, {kKeyDel}, {kKeyCtrlG},
      {kKeyCtrlY}, {kKeyCtrlT}, {kKeyIns}, {kKeyCtrlV}, {kKeyCtrlZ}, {kKeyAltZ},
      {kKeyCtrlQ, CharKey('y')}, {kKeyCtrlK, CharKey('c')}, {kKeyCtrlK, CharKey('v')},
      {kKeyCtrlK, CharKey('y')}, {kKeyCtrlK, CharKey('r')},
  };
  int bells = 0;
  for (const auto& keys : edits) {
    for (KeyCode k : keys) m.ed.HandleKey(k);
    EXPECT_EQ(m.term.bells(), ++bells) << KeyName(keys.back());
  }
  EXPECT_FALSE(m.ed.InsertPaste("x"));
  EXPECT_EQ(m.buf, before);
  // Ins and Ctrl+V are among the refused keys, so the mode is unchanged as well.
  EXPECT_TRUE(m.ed.InsertMode());
  // Moving and finding still work.
  m.Keys({kKeyDown, kKeyEnd});
  EXPECT_EQ(m.ed.Cursor(), 8u);
  m.Keys({kKeyCtrlPgUp});
  EXPECT_TRUE(m.ed.Find({"DE", true}));
  EXPECT_EQ(m.ed.Cursor(), 7u);
}

TEST(MemoEditor, UndoAndRedoAfterAMixedSession) {
  const std::string original = "program P;\r\nbegin\r\n  x := 1;\n  y := 2;\r\nend.";
  // The capacity leaves plenty of room, so no step of the session is refused for want of space;
  // such a refusal would upset the bell count at the end.
  Memo m(original, 400);
  m.Keys({kKeyDown, kKeyEnd});
  m.Type(" { start }");
  m.Keys({kKeyEnter, kKeyTab});
  m.Type("z := 3;");
  m.Keys({kKeyCtrlY, kKeyDown, kKeyCtrlT, kKeyBackspace, kKeyIns});
  m.Type("QQ");
  m.Keys({kKeyIns});
  // Bytes 0 to 12 are "program P;" with its CR LF, the line that none of the earlier edits
  // touched.
  MarkBlock(m, 0, 12);
  m.ed.SetCursor(m.ed.Length());
  m.Keys({kKeyCtrlK, CharKey('c'), kKeyCtrlK, CharKey('v'), kKeyCtrlPgUp, kKeyCtrlK, CharKey('v')});
  m.ed.InsertPaste("pasted\nlines\r\n\tend\n");
  m.Keys({kKeyCtrlK, CharKey('y')});
  const std::string edited = m.Text();
  ASSERT_NE(edited, original);
  int steps = 0;
  // The end mark is checked after every step back, not just at the end, since each undo changes
  // the length.
  while (m.ed.text().CanUndo()) {
    m.Keys({kKeyCtrlZ});
    ++steps;
    EXPECT_TRUE(m.EndMarkRight());
  }
  EXPECT_EQ(Show(m.Text()), Show(original));
  EXPECT_EQ(m.ed.Cursor(), 17u);  // where the first change was made
  // The number depends on how edits are grouped into steps. A change to what joins into one run
  // has to change it too.
  EXPECT_EQ(steps, 12);  // typed runs are one step each
  m.Keys({kKeyCtrlZ});
  // The first bell of the test: it rings because nothing is left to undo, and it shows that no
  // edit before it was refused.
  EXPECT_EQ(m.term.bells(), 1);
  while (m.ed.text().CanRedo()) m.Keys({kKeyAltZ});
  EXPECT_EQ(Show(m.Text()), Show(edited));
}

TEST(MemoEditor, KeepsAtLeast200UndoSteps) {
  Memo m("|", 2000);
  for (int i = 0; i < 300; ++i) m.Keys({kKeyEnter});  // each Enter is a step of its own
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(m.ed.Undo()) << i;
  // 300 line ends less 200 undone leave 100, each a CR LF of two bytes.
  EXPECT_EQ(m.ed.Length(), 200u);
}

TEST(MemoEditor, PasteIsOneStepAndNeverACommand) {
  Memo m("a|b");
  // LF, CR LF and a lone CR each become one CR LF, the tab stays, and Esc and Ctrl+K are dropped.
  // The literal is split before "5", which would otherwise belong to the hex escape.
  EXPECT_TRUE(m.ed.InsertPaste("1\n2\r\n3\r\t4\x1B\x0B" "5"));
  EXPECT_EQ(Show(m.Text()), Show("a1\r\n2\r\n3\r\n\t45b"));
  EXPECT_EQ(m.ed.Cursor(), 13u);
  m.Keys({kKeyCtrlZ});
  EXPECT_EQ(m.WithCursor(), "a|b");
}

TEST(MemoEditor, PagesAndWindowEnds) {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "line " + std::to_string(i) + "\r\n";
  Memo m("|" + text, 400);  // a window of 10 rows
  auto line = [&] { return m.ed.Status().line; };
  struct Step { std::vector<KeyCode> keys; size_t line, top; };
  const Step steps[] = {
      {{kKeyPgDn}, 10, 9},              {{kKeyCtrlC}, 19, 18},          {{kKeyCtrlHome}, 19, 18},
      {{kKeyCtrlEnd}, 28, 18},          {{kKeyCtrlQ, CharKey('e')}, 19, 18},
      {{kKeyCtrlQ, CharKey('x')}, 28, 18}, {{kKeyPgDn}, 31, 21},       {{kKeyPgUp}, 22, 12},
      {{kKeyCtrlR}, 13, 3},             {{kKeyPgUp}, 4, 0},             {{kKeyPgUp}, 1, 0},
  };
  for (const Step& s : steps) {
    for (KeyCode k : s.keys) m.ed.HandleKey(k);
    EXPECT_EQ(line(), s.line) << KeyName(s.keys.back());
    EXPECT_EQ(m.ed.Position().top_line, s.top) << KeyName(s.keys.back());
  }
}

TEST(MemoEditor, HorizontalScrollOnALongLine) {
  std::string line(500, '.');
  line[300] = 'X';
  Memo m("|" + line + "\r\nshort", 1000);
  for (int i = 0; i < 300; ++i) m.Keys({kKeyRight});
  m.ed.Draw();
  // The cursor's column is the last of the window; the row shows columns 262..301.
  EXPECT_EQ(m.screen.CursorCol(), 41);
  EXPECT_EQ(m.screen.TextAt(2, 41, 1), "X");
  EXPECT_EQ(m.screen.TextAt(3, 2, 40), std::string(40, ' '));  // "short" is left of the view
  EXPECT_EQ(m.ed.Status().column, 301u);
  // The cursor drops to the end of "short", column 6, which lies left of the view, so the view has
  // to scroll back.
  m.Keys({kKeyDown});
  m.ed.Draw();
  EXPECT_EQ(m.screen.TextAt(3, 2, 6), "short ");
}

// An editor driven by Run, with every key coming from the script of term, in rows 3..7 and columns
// 2..31. A script has to end with a key that ends Run. The text must fit the capacity, because
// store is also the buffer the editor changes in place.
struct RunFixture {
  ScriptBackend term;
  Screen screen{term};
  std::string store;
  MemoEditor ed{screen};
  explicit RunFixture(std::string text, size_t capacity = 100) : store(capacity, '\0') {
    store.replace(0, text.size(), text);
    ed.Open(store.data(), capacity, text.size());
    ed.SetWindow(3, 2, 5, 30);
  }
  std::string Text() const { return store.substr(0, ed.Length()); }
};

TEST(MemoEditor, KeyTableEndsRunAndRunResumesWhereItStood) {
  RunFixture f("line 1\r\nline 2\r\nline 3\r\nline 4\r\nline 5\r\nline 6\r\nline 7");
  f.ed.SetKeyTable({{kKeyAltS, 7}, {kKeyF2, 9}});
  f.term.Keys({kKeyCtrlPgDn, kKeyLeft, kKeyAltS});
  EXPECT_EQ(f.ed.Run(), 7);
  MemoPosition pos = f.ed.Position();
  EXPECT_EQ(pos.top_line, 2u);
  f.term.Type("!").Key(kKeyF2);
  EXPECT_EQ(f.ed.Run(), 9);
  EXPECT_EQ(f.Text().substr(f.Text().size() - 7), "line !7");
  EXPECT_EQ(f.ed.Cursor(), f.ed.Length() - 1);
  f.term.Key(kKeyEsc);
  EXPECT_EQ(f.ed.Run(), MemoEditor::kQuit);
  EXPECT_EQ(f.ed.Position().top_line, 2u);
  f.ed.SetWindow(3, 2, 2, 30);  // a smaller window: the cursor's line stays in view
  f.term.Then([&] { EXPECT_EQ(f.screen.RowText(4).substr(1, 7), "line !7"); });
  f.term.Key(kKeyEsc);
  f.ed.Run();
  EXPECT_EQ(f.ed.Position().top_line, 5u);
  EXPECT_EQ(f.term.starved(), 0);
}

TEST(MemoEditor, TranslatorSeesEveryKeyFirst) {
  RunFixture f("abc");
  f.ed.SetReadOnly(true);
  // The table is looked up with the translated key: the script sends Enter, the translator turns
  // it into "N", and that ends Run with 1.
  f.ed.SetKeyTable({{CharKey('N'), 1}});
  std::vector<KeyCode> seen;
  f.ed.translate_key = [&](KeyCode k, std::vector<KeyCode>& out) {
    seen.push_back(k);
    if (k == kKeyEnter || KeyChar(k) == 'n') out.push_back(CharKey('N'));
    else if (KeyChar(k) == 'f') {  // F: the find keys through the keyboard buffer
      // Keys pushed to the screen are read before the rest of the script and pass through the
      // translator again. Keys put into out go straight to the editor, which is why End and Left
      // are missing from the list of seen keys.
      f.screen.PushKey(kKeyCtrlQ);
      f.screen.PushKey(kKeyCtrlF);
    } else if (k == kKeyF5) {
      out = {kKeyEnd, kKeyLeft};  // one key becomes two
    } else if (k != kKeyF6) {     // F6 becomes nothing
      out.push_back(k);
    }
  };
  int prompts = 0;
  f.ed.find_prompt = [&](MemoFind& find) {
    ++prompts;
    find.text = "b";
    return true;
  };
  f.term.Keys({CharKey('f'), kKeyF6, kKeyF5, kKeyEnter});
  EXPECT_EQ(f.ed.Run(), 1);
  EXPECT_EQ(prompts, 1);
  EXPECT_EQ(f.ed.Cursor(), 2u);  // found "b", then End, Left
  EXPECT_EQ(seen, (std::vector<KeyCode>{CharKey('f'), kKeyCtrlQ, kKeyCtrlF, kKeyF6, kKeyF5, kKeyEnter}));
  // In a read-only text an "f" that reached the editor would ring, so silence shows that the
  // translator swallowed it.
  EXPECT_EQ(f.term.bells(), 0);
}

TEST(MemoEditor, StatusHookReportsLineColumnAndFill) {
  RunFixture f("ab\r\ncd", 202);  // 200 bytes make 100%
  std::vector<MemoStatus> told;
  f.ed.on_status = [&](const MemoStatus& s) { told.push_back(s); };
  // Six reports: the start, Down, End, two for Ins and one for "x". Esc changes nothing that is
  // reported.
  f.term.Keys({kKeyDown, kKeyEnd, kKeyIns, kKeyIns}).Type("x").Keys({kKeyEsc});
  f.ed.Run();
  ASSERT_EQ(told.size(), 6u);  // at the start, then every change
  EXPECT_EQ(told[0].line, 1u);
  EXPECT_EQ(told[0].fill, 4);  // 7 of 200 = 3.5%, rounded
  EXPECT_EQ(told[2].column, 3u);
  EXPECT_FALSE(told[3].insert);
  EXPECT_EQ(told[5].column, 4u);
  EXPECT_TRUE(told[5].modified);
  // The flag chooses the side on which the line number is padded. Both forms have the same length,
  // so a shorter text never leaves old characters behind on the status line.
  EXPECT_EQ(MemoStatusText(told[5], true), " Line:    2 Column:   4 Buffer:   4% ");
  EXPECT_EQ(MemoStatusText(told[5], false), " Line: 2    Column:   4 Buffer:   4% ");
}

TEST(MemoEditor, BracketedPasteClickAndWheelThroughTheTerminal) {
  std::string text;
  for (int i = 1; i <= 30; ++i) text += "row " + std::to_string(i) + "\r\n";
  RunFixture f(text, 400);
  // These are raw terminal bytes with the bracketed paste marks around the text, so the decoding
  // of input is tested too. If the Esc inside were taken as a key, Run would end here.
  f.term.Bytes("\033[200~new\x1b\x0bline\nnext\033[201~");
  f.term.Then([&] {
    EXPECT_EQ(f.screen.RowText(3).substr(1, 7), "newline");
    EXPECT_EQ(f.screen.RowText(4).substr(1, 9), "nextrow 1");
  });
  // One turn of the wheel scrolls three lines, from "newline" to "row 3". The cursor was on the
  // second line, now out of view, so it is carried along to "row 3".
  f.term.Wheel(5, 10, false);
  f.term.Then([&] { EXPECT_EQ(f.screen.RowText(3).substr(1, 5), "row 3"); });
  f.term.Wheel(5, 10, true);  // back up: the cursor stays on its line while it is in view
  f.term.Then([&] {
    EXPECT_EQ(f.screen.RowText(3).substr(1, 7), "newline");
    EXPECT_EQ(f.screen.CursorRow(), 6);  // still on "row 3"
  });
  f.term.Wheel(5, 10, false);
  // After the second scroll row 3 shows "row 3" and row 4 "row 4". Screen column 4 is the third
  // column of the window, which gives offset 2 in that line.
  f.term.Click(4, 4);
  f.term.Keys({kKeyEsc});
  f.ed.Run();
  EXPECT_EQ(f.Text().substr(0, 20), "newline\r\nnextrow 1\r\n");
  EXPECT_EQ(f.ed.Cursor(), f.Text().find("row 4") + 2);
  EXPECT_EQ(f.term.bells(), 0);
}

// A paste that the terminal delivered in pieces is one step, and one that
// does not fit is refused whole, its first pieces included.
TEST(MemoEditor, PasteInPiecesIsOneStepAndRefusedWhole) {
  // 13 bytes less the 3 kept back allow a text of 10, and "x" already takes one.
  RunFixture f("x", 13);  // room for 9 more bytes
  // One Ctrl+Z must take back both pieces. It also separates them from the next group of pastes.
  f.term.Paste("abc").Paste("def").Keys({kKeyCtrlZ});
  f.term.Then([&] { EXPECT_EQ(f.Text(), "x"); });
  // The first two pieces fill the nine bytes exactly, and the tenth does not fit. The refusal then
  // takes back the other two and rings once for the whole paste.
  f.term.Paste("1234").Paste("56789").Paste("0").Keys({kKeyEsc});
  f.ed.Run();
  EXPECT_EQ(f.Text(), "x");
  EXPECT_EQ(f.term.bells(), 1);
  EXPECT_EQ(f.store[1], 0x1A);
  EXPECT_TRUE(f.ed.Redo());  // the pieces that fitted are not lost
  EXPECT_EQ(f.Text(), "123456789x");
}

TEST(MemoEditor, ScreenDump) {
  RunFixture f("program Demo;\r\n\tx := 1; { tab }\r\nend.\nlast");
  f.ed.SetColours(0x1E, 0x71);
  f.term.Keys({kKeyDown, kKeyShiftRight, kKeyShiftRight, kKeyEsc});
  f.ed.Run();
  std::string dump;
  for (int r = 3; r <= 7; ++r) dump += "|" + f.screen.RowText(r).substr(1, 30) + "|\n";
  EXPECT_EQ(dump,
            "|program Demo;                 |\n"
            "|        x := 1; { tab }       |\n"
            "|end.                          |\n"
            "|last                          |\n"
            "|                              |\n");
  EXPECT_EQ(f.screen.AttrAt(4, 2), 0x71);   // the tab marked: eight cells
  EXPECT_EQ(f.screen.AttrAt(4, 10), 0x71);  // and "x"
  EXPECT_EQ(f.screen.AttrAt(4, 11), 0x1E);
  EXPECT_EQ(f.screen.CursorRow(), 4);
  // The tab covers columns 2 to 9 and "x" column 10, so the cursor behind the mark stands in
  // column 11.
  EXPECT_EQ(f.screen.CursorCol(), 11);
  EXPECT_EQ(f.screen.GetCursorShape(), CursorShape::Underline);
}

TEST(MemoEditor, HelpShowsTheUndoKeys) {
  RunFixture f("x");
  f.term.Key(kKeyF1);
  f.term.Then([&] {
    std::string all = f.screen.grid().Text();
    EXPECT_NE(all.find("Ctrl+Z / Alt+Z"), std::string::npos);
    EXPECT_NE(all.find("undo / redo"), std::string::npos);
  });
  // Enter closes the help and Esc ends Run. The unchanged text shows that Enter was not also taken
  // as a line split.
  f.term.Keys({kKeyEnter, kKeyEsc});
  f.ed.Run();
  EXPECT_EQ(f.Text(), "x");
  EXPECT_EQ(f.term.starved(), 0);
}

TEST(MemoEditor, BlockReadAndWriteFiles) {
  // mkdtemp writes the final name into this array, so it must be writable and not a string
  // constant.
  char dir[] = "/tmp/memo-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string in = std::string(dir) + "/in.txt", out = std::string(dir) + "/out.txt";
  {
    // The inner block closes the stream, which puts the bytes on disk before the editor opens the
    // file.
    std::ofstream f(in, std::ios::binary);
    f << "read\r\nme\x1A";
  }
  Memo m("ab|cd");
  std::vector<std::string> paths = {in, out, std::string(dir) + "/missing"};
  size_t next = 0;
  // Every file command takes the next path, so the order of the list has to match the three
  // commands below.
  m.ed.file_prompt = [&](MemoFileOp, std::string& path) {
    path = paths[next++];
    return true;
  };
  m.Keys({kKeyCtrlK, CharKey('r')});
  // Eight bytes were read in at offset 2 and became the block, 2 to 10, which is what the next
  // command writes out.
  EXPECT_EQ(Show(m.Text()), Show("abread\r\nmecd"));  // the file's end mark stays out
  EXPECT_EQ(m.ed.BlockBegin(), 2u);
  EXPECT_EQ(m.ed.BlockEnd(), 10u);
  m.Keys({kKeyCtrlK, CharKey('w')});
  std::ifstream f(out, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_EQ(ss.str(), "read\r\nme");
  // The error message waits for a key, so its Esc is scripted before the command that raises it.
  m.term.Keys({kKeyEsc});
  m.Keys({kKeyCtrlK, CharKey('r')});  // a missing file: said, nothing changes
  EXPECT_EQ(m.term.bells(), 1);
  EXPECT_EQ(Show(m.Text()), Show("abread\r\nmecd"));
  std::system((std::string("rm -rf ") + dir).c_str());
}

TEST(MemoEditor, CallersOwnChangesFitOrChangeNothing) {
  Memo m("{KELP=A.KLP,ME,S,K}\r\nbegin|", 40);
  // Read-only mode binds the keys of the user, not these calls, with which the program changes the
  // text itself.
  m.ed.SetReadOnly(true);
  // The header is 19 characters and a CR LF. The cursor stood behind it and moves down by the 21
  // bytes, staying after "begin".
  m.ed.EraseText(0, 21);
  EXPECT_EQ(m.WithCursor(), "begin|");
  const std::string header = "{KELP=B.KLP,ME,S,K}\r\n\r\n";  // 23 bytes
  EXPECT_TRUE(m.ed.InsertText(0, header));
  EXPECT_EQ(m.ed.Cursor(), 28u);
  const std::vector<char> before = m.buf;
  // 40 less 3 kept back less the 28 in use leaves 9. The call reports the failure by its result
  // alone, without a bell, and changes no byte.
  EXPECT_FALSE(m.ed.InsertText(0, "{ Updated B.KLP on today }\r\n"));  // 9 bytes of room left
  EXPECT_EQ(m.buf, before);
  EXPECT_EQ(m.term.bells(), 0);
  EXPECT_TRUE(m.EndMarkRight());
}

TEST(MemoEditor, SnapshotPutsTextPositionAndHistoryBack) {
  Memo m("first text|");
  m.Type("!");
  MemoSnapshot snap = m.ed.Save();
  const char other[] = "another text that the caller loads";
  // The other text goes over the very buffer the snapshot was taken from, so Restore can succeed
  // only if the snapshot holds its own copy of the bytes. The - 1 leaves out the closing NUL.
  std::memcpy(m.buf.data(), other, sizeof other - 1);
  m.ed.Open(m.buf.data(), m.buf.size(), sizeof other - 1);
  m.Keys({kKeyCtrlPgDn});
  m.ed.Restore(std::move(snap));
  EXPECT_EQ(m.WithCursor(), "first text!|");
  EXPECT_TRUE(m.ed.Modified());
  // The "!" was typed before Save, so undoing it shows that the undo steps came back with the
  // text.
  m.Keys({kKeyCtrlZ});
  EXPECT_EQ(m.Text(), "first text");
  EXPECT_TRUE(m.EndMarkRight());
}

}  // namespace
}  // namespace kelp

namespace kelp {
namespace {

// Random sessions over a small buffer: after every key the end mark stands
// right after the text, nothing is written past the capacity, the cursor is
// never inside a CR LF; undoing everything gives the first bytes back and
// redoing it the last ones.
TEST(MemoEditor, RandomSessionsKeepTheBufferSound) {
  // kKeyPaste stands for a call of InsertPaste in the loop below. Adding "f", "r" or "w" would let
  // a prefix key open a prompt, which needs scripted answers.
  const std::vector<KeyCode> keys = {
      CharKey('a'), CharKey(' '), CharKey('z'), kKeyEnter, kKeyTab, kKeyBackspace, kKeyDel, kKeyCtrlY,
      kKeyCtrlT, kKeyIns, kKeyLeft, kKeyRight, kKeyUp, kKeyDown, kKeyHome, kKeyEnd, kKeyCtrlLeft,
      kKeyCtrlRight, kKeyPgUp, kKeyPgDn, kKeyShiftLeft, kKeyShiftDown, kKeyShiftRight, kKeyCtrlK,
      CharKey('c'), CharKey('v'), CharKey('y'), CharKey('b'), CharKey('k'), kKeyCtrlQ, kKeyPaste,
  };
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    const size_t cap = 48;
    ScriptBackend term;
    Screen screen(term);
    // The editor is told of cap bytes only; the eight behind them are a guard that must keep its
    // filler.
    std::vector<char> buf(cap + 8, '#');
    const std::string first = "ab\r\ncd\nef\r\n";
    first.copy(buf.data(), first.size());
    MemoEditor ed(screen);
    ed.Open(buf.data(), cap, first.size());
    // Three rows by six columns are smaller than most states of the text, so the view has to
    // scroll in both directions.
    ed.SetWindow(2, 2, 3, 6);
    // The xorshift below would stay at 0 for ever if it started there. An odd factor cannot turn a
    // seed other than 0 into 0. The same seed gives the same session, so the seed and step in a
    // failure message are enough to repeat it.
    uint32_t x = seed * 2654435761u;
    for (int i = 0; i < 1500; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      KeyCode k = keys[x % keys.size()];
      if (k == kKeyPaste) ed.InsertPaste(x & 1 ? "p\nq" : "\tr\r\n");
      else ed.HandleKey(k);
      size_t len = ed.Length(), cur = ed.Cursor();
      ASSERT_LE(len, cap - 3) << seed << " " << i;
      ASSERT_EQ(buf[len], 0x1A) << seed << " " << i;
      ASSERT_EQ(std::string(buf.data() + cap, 8), std::string(8, '#'));
      ASSERT_LE(cur, len);
      // A lone LF may have the cursor in front of it or behind it; only the place between a CR and
      // its LF is forbidden.
      ASSERT_FALSE(cur > 0 && cur < len && buf[cur] == '\n' && buf[cur - 1] == '\r') << seed << " " << i;
      ed.Draw();
    }
    // Must come before the undo loop: at the limit old steps could have been dropped, and undoing
    // everything would no longer lead back to the first text.
    ASSERT_LT(ed.text().UndoSteps(), MemoText::kMaxUndoSteps);  // every step is still there
    const std::string last(buf.data(), ed.Length());
    while (ed.text().CanUndo()) ASSERT_TRUE(ed.Undo());
    EXPECT_EQ(std::string(buf.data(), ed.Length()), first) << seed;
    while (ed.text().CanRedo()) ASSERT_TRUE(ed.Redo());
    EXPECT_EQ(std::string(buf.data(), ed.Length()), last) << seed;
  }
}

}  // namespace
}  // namespace kelp

namespace kelp {
namespace {

// The editor as it stands on the screen, against golden text files
// (tests/screen/golden/memo_*.txt, Grid::Dump); KELP_UPDATE_GOLDEN=1 writes
// them anew after a deliberate change of the look.
void ExpectMemoGolden(const std::string& name, const std::string& dump) {
  const std::string path = std::string(GOLDEN_DIR) + "/" + name + ".txt";
  test::ExpectGoldenFile(path, dump);
}

TEST(MemoGolden, TextBlockHitAndHelp) {
  ScriptBackend term;
  Screen screen(term);
  screen.Fill(1, 1, 25, 80, 0xB0, 0x17);
  Window frame(screen, 3, 5, 12, 62, 0x1F, 0x1E, true);
  frame.SetTitle(" SNIPPET.PAS ", 0x1E);
  // The text brings together what is hard to draw: bytes above 0x7F, a tab, an end mark inside a
  // line and a line of 93 characters in a window of 60.
  std::string text =
      "unit Datetool;\r\n{ Dates: \x84\x94\x81 \xC9\xCD\xBB }\r\ninterface\n\tfunction Today: string;\r\n"
      "const Mark = #26; { \x1A }\r\n" + std::string(90, '-') + "END\r\nimplementation\r\nend.";
  std::vector<char> buf(400);
  text.copy(buf.data(), text.size());
  MemoEditor ed(screen);
  ed.Open(buf.data(), buf.size(), text.size());
  // Exactly the inside of the frame: rows 4..13 and columns 6..65, one cell in from its border on
  // each side.
  ed.SetWindow(4, 6, 10, 60);
  ed.SetColours(0x1F, 0x71);
  ed.on_status = [&](const MemoStatus& s) { frame.SetBottomTitle(MemoStatusText(s, true), 0x1E, 20); };
  ed.find_prompt = [](MemoFind& f) {
    f.text = "FUNCTION";
    return true;
  };
  // Shift+Down and Shift+Right mark a block from the second line on, and the search then adds its
  // hit, so the first picture shows both highlights.
  term.Keys({kKeyDown, kKeyShiftDown, kKeyShiftRight, kKeyCtrlQ, kKeyCtrlF});
  term.Then([&] { ExpectMemoGolden("memo_view", screen.grid().Dump()); });
  // The hit is in the fourth line, so two steps down reach the long sixth one. Its end is column
  // 94, beyond the 60 of the window.
  term.Keys({kKeyDown, kKeyDown, kKeyEnd});  // the end of the long line: the view scrolls sideways
  term.Then([&] { ExpectMemoGolden("memo_scrolled", screen.grid().Dump()); });
  term.Key(kKeyF1);
  term.Then([&] { ExpectMemoGolden("memo_help", screen.grid().Dump()); });
  term.Keys({kKeyEnter, kKeyEsc});
  ed.Run();
  EXPECT_EQ(term.starved(), 0);
}

}  // namespace
}  // namespace kelp
