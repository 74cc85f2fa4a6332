// list_bench [entries] [runs]
//
// On a packet of `entries` entries (default 65000, the trailer's limit), the
// message list as the user drives it through the scripted terminal:
//   open     the list sorted by SUBJECT, up to its first drawn screen
//   resort   Alt+S, D: the index built again by DATE and drawn
//   search   typing the author of the last message (the bar goes to the end)
//   kill     1,000 tagged messages zapped, then Esc: the packet rewritten
//            without them and its trailer written
// each against `kelptool list PACKET > /dev/null` measured in the same run
// (target: at most 2 times).  Then a snippet of 64,000 bytes read into the
// read screen (loaded, laid out and drawn; target: under 20 ms).
// Each figure is the median of `runs` runs (default 5).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/dos.h"
#include "engine/crc.h"
#include "engine/packet.h"
#include "engine/policy.h"
#include "engine/rewrite.h"
#include "reader/messages/message_list.h"
#include "reader/messages/read_screen.h"
#include "screen/script_backend.h"

extern char** environ;

using namespace kelp;
using Clock = std::chrono::steady_clock;

namespace {

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double Median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

uint32_t Next(uint32_t& x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

const char kLastAuthor[] = "QUIXOTE";

// Stored entries of about 200 bytes with varied authors, subjects and dates;
// the last one by kLastAuthor, dated after all others.
void WritePacket(const std::string& path, size_t entries) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  uint32_t x = 2463534242u;
  static const char* kFirst[] = {"ADAMS", "BAKER", "CLARK", "DAVIS", "EVANS", "FROST", "GRANT", "HAYES"};
  std::string text;
  for (size_t i = 0; i < entries; ++i) {
    const bool last = i + 1 == entries;
    text = "{ snippet " + std::to_string(i) + " }\r\n";
    while (text.size() < 200) text += "writeln('line of the snippet');\r\n";
    EntryHeader h;
    h.SetMethod('0');
    h.packed_size = h.unpacked_size = static_cast<uint32_t>(text.size());
    char buf[64];
    std::snprintf(buf, sizeof buf, "%05zu.PAS", i);
    h.name.Set(buf);
    std::snprintf(buf, sizeof buf, "%s %u", kFirst[Next(x) % 8], Next(x) % 300);
    h.author.Set(last ? kLastAuthor : buf);
    std::snprintf(buf, sizeof buf, "Subject %u of the library", Next(x) % 5000);
    h.subject.Set(buf);
    h.file_date = last ? static_cast<uint16_t>((30 << 9) | (1 << 5) | 1)
                       : static_cast<uint16_t>((16 << 9) | ((Next(x) % 12 + 1) << 5) | (Next(x) % 28 + 1));
    h.crc16 = Crc16(0, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    h.Seal();
    uint8_t disk[300];
    size_t n = EncodeHeaderDisk(h, disk);
    out.write(reinterpret_cast<const char*>(disk), static_cast<std::streamsize>(n));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  out.put(0);
  PacketTrailer t;
  t.signature.Set(kTrailerSignature);
  t.title.Set("BENCH");
  t.count = static_cast<uint16_t>(entries);
  uint8_t tr[kTrailerSize];
  EncodeTrailer(t, tr);
  out.write(reinterpret_cast<const char*>(tr), kTrailerSize);
}

double RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  Clock::time_point t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  double s = Since(t0);
  posix_spawn_file_actions_destroy(&fa);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

struct ListTimes {
  double open = 0, resort = 0, search = 0, kill = 0;
};

ListTimes DriveList(const std::string& packet, size_t entries) {
  ListTimes t;
  ResetReader();
  ReaderState& st = Reader();
  st.settings.sort_field = kSortSubject;
  ScriptBackend term;
  Screen screen(term);
  MessageListView view(screen, st, MessageListHooks{});
  Clock::time_point t0 = Clock::now();
  term.Then([&] {
    t.open = Since(t0);
    t0 = Clock::now();
  });
  term.Keys({kKeyAltS});
  term.Type("d");
  term.Then([&] {
    t.resort = Since(t0);
    if (view.index().Count() != static_cast<int>(entries)) std::fprintf(stderr, "  the list is short\n");
    t0 = Clock::now();
  });
  term.Type(kLastAuthor);
  term.Then([&] {
    t.search = Since(t0);
    if (view.current() != view.index().Count()) std::fprintf(stderr, "  the search did not reach the end\n");
    // 1,000 messages spread over the packet, tagged.
    for (int i = 0; i < 1000; ++i) view.index().SetTag(1 + i * (view.index().Count() - 1) / 1000, true);
  });
  term.Keys({kKeyF4});
  term.Type("z");
  term.Type("c");
  term.Then([&] { t0 = Clock::now(); });
  term.Keys({kKeyEsc});
  view.Run(packet);
  t.kill = Since(t0);
  MessageIndex left;
  if (left.Open(packet, kSortNumber) != 0 || left.Count() != static_cast<int>(entries) - 1000)
    std::fprintf(stderr, "  the kill did not leave %zu entries\n", entries - 1000);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t entries = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 65000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  std::string self = OwnProgramPath();
  const std::string kelptool = JoinPath(DirPart(self), "kelptool");
  if (!FileExists(kelptool)) {
    std::fprintf(stderr, "kelptool must stand beside %s\n", self.c_str());
    return 1;
  }
  TempDir dir;
  if (dir.Make(TempRoot(), "kelp-list-bench-") != 0) {
    std::fprintf(stderr, "cannot make a scratch directory\n");
    return 1;
  }
  const std::string start = CurrentDir();
  ChangeDir(dir.Path());
  InitEngine();
  const std::string packet = JoinPath(dir.Path(), "BIG.KLP");

  std::vector<double> list, open, resort, search, kill;
  for (int r = 0; r < runs; ++r) {
    WritePacket(packet, entries);
    list.push_back(RunProgram({kelptool, "list", packet}));
    ListTimes t = DriveList(packet, entries);
    open.push_back(t.open);
    resort.push_back(t.resort);
    search.push_back(t.search);
    kill.push_back(t.kill);
    InitEngine();
  }
  const double peer = Median(list);
  std::printf("message list of %zu entries (median of %d runs), against kelptool list > /dev/null: %.1f ms\n",
              entries, runs, peer * 1000);
  std::printf("| step | ms | ratio (target <= 2) |\n|---|---|---|\n");
  auto row = [&](const char* name, const std::vector<double>& t) {
    std::printf("| %s | %.1f | %.2f |\n", name, Median(t) * 1000, Median(t) / peer);
  };
  row("open sorted by subject", open);
  row("re-sort by date", resort);
  row("incremental search to the last line", search);
  row("kill of 1,000 tagged on leaving", kill);

  // The largest snippet: 64,000 bytes of Pascal, compressed into a packet.
  std::string text;
  for (int i = 0; text.size() < 64000; ++i) text += "  WriteLn('line " + std::to_string(i) + " of the largest snippet');\r\n";
  text.resize(64000);
  {
    std::ofstream(JoinPath(dir.Path(), "LARGEST.PAS"), std::ios::binary) << text;
    std::string name = JoinPath(dir.Path(), "LARGE.KLP");
    bool created = false;
    if (OpenPacketForChange(name, true, created) != 0) return 1;
    if (AddFile(JoinPath(dir.Path(), "LARGEST.PAS")) != 0) {
      std::fprintf(stderr, "cannot make the packet of the largest snippet\n");
      return 1;
    }
    InitEngine();
  }
  std::vector<double> read;
  {
    ResetReader();
    ScriptBackend term;
    Screen screen(term);
    MessageListView view(screen, Reader(), MessageListHooks{});
    view.index().Open(JoinPath(dir.Path(), "LARGE.KLP"), kSortNumber);
    ReadScreen rs(view);
    for (int r = 0; r < std::max(runs, 9); ++r) {
      Clock::time_point t0 = Clock::now();
      rs.Load(1);
      rs.Draw();
      screen.Flush();
      read.push_back(Since(t0));
    }
    if (rs.memo().Length() != 64000) std::fprintf(stderr, "  the snippet was cut: %zu\n", rs.memo().Length());
    view.index().Close();
  }
  std::printf("read screen, a 64,000-byte snippet loaded and drawn: %.2f ms (target < 20 ms)\n", Median(read) * 1000);
  ChangeDir(start);
  return 0;
}
