#include "screen/error_window.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "screen/script_backend.h"

namespace kelp {
namespace {

class ErrorWindow : public ::testing::Test {
 protected:
  ErrorWindow() : screen(term) {
    ResetErrorState();
    screen.Fill(1, 1, 25, 80, '.', 0x17);
    screen.GotoXY(4, 5);
    before = screen.grid();
  }
  ~ErrorWindow() override { ResetErrorState(); }
  ScriptBackend term;
  Screen screen;
  Grid before;
};

TEST_F(ErrorWindow, LayoutOfAReportWithAnAction) {
  ErrorReport r{" Disk Error ", "OpenTextfile - NOFILE.TXT", 2, "File not found ", "Print Screen And Notify QORVEX"};
  // w = 30 (the action), width 55, left (80 - 55) div 2 = 12, rows 10 to 20.
  term.Then([&] {
    EXPECT_FALSE(screen.Blink());  // bit 7 is a bright background now
    EXPECT_EQ(screen.GetCursorShape(), CursorShape::Hidden);
    EXPECT_EQ(screen.CharAt(10, 12), 0xC9);
    EXPECT_EQ(screen.CharAt(10, 66), 0xBB);
    EXPECT_EQ(screen.CharAt(20, 12), 0xC8);
    EXPECT_EQ(screen.CharAt(21, 12), '.');
    EXPECT_EQ(screen.CharAt(10, 67), '.');
    EXPECT_EQ(screen.AttrAt(10, 12), 0xB8);
    EXPECT_EQ(screen.TextAt(10, 33, 12), " Disk Error ");  // centred: (55 - 12) / 2 = 21 in
    EXPECT_EQ(screen.AttrAt(10, 33), 0x7E);
    struct Row { int row; const char* label; const char* value; };
    for (Row x : {Row{12, "Error Source      : ", "OpenTextfile - NOFILE.TXT"}, Row{13, "Error Code        : ", "2 - $0002"},
                  Row{14, "Error Description : ", "File not found "},
                  Row{16, "Action To Take    : ", "Print Screen And Notify QORVEX"}}) {
      EXPECT_EQ(screen.TextAt(x.row, 14, 20), x.label);
      EXPECT_EQ(screen.AttrAt(x.row, 14), 0xB6);
      EXPECT_EQ(screen.AttrAt(x.row, 33), 0xB6);  // the label's own blank
      EXPECT_EQ(screen.AttrAt(x.row, 34), 0xB8);  // the window's blank before the value
      EXPECT_EQ(screen.TextAt(x.row, 35, static_cast<int>(std::string(x.value).size())), x.value);
      EXPECT_EQ(screen.AttrAt(x.row, 35), 0xB8);
    }
    EXPECT_EQ(screen.TextAt(18, 30, 17), "Any Key Continues");
    EXPECT_EQ(screen.AttrAt(18, 38), kErrorButtonHotAttr);  // the hot "C"
    EXPECT_EQ(screen.AttrAt(18, 30), kErrorButtonAttr);
    EXPECT_EQ(term.bells(), 3);  // the two-tone beep three times
    EXPECT_GE(term.slept_ms(), 300);
  });
  term.Key(kKeyF7);  // any key closes it
  ShowErrorWindow(screen, r);
  EXPECT_EQ(screen.grid(), before);  // cells, cursor, blink mode
  EXPECT_TRUE(term.ScriptDone());
  EXPECT_EQ(term.starved(), 0);
}

TEST_F(ErrorWindow, NineRowsWithoutActionAndNoBeepWithoutSound) {
  screen.sound_on = false;
  ErrorReport r{" Unrecoverable Error ", "00000000:00401A2C", 200, "Division by zero ", ""};
  // w = 17, width 42, left 19, rows 10 to 18; the button row is the bottom line.
  term.Then([&] {
    EXPECT_EQ(screen.CharAt(18, 19), 0xC8);
    EXPECT_EQ(screen.CharAt(19, 19), '.');
    EXPECT_EQ(screen.TextAt(13, 42, 11), "200 - $00C8");
    EXPECT_EQ(screen.TextAt(16, 21, 20), std::string(20, ' '));  // no action line
    EXPECT_EQ(screen.TextAt(18, 30, 17), "Any Key Continues");
    EXPECT_EQ(term.bells(), 0);
  });
  term.Key(kKeyEnter);
  ShowErrorWindow(screen, r);
  EXPECT_EQ(screen.grid(), before);
}

TEST_F(ErrorWindow, WindowWiderThanTheScreenIsClipped) {
  ErrorReport r{" Disk Error ", std::string(79, 'S'), 5, "File access denied ", ""};
  term.Then([&] {
    // Width 104, left (80 - 104) div 2 = -12: the values start at column 11.
    EXPECT_EQ(screen.TextAt(12, 11, 70), std::string(70, 'S'));
    EXPECT_EQ(screen.AttrAt(12, 9), 0xB6);  // the end of the label
    EXPECT_EQ(screen.AttrAt(12, 11), 0xB8);
  });
  term.Key(kKeyEsc);
  ShowErrorWindow(screen, r);
  EXPECT_EQ(screen.grid(), before);
}

struct Exited {
  int code;
};

TEST_F(ErrorWindow, ReportErrorShowsItRunsExitProceduresAndEndsWithOne) {
  ErrorWindowGuard guard(screen);
  std::vector<std::string> order;
  AddExitProc([&] { order.push_back("first added"); });
  AddExitProc([&] { order.push_back("last added"); });
  SetErrorExitHook([](int code) { throw Exited{code}; });
  SetActionText("Print Screen And Notify QORVEX");
  ErrorInfo info{"OpenTextfile - GONE.TXT", ActionText(), 2};
  std::string shown;
  term.Then([&] { shown = screen.grid().Text(); }).Key(CharKey('x'));
  int code = -1;
  try {
    ReportError(info);
  } catch (const Exited& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 1);
  EXPECT_NE(shown.find(" Disk Error "), std::string::npos) << shown;
  EXPECT_NE(shown.find("2 - $0002"), std::string::npos);
  EXPECT_NE(shown.find("File not found "), std::string::npos);
  EXPECT_EQ(order, (std::vector<std::string>{"last added", "first added"}));
  EXPECT_EQ(screen.grid(), before);
  // A final code of 0 shows nothing and returns.
  int presents = term.presents();
  ReportError(ErrorInfo{"nothing", "", 0});
  EXPECT_EQ(term.presents(), presents);
}

// A real fault in a child process reaches the window drawn on the scripted
// backend; the child sends the grid it showed through a pipe.
[[gnu::noinline, gnu::no_sanitize("undefined")]] int Divide(int a, int b) {
  volatile int n = a, d = b;  // a real idiv, whatever the optimiser knows
  return n / d;
}

TEST(ErrorTrap, RealDivisionByZeroReachesTheWindowAndExitsWithOne) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    ResetErrorState();
    ScriptBackend term;
    Screen screen(term);
    ErrorWindowGuard guard(screen);
    term.Then([&] {
      std::string text = screen.grid().Text();
      (void)!write(fds[1], text.data(), text.size());
      close(fds[1]);
    });
    term.Key(kKeyEnter);
    InstallErrorTrap();
    volatile int zero = 0;
    int r = Divide(7, zero);
    _exit(10 + (r & 1));  // not reached
  }
  close(fds[1]);
  std::string shown;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) shown.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(shown.find(" Unrecoverable Error "), std::string::npos) << shown;
  EXPECT_NE(shown.find("200 - $00C8"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Division by zero "), std::string::npos) << shown;
}

}  // namespace
}  // namespace kelp
