// A small program for the memo editor's end-to-end test: it edits a file in
// the memo editor on the real terminal.
//
//   memo_demo FILE LOG [CAPACITY]
//
// The file is loaded into a buffer of CAPACITY bytes (default 64000); the
// status line stands on row 1; F2 writes the text and its end mark back to
// the file (a new file renamed into place); Esc ends.  The log gets
// "READY", "SAVED <bytes>" and "DONE".
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "screen/curses_backend.h"
#include "screen/memo_editor.h"
#include "screen/screen.h"
#include "screen/widgets.h"

using namespace kelp;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: memo_demo FILE LOG [CAPACITY]\n");
    return 2;
  }
  const std::string path = argv[1];
  FILE* log = std::fopen(argv[2], "w");
  if (!log) return 2;
  size_t capacity = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 64000;
  if (capacity < 3) capacity = 3;
  std::vector<char> buffer(capacity);
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  if (text.size() > capacity - 3) {
    std::fprintf(stderr, "%s is too large to edit\n", path.c_str());
    return 1;
  }
  text.copy(buffer.data(), text.size());

  std::string error;
  auto backend = CursesBackend::Open(&error);
  if (!backend) {
    std::fprintf(stderr, "memo_demo: %s\n", error.c_str());
    return 2;
  }
  int t = backend->TerminalRows();
  int rows = t >= 50 ? 50 : t >= 25 ? 25 : 24;
  Screen screen(*backend, rows);
  screen.Clear(0x07);
  DrawFrame(screen, 2, 1, rows - 1, 80, 0x1F);
  screen.Put(2, 30, " MEMO DEMO ", 0x1E);

  MemoEditor memo(screen);
  memo.Open(buffer.data(), capacity, text.size());
  memo.SetWindow(3, 2, rows - 3, 78);
  memo.SetColours(0x1F, 0x71);
  memo.SetKeyTable({{kKeyF2, 1}});
  memo.on_status = [&](const MemoStatus& s) {
    screen.Put(1, 34, s.prefix ? std::string("^") + s.prefix : "  ", 0x70);
    screen.Put(1, 40, MemoStatusText(s, true), 0x70);
  };
  std::fprintf(log, "READY\n");
  std::fflush(log);
  for (;;) {
    int code = memo.Run();
    if (code != 1) break;
    std::string tmp = path + ".new";
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(buffer.data(), static_cast<std::streamsize>(memo.text().BytesInUse()));
    out.close();
    if (!out || std::rename(tmp.c_str(), path.c_str()) != 0) {
      ShowMessage(screen, " Error writing " + path + " ");
      continue;
    }
    memo.SetUnmodified();
    std::fprintf(log, "SAVED %zu\n", memo.text().BytesInUse());
    std::fflush(log);
  }
  std::fprintf(log, "DONE\n");
  std::fclose(log);
  return 0;
}
