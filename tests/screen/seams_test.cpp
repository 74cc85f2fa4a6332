// The seams that many screens share: the active palette, the key filter and
// the idle hook of ReadKey, resize delivery, the button bar, the progress
// bar, submenus and the shell banner.
#include <gtest/gtest.h>

#include <vector>

#include "common/exec.h"
#include "screen/buttonbar.h"
#include "screen/lineedit.h"
#include "screen/picklist.h"
#include "screen/progress.h"
#include "screen/script_backend.h"
#include "screen/widgets.h"

namespace kelp {
namespace {

Palette Blue() {
  Palette p;
  p.body = 0x1F, p.frame = 0x1E, p.label = 0x17, p.title = 0x1A, p.highlight = 0x1E;
  p.bar = 0x71, p.input = 0x70, p.button = 0x30, p.button_hot = 0x3E;
  return p;
}

TEST(ScreenPalette, EveryWidgetUsesTheScreensColoursUnlessTold) {
  ScriptBackend term;
  Screen screen(term);
  EXPECT_EQ(screen.palette(), Palette{});  // light gray to begin with
  screen.SetPalette(Blue());
  {
    MessageBox box(screen, "Saving ..");
    EXPECT_EQ(screen.AttrAt(12, 36), 0x1F);
    EXPECT_EQ(screen.AttrAt(11, 34), 0x1E);
  }
  // A menu with no palette argument draws in the screen's set ...
  Menu menu(" Options ", {" ^Colours ", " ^About "});
  term.Then([&] {
    EXPECT_EQ(screen.AttrAt(9, 11), 0x71);  // the bar
    EXPECT_EQ(screen.AttrAt(10, 13), 0x17);  // an entry
  });
  term.Key(kKeyEsc);
  menu.Run(screen, 8, 10);
  // ... and one that is given a set uses that.
  Palette gray;
  term.Then([&] { EXPECT_EQ(screen.AttrAt(9, 11), gray.bar); }).Key(kKeyEsc);
  menu.Run(screen, 8, 10, gray);
  // The pick list, the choice dialog and the prompt too.
  int n = 2;
  PickList list(screen, 5, 5, 3, 10, [&] { return n; }, [](int i) { return "item " + std::to_string(i); });
  term.Then([&] {
    EXPECT_EQ(screen.AttrAt(5, 5), 0x71);
    EXPECT_EQ(screen.AttrAt(6, 5), 0x1F);
  }).Key(kKeyEsc);
  list.Run();
  term.Then([&] { EXPECT_EQ(screen.AttrAt(13, 30), 0x1F); }).Key(CharKey('y'));
  ChoiceDialog(screen, " Sure ", "~Y~es", "~N~o ", 12, 27);
  term.Then([&] { EXPECT_EQ(screen.AttrAt(12, 40), 0x70); }).Key(kKeyEsc);
  PromptLine(screen, " Find ", "Text: ", "", 20, {});
  EXPECT_EQ(term.starved(), 0);
}

TEST(KeyFilter, SeesEveryEventFirstAndCanSwallowOrChangeIt) {
  ScriptBackend term;
  Screen screen(term);
  std::vector<KeyCode> seen;
  int help = 0;
  KeyFilterGuard guard(screen, [&](KeyCode k) -> KeyCode {
    seen.push_back(k);
    if (k == kKeyF1) {  // a global key: handled here, in one place
      ++help;
      // A dialog opened from the filter reads its keys without the filter.
      EXPECT_EQ(screen.ReadKey(), CharKey('x'));
      return kKeyNone;
    }
    if (k == kKeyCtrlQ) return kKeyEsc;
    return k;
  });
  term.Keys({kKeyF1, CharKey('x'), kKeyCtrlQ, kKeyDown});
  term.ResizeTo(30, 90).Click(3, 4);
  EXPECT_EQ(screen.ReadKey(), kKeyEsc);  // F1 swallowed, Ctrl+Q turned into Esc
  EXPECT_EQ(screen.ReadKey(), kKeyDown);
  EXPECT_EQ(screen.ReadKey(), kKeyResize);  // handed on by the filter
  EXPECT_EQ(screen.TerminalRows(), 30);
  EXPECT_EQ(screen.ReadKey(), kKeyMouseLeft);
  EXPECT_EQ(screen.LastMouse().row, 3);
  EXPECT_EQ(help, 1);
  EXPECT_EQ(seen, (std::vector<KeyCode>{kKeyF1, kKeyCtrlQ, kKeyDown, kKeyResize, kKeyMouseLeft}));
  // Pushed keys are the program's own: they do not pass the filter.
  screen.PushKey(kKeyF1);
  EXPECT_EQ(screen.ReadKey(), kKeyF1);
  // Keys dropped by FlushKeys are never acted on (no global key runs); a
  // resize among them still reaches the filter.
  seen.clear();
  term.Keys({kKeyF1, kKeyF2}).ResizeTo(25, 80).Key(kKeyF3).Then([] {}).Key(kKeyEnd);
  screen.FlushKeys();
  EXPECT_EQ(seen, (std::vector<KeyCode>{kKeyResize}));
  EXPECT_EQ(help, 1);
  EXPECT_EQ(screen.ReadKey(), kKeyEnd);
  EXPECT_EQ(term.starved(), 0);
}

TEST(KeyFilter, SeesAPasteAsTheCallerWould) {
  ScriptBackend term;
  Screen screen(term);
  std::string seen;
  KeyFilterGuard guard(screen, [&](KeyCode k) {
    if (k == kKeyPaste) seen = screen.LastPaste();
    return k;
  });
  term.Paste("first").Paste("second");
  EXPECT_EQ(screen.ReadKey(), kKeyPaste);
  EXPECT_EQ(screen.LastPaste(), "first");
  EXPECT_EQ(seen, "first");
  EXPECT_TRUE(screen.KeyPressed());  // the filter saw "second" ...
  EXPECT_EQ(seen, "second");
  EXPECT_EQ(screen.LastPaste(), "first");  // ... the caller still has the one it took
  EXPECT_EQ(screen.ReadKey(), kKeyPaste);
  EXPECT_EQ(screen.LastPaste(), "second");
}

TEST(KeyFilter, WithoutAFilterAResizeRedrawsAndIsNoKey) {
  ScriptBackend term;
  Screen screen(term);
  screen.Put(1, 1, "kept", 0x07);
  term.ResizeTo(26, 80).Key(kKeyEnter);
  int presents = term.presents();
  EXPECT_EQ(screen.ReadKey(), kKeyEnter);
  EXPECT_EQ(term.presents(), presents + 2);  // before the wait, and after the resize
  // The filter goes with its guard.
  {
    KeyFilterGuard g(screen, [](KeyCode) { return kKeyNone; });
    term.Key(kKeyF2).Key(kKeyEsc);
    EXPECT_FALSE(screen.KeyPressed());
  }
  term.Key(kKeyF3);
  EXPECT_EQ(screen.ReadKey(), kKeyF3);
}

TEST(IdleHook, RunsWhileReadKeyWaitsAndNotInTimedWaits) {
  ScriptBackend term;
  Screen screen(term);
  int idle = 0;
  IdleHookGuard guard(screen, 60000, [&] {
    ++idle;
    screen.Put(1, 1, "idle", 0x07);  // what it draws is shown
  });
  term.Then([&] { EXPECT_EQ(term.Shown().RowText(1).substr(0, 4), "idle"); }).Key(kKeyEnter);
  EXPECT_EQ(screen.ReadKey(), kKeyEnter);
  EXPECT_EQ(idle, 1);
  EXPECT_GE(term.slept_ms(), 60000);
  term.Key(kKeyF1);  // typed ahead: no idle time
  EXPECT_EQ(screen.ReadKey(), kKeyF1);
  EXPECT_EQ(idle, 1);
  term.Then([] {}).Key(kKeyF2);
  EXPECT_FALSE(screen.WaitForKey(100));  // a timed wait of its own
  EXPECT_EQ(screen.ReadKey(), kKeyF2);
  EXPECT_EQ(idle, 1);
  // A hook that pushes a key ends the wait with it (a blanker that woke up).
  IdleHookGuard pushing(screen, 1000, [&] { screen.PushKey(kKeyF9); });
  term.Then([] {}).Key(kKeyF2);
  EXPECT_EQ(screen.ReadKey(), kKeyF9);
  EXPECT_EQ(screen.ReadKey(), kKeyF2);
  EXPECT_EQ(idle, 1);
}

TEST(ButtonBar, DrawsTranslatesClicksAndLetters) {
  ScriptBackend term;
  Screen screen(term);
  ButtonBar bar;
  bar.Add(" ~F1~-Help ", 23, 2, kKeyF1)
      .Add(" ~S~ave ", 23, 20, kKeyF2, 's')
      .Add(" ~Esc~ ", 23, 70, kKeyEsc, 0, 66, 80);  // a wider hit range of its own
  bar.Draw(screen);
  EXPECT_EQ(screen.TextAt(23, 2, 9), " F1-Help ");
  EXPECT_EQ(screen.AttrAt(23, 3), screen.palette().button_hot);
  EXPECT_EQ(screen.AttrAt(23, 5), screen.palette().button);
  struct Case { int row, col; KeyCode key; };
  for (Case c : {Case{23, 2, kKeyF1}, Case{23, 10, kKeyF1}, Case{23, 11, kKeyMouseLeft}, Case{23, 66, kKeyEsc},
                 Case{23, 80, kKeyEsc}, Case{22, 3, kKeyMouseLeft}, Case{23, 21, kKeyF2}}) {
    term.Click(c.row, c.col);
    EXPECT_EQ(bar.Translate(screen, screen.ReadKey()), c.key) << c.row << "," << c.col;
  }
  EXPECT_EQ(bar.Translate(screen, CharKey('S')), kKeyF2);
  EXPECT_EQ(bar.Translate(screen, CharKey('h')), CharKey('h'));  // no letter of its own
  EXPECT_EQ(bar.Translate(screen, kKeyF5), kKeyF5);
  // With `press`, the button shows its press animation.
  term.RecordFrames(true);
  term.Click(23, 4);
  EXPECT_EQ(bar.Translate(screen, screen.ReadKey(), true), kKeyF1);
  bool pressed = false;
  for (const Grid& g : term.Frames()) pressed |= g.At(23, 3).attr == 0xF3;
  EXPECT_TRUE(pressed);
}

TEST(ProgressBar, ScaleLineAndFilling) {
  EXPECT_EQ(ProgressScale(64).substr(0, 3), "0%.");
  EXPECT_EQ(ProgressScale(64).substr(31, 3), "50%");  // columns 32 to 34 of 64
  EXPECT_EQ(ProgressScale(64).substr(60), "100%");
  EXPECT_EQ(ProgressScale(61).size(), 61u);
  EXPECT_EQ(ProgressScale(61).substr(29, 3), "50%");  // the middle of 61 is column 31
  EXPECT_EQ(ProgressScale(61).substr(57), "100%");
  ScriptBackend term;
  Screen screen(term);
  ProgressBar bar(screen, 14, 10, 61, 0x1F);
  bar.Show(0, 58);
  EXPECT_EQ(screen.TextAt(15, 10, 61), ProgressScale(61));
  EXPECT_EQ(screen.CharAt(14, 10), kProgressToDo);
  bar.Show(29, 58);
  EXPECT_EQ(bar.Filled(), 30);
  EXPECT_EQ(bar.Percent(), 50);
  EXPECT_EQ(screen.CharAt(14, 39), kProgressDone);
  EXPECT_EQ(screen.CharAt(14, 40), kProgressToDo);
  bar.Show(70, 58);  // more than the total: full, never beyond its width
  EXPECT_EQ(bar.Percent(), 100);
  EXPECT_EQ(screen.CharAt(14, 70), kProgressDone);
  EXPECT_EQ(screen.CharAt(14, 71), ' ');
  EXPECT_EQ(term.Shown().At(14, 70).ch, kProgressDone);  // shown at once
  bar.Show(5, 0);
  EXPECT_EQ(bar.Filled(), 0);
}

TEST(Menu, SubmenuOpensOverItWhileItStaysVisible) {
  ScriptBackend term;
  Screen screen(term);
  Grid before = screen.grid();
  Menu main(" Options ", {" ^Colours ", " ^Sound ", " ^Quit "});
  Menu colours(" Colours ", {" ^Blue ", " ^Gray "});
  int chosen = 0;
  main.SetOnChoose([&](int entry) {
    if (entry != 1) return false;
    chosen = colours.Run(screen, main.EntryRow(entry), main.RightCol() - 2);
    return chosen == 0;  // Esc in the submenu: back to the main menu
  });
  term.Key(CharKey('c'));
  term.Then([&] {
    EXPECT_EQ(screen.TextAt(8, 20, 9), "\xC9 Options");  // the main menu is still there
    EXPECT_NE(screen.TextAt(10, 19, 20).find("Blue"), std::string::npos) << screen.RowText(10);
  });
  term.Key(kKeyEsc);  // leaves the submenu only
  term.Then([&] { EXPECT_EQ(screen.TextAt(8, 20, 9), "\xC9 Options"); });
  term.Keys({kKeyEnter, CharKey('g')});
  EXPECT_EQ(main.Run(screen, 8, 20), 1);
  EXPECT_EQ(chosen, 2);
  EXPECT_EQ(screen.grid(), before);
  EXPECT_EQ(term.starved(), 0);
}

TEST(ShellHooks, TheBannerIsWrittenOnTheNormalScreen) {
  ScriptBackend term;
  Screen screen(term);
  ShellHooksGuard guard(screen, "Type \"EXIT\" to Return To Reader");
  EXPECT_EQ(RunSwapped("/bin/true", ""), kRunOk);
  EXPECT_EQ(term.suspends(), 1);
  EXPECT_EQ(term.normal_text(), "\r\nType \"EXIT\" to Return To Reader\r\n");
}

}  // namespace
}  // namespace kelp
