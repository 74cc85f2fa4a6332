// viewer_bench [megabytes] [runs]
//
// On a text file of `megabytes` MB (default 200) of source-like lines:
// 1. Opening it in the viewer (counting its lines and building the index)
//    and going to its last line (End), against `wc -l` of the file.
//    Target: at most 2 times wc -l.
// 2. A search that hits a word near the end of the file, case-sensitive
//    (C) against `grep -c`, and in any case (F) against `grep -ic`.
//    Target: at most 2 times grep.
// 3. The viewer's memory beyond its line index (the peak resident size
//    while it opens, goes to the end and searches, less what the process
//    held before and less the index).  Target: under 4 MB.
// Each time is the median of `runs` runs (default 5); the file is read once
// before, so that every run finds it in the page cache.
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "common/dos.h"
#include "screen/screen.h"
#include "screen/script_backend.h"
#include "viewer/printer.h"
#include "viewer/text_viewer.h"

using namespace kelp;
using kelp::bench::MedianSeconds;
using kelp::bench::ResetPeak;
using kelp::bench::Shell;
using kelp::bench::ShellQuote;
using kelp::bench::StatusKb;

namespace {

// Lines of Pascal-like words, CR LF, with tabs and indentation; the needle
// stands on one line in the last 1% of the file.
int64_t WriteText(const std::string& path, int64_t bytes) {
  static const char* words[] = {"procedure", "begin", "end;", "var", "integer", "string", "WriteLn(", "ReadLn;",
                                "if", "then", "else", "while", "do", "for", ":=", "to", "repeat", "until",
                                "record", "array[1..10]", "of", "function", "const", "type", "{ comment }"};
  std::mt19937 rng(42);
  std::ofstream out(path, std::ios::binary);
  std::string buf;
  int64_t written = 0, lines = 0;
  bool needle = false;
  while (written < bytes) {
    std::string line;
    int indent = static_cast<int>(rng() % 4);
    line.append(static_cast<size_t>(indent) * 2, ' ');
    if (rng() % 16 == 0) line += '\t';
    int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) {
      if (i) line += ' ';
      line += words[rng() % (sizeof words / sizeof *words)];
    }
    if (!needle && written > bytes - bytes / 100) {
      line += " Zanzibar";
      needle = true;
    }
    line += "\r\n";
    buf += line;
    written += static_cast<int64_t>(line.size());
    ++lines;
    if (buf.size() > (1 << 20)) {
      out << buf;
      buf.clear();
    }
  }
  out << buf;
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t megabytes = argc > 1 ? std::atoll(argv[1]) : 200;
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  TempDir dir;
  if (dir.Make(TempRoot(), "kelp-viewer-bench-") != 0) {
    std::fprintf(stderr, "viewer_bench: cannot make a directory under %s\n", TempRoot().c_str());
    return 1;
  }
  const std::string path = dir.Path() + "/BIG.TXT";
  int64_t lines = WriteText(path, megabytes << 20);
  Shell("cat " + ShellQuote(path) + " >/dev/null");
  std::printf("text: %lld MB, %lld lines\n", static_cast<long long>(megabytes), static_cast<long long>(lines));

  ScriptBackend term;
  Screen screen(term);
  PrinterDevice printer;
  ViewOptions options;
  options.printer = &printer;

  // 1. Open and End against wc -l.
  double wc = MedianSeconds(runs, [&] { Shell("wc -l " + ShellQuote(path) + " >/dev/null"); });
  int64_t counted = 0;
  double open_end = MedianSeconds(runs, [&] {
    TextViewer viewer(screen, options);
    if (!viewer.Open(path)) std::exit(1);
    viewer.ShowEnd();
    counted = viewer.line_count;
  });
  if (counted != lines) std::fprintf(stderr, "viewer_bench: %lld lines counted, %lld written\n",
                                     static_cast<long long>(counted), static_cast<long long>(lines));
  std::printf("open + End      %8.3f s   wc -l     %8.3f s   ratio %.2f (target <= 2)\n", open_end, wc, open_end / wc);

  // 2. Searches near the end against grep.
  TextViewer viewer(screen, options);
  if (!viewer.Open(path)) return 1;
  auto search = [&](const char* text, bool exact) {
    viewer.Top();
    viewer.search_text = text;
    viewer.case_sensitive = exact;
    viewer.FindNext();
    if (viewer.first_line < lines - lines / 50) std::fprintf(stderr, "viewer_bench: the search missed\n");
  };
  double grep = MedianSeconds(runs, [&] { Shell("grep -c Zanzibar " + ShellQuote(path) + " >/dev/null"); });
  double find_c = MedianSeconds(runs, [&] { search("Zanzibar", true); });
  std::printf("find (C)        %8.3f s   grep -c   %8.3f s   ratio %.2f (target <= 2)\n", find_c, grep, find_c / grep);
  double grep_i = MedianSeconds(runs, [&] { Shell("grep -ic zanzibar " + ShellQuote(path) + " >/dev/null"); });
  double find_f = MedianSeconds(runs, [&] { search("ZANZIBAR", false); });
  std::printf("find (F)        %8.3f s   grep -ic  %8.3f s   ratio %.2f (target <= 2)\n", find_f, grep_i,
              find_f / grep_i);

  // 3. Memory beyond the index.
  viewer.reader().Close();
  // Freed memory goes back to the system first, so that what the viewer
  // takes shows in the resident size.
  malloc_trim(0);
  long before = StatusKb("VmRSS:");
  ResetPeak();
  {
    TextViewer v(screen, options);
    if (!v.Open(path)) return 1;
    v.ShowEnd();
    v.search_text = "ZANZIBAR";
    v.Top();
    v.FindNext();
    long peak = StatusKb("VmHWM:");
    double index_kb = static_cast<double>(v.reader().Index().capacity() * sizeof(LineIndexEntry)) / 1024.0;
    double beyond = (static_cast<double>(peak - before) - index_kb) / 1024.0;
    std::printf("memory          %8.2f MB beyond the index (%.2f MB, %zu entries)   (target < 4)\n", beyond,
                index_kb / 1024.0, v.reader().Index().size());
    if (before < 0 || peak < 0) std::printf("  (no /proc/self/status here: memory not measured)\n");
  }
  return 0;
}
