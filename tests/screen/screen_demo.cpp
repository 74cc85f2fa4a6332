// A small program for the end-to-end tests of the screen layer: it runs one
// scene on the real terminal and writes what it received to a log file, so
// that a test driving it in tmux can check both the screen and the keys.
//
//   screen_demo scene LOG      a window with frames, colours and CP437 text;
//                              every key is logged as "KEY xxxx" (hex), every
//                              click as "MOUSE L|R row col"; 'q' ends it
//   screen_demo divzero LOG    the error window after a real division by zero
//   screen_demo segv LOG       the error window after an invalid memory access
//   screen_demo stack LOG      the error window after a stack overflow
//   screen_demo throw LOG      the error window after an escaping exception
//   screen_demo inline LOG     a console line editor on the current line
//   screen_demo overlay LOG    a full-screen dialog over console output
//   screen_demo cells LOG      a full screen of text; each key changes one cell
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "common/errors.h"
#include "common/exec.h"
#include "screen/console.h"
#include "screen/curses_backend.h"
#include "screen/error_window.h"
#include "screen/screen.h"
#include "screen/widgets.h"

using namespace kelp;

namespace {

FILE* g_log = nullptr;

void Log(const std::string& line) {
  std::fprintf(g_log, "%s\n", line.c_str());
  std::fflush(g_log);
}

void DrawScene(Screen& s, Window& w) {
  w.SetTitle(" DEMO ", 0x1E);
  s.Put(5, 7, "Box \xC9\xCD\xBB \xDA\xC4\xBF \xB0\xB1\xB2\xDB \xAE\x82\xE1\xAF", 0x1F);
  s.PutMarked(6, 7, "Red on cyan: ~highlight~", 0x34, 0x3E);
  s.Put(7, 7, "Bright bg", 0xCF);
  s.Put(22, 1, "READY", 0x07);
  s.GotoXY(22, 6);
}

[[gnu::noinline, gnu::no_sanitize("undefined")]] int Divide(int a, int b) {
  volatile int n = a, d = b;  // a real idiv, whatever the optimiser knows
  return n / d;
}
[[gnu::noinline, gnu::no_sanitize("address", "undefined")]] void Poke(uintptr_t address) {
  *reinterpret_cast<volatile int*>(address) = 1;
}

[[gnu::noinline]] int Recurse(int n) {
  volatile char pad[512];
  pad[0] = static_cast<char>(n);
  return n > 0 ? Recurse(n + 1) + pad[0] : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: screen_demo scene|divzero|segv|throw|inline|overlay LOG\n");
    return 2;
  }
  std::string mode = argv[1];
  g_log = std::fopen(argv[2], "w");
  if (!g_log) return 2;

  if (mode == "inline") {
    std::printf("first console line\r\nsecond console line\r\n");
    std::fflush(stdout);
    TerminalConsole console;
    if (!console.ok()) return 3;
    LineEditOptions o;
    o.max_length = 65;
    o.upper_case = true;
    EditResult r = EditConsoleLine(console, "ENTER KELP TITLE : ", "OLD", o);
    Log("RESULT " + r.text + " KEY " + std::to_string(r.key));
    console.Write("KELP Title : " + r.text + "\r\n");
    Log("DONE");
    return 0;
  }

  if (mode == "overlay") {
    std::printf("console line one\nconsole line two\n");
    std::fflush(stdout);
    // Two dialogs one after the other, as for two files.
    for (const char* name : {"DEMO.PAS", "NEXT.PAS"}) {
      {
        std::string err;
        auto term = CursesBackend::Open(&err);
        if (!term) { Log("OPEN FAILED " + err); return 3; }
        Screen s(*term);
        Window w(s, 6, 3, 7, 74, 0x1F, 0x1F);
        w.SetTitle(std::string(" Filename : ") + name + " ", 0x1E);
        s.Put(8, 12, "From : ", 0x1F);
        Log(std::string("SHOWN ") + name);
        KeyCode k = s.ReadKey();
        Log("KEY " + std::to_string(k));
      }
      std::printf("after %s\n", name);
      std::fflush(stdout);
    }
    Log("DONE");
    return 0;
  }

  std::string err;
  auto term = CursesBackend::Open(&err);
  if (!term) {
    Log("OPEN FAILED " + err);
    return 3;
  }
  Screen s(*term);
  if (mode == "cells") {
    // A full screen of text; every key changes one cell.
    for (int r = 1; r <= 25; ++r)
      for (int c = 1; c <= 80; ++c) s.PutChar(r, c, static_cast<uint8_t>('A' + (r + c) % 26), static_cast<uint8_t>(r % 7 + 1));
    s.SetCursorShape(CursorShape::Hidden);
    s.Flush();
    Log("SHOWN");
    uint8_t ch = '0';
    while (s.ReadKey() != CharKey('q')) {
      s.PutChar(12, 40, ch++, 0x1E);
      s.Flush();
      Log("CHANGED");
    }
    Log("DONE");
    return 0;
  }
  if (mode == "shell") {
    // The shell hand-over: the banner on the normal screen, a shell in the
    // normal mode, the screen back afterwards.
    s.Fill(1, 1, 25, 80, '.', 0x07);
    s.Put(5, 10, "SCREEN BEFORE THE SHELL", 0x1F);
    s.Flush();
    Log("SHOWN");
    {
      ShellHooksGuard hooks(s, "Type \"EXIT\" to Return To Reader");
      Log("SHELL " + std::to_string(RunSwapped("/bin/sh", "")));
    }
    Log("BACK");
    while (s.ReadKey() != CharKey('q')) {}
    Log("DONE");
    return 0;
  }
  if (mode == "tall") {
    // The 43/50-line mode; every resize is logged ("RESIZE rows") by a key
    // filter, as a program that lays itself out anew would see it.
    KeyFilterGuard filter(s, [&](KeyCode k) {
      if (k == kKeyResize) Log("RESIZE " + std::to_string(s.TerminalRows()));
      return k == kKeyResize ? kKeyNone : k;
    });
    Log(std::string("TALL ") + std::to_string(s.SetTallMode(true) ? s.Rows() : 0));
    s.Fill(1, 1, s.Rows(), 80, '.', 0x07);
    s.Put(s.Rows(), 1, "LAST ROW " + std::to_string(s.Rows()), 0x1F);
    s.SetCursorShape(CursorShape::Hidden);
    s.Flush();
    Log("SHOWN");
    while (s.ReadKey() != CharKey('q')) {}
    Log("DONE");
    return 0;
  }
  if (mode == "scene") {
    Log(std::string("COLOURS ") + std::to_string(term->Colours()) + " UTF8 " + (term->Utf8() ? "1" : "0"));
    std::fprintf(stderr, "%d\n", static_cast<int>(getpid()));
    s.Fill(1, 1, 21, 80, '.', 0x07);
    s.SetBlink(false);
    Window w(s, 3, 5, 8, 40, 0x1F, 0x1E, true);
    DrawScene(s, w);
    s.Flush();
    Log("SHOWN");
    for (;;) {
      KeyCode k = s.ReadKey();
      if (IsMouseKey(k)) {
        MouseClick m = s.LastMouse();
        Log(std::string("MOUSE ") + (k == kKeyMouseLeft ? "L " : "R ") + std::to_string(m.row) + " " +
            std::to_string(m.col));
        continue;
      }
      char buf[32];
      std::snprintf(buf, sizeof buf, "KEY %04X", k);
      Log(buf);
      s.Put(23, 1, std::string(buf) + "      ", 0x07);
      if (k == CharKey('q')) break;
    }
    Log("DONE");
    return 0;
  }

  ErrorWindowGuard guard(s);
  SetActionText("Print Screen And Notify QORVEX");
  InstallErrorTrap();
  GlobalErrorInfo().action = ActionText();
  s.Clear(0x17);
  s.Put(1, 1, "working", 0x17);
  s.Flush();
  Log("SHOWN");
  if (mode == "divzero") {
    volatile int zero = 0;
    Log("RESULT " + std::to_string(Divide(7, zero)));
  } else if (mode == "segv") {
    volatile uintptr_t address = 16;
    Poke(address);
  } else if (mode == "stack") {
    Log("RESULT " + std::to_string(Recurse(1)));
  } else if (mode == "throw") {
    throw std::out_of_range("index 9 out of range");
  }
  Log("NOT REACHED");
  return 0;
}
