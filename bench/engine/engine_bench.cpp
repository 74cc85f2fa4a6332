// engine_bench [entries] [megabytes] [runs]
//
// 1. Entry lists: BuildSortedEntryList by author, subject and date over a
//    packet of `entries` entries (default 100000), against BuildEntryList of
//    the same packet.  Target: at most 3 times the unsorted build.
// 2. Rewrites: AddFile of one small file to a packet of `megabytes` MB
//    (default 50), against `cp` of that packet (and against cp followed by
//    `sync` of the copy, since a rewrite flushes its new packet to the disk).
//    Target: at most 1.5 times cp.
// Each figure is the median of `runs` runs (default 5).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/bench_packet.h"
#include "bench/support/bench_support.h"
#include "common/dos.h"
#include "engine/entries.h"
#include "engine/masks.h"
#include "engine/packet.h"
#include "engine/rewrite.h"

using namespace kelp;
using kelp::bench::MedianSeconds;

namespace {

uint32_t Next(uint32_t& x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

// Stored entries of `text_size` bytes with varied authors, subjects, dates.
void WritePacket(const std::string& path, size_t entries, size_t text_size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  uint32_t x = 2463534242u;
  std::vector<uint8_t> text(text_size);
  static const char* kFirst[] = {"ADAMS", "BAKER", "CLARK", "DAVIS", "EVANS", "FROST", "GRANT", "HAYES"};
  for (size_t i = 0; i < entries; ++i) {
    for (auto& c : text) c = static_cast<uint8_t>(Next(x));
    EntryHeader h;
    h.SetMethod('0');
    h.packed_size = h.unpacked_size = static_cast<uint32_t>(text_size);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04zu.PAS", i % 10000);
    h.name.Set(buf);
    std::snprintf(buf, sizeof buf, "%s %u", kFirst[Next(x) % 8], Next(x) % 300);
    h.author.Set(buf);
    std::snprintf(buf, sizeof buf, "Subject %u of the library", Next(x) % 5000);
    h.subject.Set(buf);
    h.file_date = static_cast<uint16_t>((16 << 9) | ((Next(x) % 12 + 1) << 5) | (Next(x) % 28 + 1));
    h.crc16 = 0;  // not expanded here
    bench::WriteStoredEntry(out, h, text.data(), text.size());
  }
  bench::WritePacketEnd(out, entries, "BENCH");
}

}  // namespace

int main(int argc, char** argv) {
  const size_t entries = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  const size_t megabytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 50;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  TempDir dir;
  if (dir.Make(TempRoot(), "kelp-engine-bench-") != 0) {
    std::fprintf(stderr, "cannot make a scratch directory\n");
    return 1;
  }
  const std::string start = CurrentDir();
  ChangeDir(dir.Path());
  InitEngine();

  // ---- Entry lists
  WritePacket("LIST.KLP", entries, 16);
  if (uint16_t st = OpenPacket("LIST.KLP")) {
    std::fprintf(stderr, "packet not recognised: %u\n", st);
    return 1;
  }
  auto build = [](int order) {
    return [order] {
      EntryList list;
      InitEntryList(list);
      const uint16_t st =
          order < 0 ? BuildEntryList(list, FileMaskList{}) : BuildSortedEntryList(list, FileMaskList{}, order);
      if (st != 0) std::fprintf(stderr, "list status %u\n", st);
      DisposeEntryList(list);
    };
  };
  const double unsorted = MedianSeconds(runs, build(-1));
  std::printf("entry list of %zu entries: unsorted %.1f ms\n", entries, unsorted * 1e3);
  const char* names[] = {"", "author", "subject", "date"};
  int fail = 0;
  for (int order = kOrderAuthor; order <= kOrderDate; ++order) {
    const double t = MedianSeconds(runs, build(order));
    const double ratio = t / unsorted;
    std::printf("  sorted by %-7s %.1f ms  ratio %.2f (target <= 3)%s\n", names[order], t * 1e3, ratio,
                ratio <= 3 ? "" : "  MISSED");
    fail |= ratio > 3;
  }
  ClosePacket();
  DeleteFile("LIST.KLP");

  // ---- Adding one small file to a large packet
  const size_t text = 5000;
  WritePacket("BIG.KLP", megabytes * 1000000 / (text + 197), text);
  {
    std::ofstream small("SMALL.PAS");
    small << "program Small;\r\nbegin\r\n  writeln('one more snippet');\r\nend.\r\n";
  }
  int64_t size = 0;
  FileSize("BIG.KLP", size);
  const double cp = MedianSeconds(runs, [] {
    if (std::system("cp BIG.KLP COPY.KLP") != 0) std::fprintf(stderr, "cp failed\n");
  });
  const double cp_sync = MedianSeconds(runs, [] {
    if (std::system("cp BIG.KLP COPY.KLP && sync COPY.KLP") != 0) std::fprintf(stderr, "cp failed\n");
  });
  DeleteFile("COPY.KLP");
  const double add = MedianSeconds(runs, [] {
    uint16_t st = OpenPacket("BIG.KLP");
    if (st == 0) st = AddFile("SMALL.PAS");  // the first run adds it, later runs replace it
    if (st != 0) std::fprintf(stderr, "add status %u\n", st);
  });
  const double ratio = add / cp;
  std::printf("add one file to a %.1f MB packet: %.1f ms; cp %.1f ms, cp + sync %.1f ms\n", size / 1e6, add * 1e3,
              cp * 1e3, cp_sync * 1e3);
  std::printf("  ratio to cp %.2f (target <= 1.5)%s; ratio to cp + sync %.2f\n", ratio, ratio <= 1.5 ? "" : "  MISSED",
              add / cp_sync);
  fail |= ratio > 1.5;
  ChangeDir(start);
  return fail ? 2 : 0;
}
