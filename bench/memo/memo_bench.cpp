// memo_bench [runs]
//
// The memo editor over a 64000-byte buffer filled with Pascal text that has
// one line of 20000 characters: a typed character at the start, a line split
// in the long line, a block move of half the text, a paste of 30000 bytes
// and redraws of the window, each against a plain memmove of the whole
// buffer measured in the same run.  Target: each at most 1 ms (median of
// `runs`, default 301).  Memory: the editor's own heap beyond its undo
// history while it works, against twice the buffer (target: at most 2 C).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "screen/memo_editor.h"
#include "screen/script_backend.h"

using namespace kelp;

// ---- Heap accounting: live bytes and their peak ---------------------------------------------
namespace {
std::atomic<long long> g_live{0}, g_peak{0};
void Count(long long n) {
  long long v = g_live += n;
  long long p = g_peak.load();
  while (v > p && !g_peak.compare_exchange_weak(p, v)) {
  }
}
}  // namespace

void* operator new(size_t n) {
  void* p = std::malloc(n + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<size_t*>(p) = n;
  Count(static_cast<long long>(n));
  return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  char* base = static_cast<char*>(p) - 16;
  Count(-static_cast<long long>(*reinterpret_cast<size_t*>(base)));
  std::free(base);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

constexpr size_t kCapacity = 64000;
constexpr size_t kLongLine = 20000;
constexpr size_t kPaste = 30000;

double Micros(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

// Median of `runs` timed calls of `op`, each after an untimed `setup` and
// followed by an untimed `undo`.
double Median(int runs, const std::function<void()>& setup, const std::function<void()>& op,
              const std::function<void()>& undo) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    setup();
    t.push_back(Micros(op));
    undo();
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Pascal text of `size` bytes with CR LF lines; the line of kLongLine
// characters stands at about a third.
std::string PascalText(size_t size) {
  std::string s;
  int n = 0;
  bool long_done = false;
  while (s.size() < size) {
    if (!long_done && s.size() > size / 3) {
      std::string line = "  Table := '";
      while (line.size() < kLongLine - 2) line += static_cast<char>('A' + line.size() % 26);
      line += "';";
      s += line + "\r\n";
      long_done = true;
      continue;
    }
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "procedure Step%d(var Value: Integer);\r\nbegin\r\n  if Value > %d then\r\n"
                  "    Value := Value - %d\r\n  else\r\n    Inc(Value, %d);\r\nend;\r\n\r\n",
                  n, n * 7, n, n % 13);
    s += buf;
    ++n;
  }
  s.resize(size);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 301;
  ScriptBackend term(50);
  Screen screen(term, 50);
  std::vector<char> buffer(kCapacity);
  MemoEditor ed(screen);
  ed.SetWindow(8, 2, 38, 78);
  std::string status;
  ed.on_status = [&](const MemoStatus& s) { status = MemoStatusText(s, true); };

  const std::string full = PascalText(kCapacity - 5);  // room for a character and a line split
  const std::string shorter = PascalText(kCapacity - 3 - kPaste);  // a paste of kPaste fills it
  std::string paste;
  {
    std::string p = PascalText(kPaste + 2000);
    for (size_t i = 0; i < p.size() && paste.size() < kPaste; ++i)
      if (p[i] != '\r') paste += p[i];  // pasted text comes with "\n" line ends
    while (paste.size() > kPaste || paste.size() + std::count(paste.begin(), paste.end(), '\n') > kPaste)
      paste.pop_back();
  }
  const size_t long_at = full.find("  Table := '");

  auto open = [&](const std::string& text) {
    std::memcpy(buffer.data(), text.data(), text.size());
    ed.Open(buffer.data(), kCapacity, text.size());
  };
  auto undo = [&] { ed.HandleKey(kKeyCtrlZ); };

  // The peer: a memmove of the whole buffer.
  std::vector<char> scratch(kCapacity);
  double memmove_us = Median(runs, [] {}, [&] {
    std::memmove(scratch.data() + 1, scratch.data(), kCapacity - 1);
    asm volatile("" ::: "memory");
  }, [] {});

  struct Row {
    const char* name;
    double us;
    long long own;
  };
  std::vector<Row> rows;
  auto measure = [&](const char* name, const std::function<void()>& setup, const std::function<void()>& op,
                     const std::function<void()>& after) {
    // Memory: one more run with the heap watched.
    setup();
    long long base = g_live.load();
    g_peak = base;
    op();
    long long peak = g_peak.load() - base;
    long long own = peak - static_cast<long long>(ed.text().HistoryBytes());
    after();
    rows.push_back({name, Median(runs, setup, op, after), std::max(0LL, own)});
  };

  open(full);
  measure("typed character at the start", [&] { ed.SetCursor(0); }, [&] { ed.HandleKey(CharKey('x')); }, undo);
  measure("typed character in the long line", [&] { ed.SetCursor(long_at + 5); },
          [&] { ed.HandleKey(CharKey('x')); }, undo);
  measure("line split in the long line", [&] { ed.SetCursor(long_at + kLongLine / 2); },
          [&] { ed.HandleKey(kKeyEnter); }, undo);
  measure("block move of half the text", [&] {
    ed.SetCursor(0);
    ed.HandleKey(kKeyCtrlK);
    ed.HandleKey(CharKey('b'));
    ed.SetCursor(ed.Length() / 2);
    ed.HandleKey(kKeyCtrlK);
    ed.HandleKey(CharKey('k'));
    ed.SetCursor(ed.Length());
    ed.HandleKey(kKeyCtrlK);
  }, [&] { ed.HandleKey(CharKey('v')); }, undo);
  measure("cursor down in the middle", [&] { ed.SetCursor(ed.Length() / 2); }, [&] { ed.HandleKey(kKeyDown); },
          [] {});
  measure("redraw at the top", [&] { ed.SetCursor(0); }, [&] { ed.Draw(); }, [] {});
  measure("redraw at the long line's end", [&] { ed.SetCursor(long_at + kLongLine - 1); }, [&] { ed.Draw(); },
          [] {});
  open(shorter);
  measure("paste of 30000 bytes", [&] { ed.SetCursor(100); }, [&] {
    if (!ed.InsertPaste(paste)) std::abort();
  }, undo);

  // Every change was undone: the buffer holds the text it was opened with.
  if (ed.Length() != shorter.size() || std::memcmp(buffer.data(), shorter.data(), shorter.size()) != 0 ||
      buffer[shorter.size()] != 0x1A) {
    std::printf("memo_bench: the text after undo differs from the text opened\n");
    return 2;
  }
  std::printf("memo editor, %zu-byte buffer, one line of %zu characters, median of %d runs\n", kCapacity,
              kLongLine, runs);
  std::printf("  %-34s %10.2f us  (the peer)\n", "memmove of the buffer", memmove_us);
  bool ok = true;
  long long most = 0;
  for (const Row& r : rows) {
    bool fast = r.us <= 1000.0;
    ok = ok && fast;
    most = std::max(most, r.own);
    std::printf("  %-34s %10.2f us  %6.1f x memmove  %s\n", r.name, r.us, r.us / memmove_us,
                fast ? "ok (<= 1 ms)" : "SLOW (> 1 ms)");
  }
  bool small = most <= static_cast<long long>(2 * kCapacity);
  std::printf("  own heap beyond undo history: at most %lld bytes = %.2f C  %s\n", most,
              static_cast<double>(most) / kCapacity, small ? "ok (<= 2 C)" : "TOO MUCH (> 2 C)");
  return ok && small ? 0 : 1;
}
