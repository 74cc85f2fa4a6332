// scale_bench: the packet tools at the sizes a real library reaches, each
// figure against a peer program measured in the same run.
//
// Snippets are 1-4 KB pieces of the Free Pascal sources (.pas/.pp/.inc under
// /usr/share/fpcsrc, cut at line ends), written at run time into a scratch
// directory.  For each entry count n (default 1000 and 10000):
//   add      `kelptool add P.KLP` of the n files in one call, against
//            `tar czf` of the same files;
//   extract  `kelptool extract P.KLP -d OUT` into an empty directory, against
//            `lhasa -x` of an LZH archive holding the same packed members;
//   delete   `kelptool delete P.KLP 2` of the n-entry packet, against `cp` of
//            the packet over the copy of the round before followed by `sync`
//            of the copy;
//   memory   the peak resident size of kelptool add, list, verify, cat and
//            extract at n entries.
// Then on 50 MB packets of 4 and of 53,000 entries: adding one small file and
// deleting one entry, against `cp` + `sync` of the packet, both to a new name
// and over the copy of the round before.  The verdict takes the second: a
// rewrite replaces the old packet, and replacing a file frees its blocks,
// which a copy to a new name never pays (on a file system mounted with
// `discard` and without a journal that is a discard of 50 MB, 20-40 ms).  Last, a file of
// `--big-mb` MiB (default 512) without line ends: the peak memory of kelptool
// add, cat, extract, verify, list and of `kelp /A`.
//
// Times are medians of `--runs` rounds (default 3); at n entries each
// program and its peer run in alternating rounds, more of them (up to 15)
// until each has run 1.5 s in all; a program that runs
// longer than `--timeout` seconds (default 600) is killed and reported.
// Every program runs as a child process; its peak memory is the child's
// maximum resident set size.
//
// Usage: scale_bench [--sizes 1000,10000] [--runs N] [--big-mb M] [--timeout S]
//                    [--skip-big] [--skip-packets] [--only-packets]
// (--only-packets: the 50 MB packets alone, no snippet counts, no big file.)
// The programs are looked up beside this one (kelptool, kelp) and in PATH
// (tar, lhasa, cp, sync); /usr/bin/time measures the peak memory.  Exit status 2 when a target is missed.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/support/bench_packet.h"
#include "bench/support/bench_support.h"
#include "common/dos.h"
#include "engine/crc.h"
#include "engine/packet.h"

using namespace kelp;

namespace {

using bench::Shell;
using bench::ShellQuote;
using Result = bench::ChildResult;
double g_timeout = 600;

// ---- Children ------------------------------------------------------------------

// Runs args in `dir` with stdin from `input` (or /dev/null) and stdout to
// `output` (or /dev/null); stderr is kept.  Its peak resident size is
// measured; it is killed after the timeout.
Result Run(const std::vector<std::string>& args, const std::string& dir, const std::string& input = {},
           const std::string& output = {}) {
  bench::Child child;
  child.args = args;
  child.dir = dir;
  child.input = input;
  child.output = output;
  child.timeout = g_timeout;
  child.measure_memory = true;
  Result r = bench::RunChild(child);
  if (!r.timed_out && r.exit_code != 0) std::fprintf(stderr, "  %s exited with %d\n", args[0].c_str(), r.exit_code);
  return r;
}

// A figure and its peer, measured in alternating rounds so that a change in
// the machine's load falls on both: at least `runs` rounds, and more (up to
// kMaxRounds) until each has run kMinSeconds in all, so that figures of a
// few tens of milliseconds are medians of enough rounds.
constexpr double kMinSeconds = 1.5;
constexpr int kMaxRounds = 15;

void MedianPair(int runs, const std::function<void()>& prepare_peer, const std::function<Result()>& peer,
                const std::function<void()>& prepare, const std::function<Result()>& timed, Result& peer_result,
                Result& result) {
  std::vector<double> tp, t;
  double sum_p = 0, sum = 0;
  peer_result = Result{};
  result = Result{};
  bool failed = false;
  auto round = [&failed](const std::function<void()>& prep, const std::function<Result()>& run, Result& all,
                         std::vector<double>& times, double& total) {
    if (failed) return;
    if (prep) prep();
    const Result r = run();
    all.peak_kb = std::max(all.peak_kb, r.peak_kb);
    if (r.seconds < 0) {
      all.timed_out = r.timed_out;
      failed = true;
      times.clear();
      return;
    }
    times.push_back(r.seconds);
    total += r.seconds;
  };
  for (int i = 0; i < kMaxRounds; ++i) {
    if (i > 0 && std::max(sum_p, sum) > 60) break;  // slow: one or two rounds say enough
    if (i >= runs && std::min(sum_p, sum) >= kMinSeconds) break;
    round(prepare_peer, peer, peer_result, tp, sum_p);
    round(prepare, timed, result, t, sum);
    if (failed) break;
  }
  // A figure that failed in any round stays failed (seconds < 0).
  auto median = [](std::vector<double>& v, Result& r) {
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    r.seconds = v[v.size() / 2];
  };
  median(tp, peer_result);
  median(t, result);
}

// Writes a file's data to the disk (untimed, before a timed run), so that no
// program pays for flushing what the preparation wrote.
void FlushFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  if (::fsync(fd) != 0) std::fprintf(stderr, "  fsync %s failed\n", path.c_str());
  ::close(fd);
}

// ---- Snippets ------------------------------------------------------------------

struct Snippet {
  std::string name;
  std::string text;
};

uint32_t Next(uint32_t& x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

// n pieces of 1-4 KB cut at line ends, named after their source file.
std::vector<Snippet> MakeSnippets(const std::vector<std::string>& sources, size_t n) {
  std::vector<Snippet> out;
  uint32_t x = 2463534242u;
  for (size_t s = 0; out.size() < n && !sources.empty(); ++s) {
    const std::string& path = sources[s % sources.size()];
    std::ifstream f(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string base = path.substr(path.rfind('/') + 1);
    const size_t dot = base.rfind('.');
    const std::string ext = base.substr(dot);
    base = base.substr(0, std::min<size_t>(dot, 24));
    size_t at = 0;
    while (out.size() < n && at + 1024 <= text.size()) {
      size_t want = 1024 + Next(x) % 3073;
      size_t end = std::min(text.size(), at + want);
      const size_t nl = text.rfind('\n', end - 1);
      if (nl != std::string::npos && nl + 1 >= at + 1024) end = nl + 1;
      char num[32];
      std::snprintf(num, sizeof num, "_%05zu", out.size() + 1);
      out.push_back(Snippet{base + num + ext, text.substr(at, end - at)});
      at = end;
    }
  }
  return out;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// ---- Packets and archives --------------------------------------------------------

// A packet of stored entries (the rewrite cost does not depend on the method).
void WriteStoredPacket(const std::string& path, const std::vector<Snippet>& snippets, size_t entries,
                       size_t text_size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string pool;
  for (const Snippet& s : snippets) pool += s.text;
  size_t at = 0;
  std::string text;
  for (size_t i = 0; i < entries; ++i) {
    text.clear();
    while (text.size() < text_size) {
      const size_t take = std::min(text_size - text.size(), pool.size() - at);
      text.append(pool, at, take);
      at = (at + take) % pool.size();
    }
    EntryHeader h;
    h.SetMethod('0');
    h.packed_size = h.unpacked_size = static_cast<uint32_t>(text.size());
    char name[32];
    std::snprintf(name, sizeof name, "S%06zu.PAS", i + 1);
    h.name.Set(name);
    h.author.Set("BENCH");
    h.subject.Set(name);
    h.packet_name.Set(NamePart(path));
    h.file_date = static_cast<uint16_t>((46 << 9) | (12 << 5) | 22);
    h.crc16 = Crc16(0, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    bench::WriteStoredEntry(out, h, text.data(), text.size());
  }
  bench::WritePacketEnd(out, entries, "BENCH");
}

// The entries of a packet as an LZH archive with level-0 headers: the same
// packed bytes, so that lhasa expands exactly what kelptool expands.
bool PacketToLzh(const std::string& packet, const std::string& lzh) {
  std::ifstream in(packet, std::ios::binary);
  std::string p((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream out(lzh, std::ios::binary | std::ios::trunc);
  size_t at = 0;
  size_t members = 0;
  while (at + kHeaderFixedSize < p.size() && p[at] != 0) {
    EntryHeader h;
    DecodeHeaderFixed(reinterpret_cast<const uint8_t*>(p.data() + at), h);
    const size_t n = static_cast<uint8_t>(p[at + 186]);
    const std::string name = p.substr(at + kHeaderFixedSize, n);
    const size_t data = at + kHeaderFixedSize + n + 2;
    if (data + h.packed_size > p.size()) return false;
    h.crc16 = static_cast<uint16_t>(static_cast<uint8_t>(p[data - 2]) | (static_cast<uint8_t>(p[data - 1]) << 8));
    std::string hdr;
    hdr.push_back(static_cast<char>(22 + name.size()));
    hdr.push_back(0);
    hdr += h.MethodChar() == '1' ? "-lh1-" : "-lh0-";
    auto put = [&](uint32_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) hdr.push_back(static_cast<char>(v >> (8 * i)));
    };
    put(h.packed_size, 4);
    put(h.unpacked_size, 4);
    put(h.file_time, 2);
    put(h.file_date, 2);
    hdr.push_back(0x20);
    hdr.push_back(0);
    hdr.push_back(static_cast<char>(name.size()));
    hdr += name;
    put(h.crc16, 2);
    unsigned sum = 0;
    for (size_t i = 2; i < hdr.size(); ++i) sum += static_cast<uint8_t>(hdr[i]);
    hdr[1] = static_cast<char>(sum);
    out.write(hdr.data(), static_cast<std::streamsize>(hdr.size()));
    out.write(p.data() + data, h.packed_size);
    at = data + h.packed_size;
    ++members;
  }
  out.put(0);
  return members > 0;
}

// ---- Report --------------------------------------------------------------------

std::string Secs(const Result& r) {
  if (r.timed_out) return "timeout";
  if (r.seconds < 0) return "failed";
  char buf[32];
  std::snprintf(buf, sizeof buf, r.seconds < 10 ? "%.3f s" : "%.1f s", r.seconds);
  return buf;
}

std::string Mb(long kb) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MB", kb / 1024.0);
  return buf;
}

double Ratio(const Result& a, const Result& b) {
  if (a.seconds < 0 || b.seconds <= 0) return -1;
  return a.seconds / b.seconds;
}

std::string RatioText(double r) {
  if (r < 0) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2fx", r);
  return buf;
}

int g_missed = 0;

std::string Verdict(double value, double limit) {
  if (value < 0) {
    ++g_missed;
    return "MISSED";
  }
  if (value > limit) {
    ++g_missed;
    return "MISSED";
  }
  return "met";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes = {1000, 10000};
  int runs = 3;
  size_t big_mb = 512;
  bool skip_big = false, skip_packets = false, only_packets = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--sizes") {
      sizes.clear();
      const std::string v = value();
      for (size_t at = 0; at < v.size();) {
        size_t comma = v.find(',', at);
        if (comma == std::string::npos) comma = v.size();
        sizes.push_back(std::strtoul(v.substr(at, comma - at).c_str(), nullptr, 10));
        at = comma + 1;
      }
    } else if (a == "--runs") {
      runs = std::max(1, std::atoi(value().c_str()));
    } else if (a == "--big-mb") {
      big_mb = std::strtoul(value().c_str(), nullptr, 10);
    } else if (a == "--timeout") {
      g_timeout = std::atof(value().c_str());
    } else if (a == "--skip-big") {
      skip_big = true;
    } else if (a == "--skip-packets") {
      skip_packets = true;
    } else if (a == "--only-packets") {
      only_packets = true;
    } else {
      std::fprintf(stderr, "usage: scale_bench [--sizes A,B] [--runs N] [--big-mb M] [--timeout S] "
                           "[--skip-big] [--skip-packets] [--only-packets]\n");
      return 1;
    }
  }
  if (only_packets) {
    sizes.clear();
    skip_packets = false;
    skip_big = true;
  }
  const std::string self = OwnProgramPath();
  const std::string bin = self.substr(0, self.rfind('/'));
  const std::string kelptool = bin + "/kelptool", kelp = bin + "/kelp";
  if (!FileExists(kelptool) || !FileExists(kelp)) {
    std::fprintf(stderr, "kelptool and kelp must stand beside %s\n", self.c_str());
    return 1;
  }
  std::vector<std::string> sources;
  bench::ListPascalSources(bench::kFpcSourceDir, sources);
  if (sources.empty()) {
    std::fprintf(stderr, "no Free Pascal sources under /usr/share/fpcsrc (scripts/deps.sh installs them)\n");
    return 1;
  }
  TempDir scratch;
  if (scratch.Make(TempRoot(), "kelp-scale-bench-") != 0) {
    std::fprintf(stderr, "cannot make a scratch directory\n");
    return 1;
  }
  const std::string root = scratch.Path();
  const size_t most = sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end());
  const std::vector<Snippet> snippets = MakeSnippets(sources, std::max<size_t>(most, 1000));
  std::printf("scale_bench: %zu snippets of 1-4 KB from %zu Free Pascal sources; median of %d rounds\n\n",
              snippets.size(), sources.size(), runs);

  struct Row {
    size_t n;
    Result add, tar, extract, lhasa, del, cp_sync;
    long mem_list = 0, mem_verify = 0, mem_cat = 0;
  };
  std::vector<Row> rows;
  for (size_t n : sizes) {
    Row row;
    row.n = n;
    const std::string dir = root + "/n" + std::to_string(n);
    const std::string files = dir + "/files";
    MakeDir(dir);
    MakeDir(files);
    std::vector<std::string> names;
    for (size_t i = 0; i < n; ++i) {
      WriteFile(files + "/" + snippets[i].name, snippets[i].text);
      names.push_back(snippets[i].name);
    }
    const std::string packet = dir + "/P.KLP";
    std::vector<std::string> add = {kelptool, "add", packet};
    add.insert(add.end(), names.begin(), names.end());
    std::vector<std::string> tar = {"tar", "czf", dir + "/P.tgz"};
    tar.insert(tar.end(), names.begin(), names.end());
    std::printf("n = %zu: add ...\n", n);
    std::fflush(stdout);
    MedianPair(
        runs, [&] { DeleteFile(dir + "/P.tgz"); }, [&] { return Run(tar, files); }, [&] { DeleteFile(packet); },
        [&] { return Run(add, files); }, row.tar, row.add);
    if (row.add.seconds < 0) DeleteFile(packet);  // killed or failed: not a whole packet
    if (!FileExists(packet)) {
      std::printf("  the packet was not made; the rest of n = %zu is left out\n", n);
      rows.push_back(row);
      continue;
    }
    const std::string lzh = dir + "/P.LZH";
    PacketToLzh(packet, lzh);
    const std::string out = dir + "/out";
    std::printf("n = %zu: extract ...\n", n);
    std::fflush(stdout);
    auto fresh_out = [&] {
      RemoveTree(out);
      MakeDir(out);
    };
    MedianPair(
        runs, fresh_out, [&] { return Run({"lhasa", "-xq", lzh}, out); }, fresh_out,
        [&] { return Run({kelptool, "extract", packet, "-d", out}, dir); }, row.lhasa, row.extract);
    RemoveTree(out);
    row.mem_list = Run({kelptool, "list", packet}, dir).peak_kb;
    row.mem_verify = Run({kelptool, "verify", packet}, dir).peak_kb;
    row.mem_cat = Run({kelptool, "cat", packet, std::to_string(n / 2)}, dir).peak_kb;
    std::printf("n = %zu: delete ...\n", n);
    std::fflush(stdout);
    const std::string master = dir + "/MASTER.KLP";
    Shell("cp " + ShellQuote(packet) + " " + ShellQuote(master));
    // As with the 50 MB packets below: everything flushed before each timed
    // run, and the copy replaces the copy of the round before.
    FlushFile(master);
    FlushFile(packet);
    Shell("cp " + ShellQuote(packet) + " " + ShellQuote(dir + "/COPY.KLP"));
    MedianPair(
        runs, [&] { FlushFile(dir + "/COPY.KLP"); },
        [&] { return Run({"sh", "-c", "cp P.KLP COPY.KLP && sync COPY.KLP"}, dir); },
        [&] {
          Shell("cp " + ShellQuote(master) + " " + ShellQuote(packet));
          FlushFile(packet);
        },
        [&] { return Run({kelptool, "delete", packet, "2"}, dir); }, row.cp_sync, row.del);
    DeleteFile(dir + "/COPY.KLP");
    RemoveTree(files);
    rows.push_back(row);
  }

  if (!rows.empty()) {
    std::printf("\n| entries | kelptool add | tar czf | ratio | kelptool extract | lhasa -x | ratio | delete one | "
                "cp + sync | ratio |\n|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Row& r : rows) {
      std::printf("| %zu | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", r.n, Secs(r.add).c_str(),
                  Secs(r.tar).c_str(), RatioText(Ratio(r.add, r.tar)).c_str(), Secs(r.extract).c_str(),
                  Secs(r.lhasa).c_str(), RatioText(Ratio(r.extract, r.lhasa)).c_str(), Secs(r.del).c_str(),
                  Secs(r.cp_sync).c_str(), RatioText(Ratio(r.del, r.cp_sync)).c_str());
    }
    std::printf("\n| entries | peak memory: add | list | verify | cat | extract |\n|---|---|---|---|---|---|\n");
    for (const Row& r : rows) {
      std::printf("| %zu | %s | %s | %s | %s | %s |\n", r.n, Mb(r.add.peak_kb).c_str(), Mb(r.mem_list).c_str(),
                  Mb(r.mem_verify).c_str(), Mb(r.mem_cat).c_str(), Mb(r.extract.peak_kb).c_str());
    }
    std::printf("\nTargets:\n");
    for (const Row& r : rows) {
      if (r.n < 10000) continue;
      const double add = Ratio(r.add, r.tar), ext = Ratio(r.extract, r.lhasa);
      std::printf("  add of %zu files <= 3x tar czf: %s %s\n", r.n, RatioText(add).c_str(), Verdict(add, 3).c_str());
      std::printf("  extract of %zu entries <= 1.2x lhasa -x: %s %s\n", r.n, RatioText(ext).c_str(),
                  Verdict(ext, 1.2).c_str());
    }
    if (rows.size() >= 2) {
      const Row& a = rows.front();
      const Row& b = rows.back();
      const char* what[] = {"add", "extract", "delete"};
      const double ra[] = {Ratio(a.add, a.tar), Ratio(a.extract, a.lhasa), Ratio(a.del, a.cp_sync)};
      const double rb[] = {Ratio(b.add, b.tar), Ratio(b.extract, b.lhasa), Ratio(b.del, b.cp_sync)};
      for (int i = 0; i < 3; ++i) {
        const double growth = ra[i] > 0 && rb[i] > 0 ? rb[i] / ra[i] : -1;
        std::printf("  %s: ratio at %zu within 1.3x of the ratio at %zu: %s %s\n", what[i], b.n, a.n,
                    RatioText(growth).c_str(), Verdict(growth, 1.3).c_str());
      }
      // Memory per entry beyond the first count, against the entry headers
      // themselves (the in-memory header plus its data offset).
      const double per = (static_cast<double>(b.mem_list) - static_cast<double>(a.mem_list)) * 1024.0 /
                         static_cast<double>(b.n - a.n);
      const double header = sizeof(EntryHeader) + sizeof(int64_t) + sizeof(uint32_t);
      std::printf("  list: memory per entry %.0f bytes, an entry header %.0f bytes: %s\n", per, header,
                  Verdict(per / header, 1.05).c_str());  // 5%: the sizes come in whole KB
    }
  }

  if (!skip_packets) {
    // Each round runs the four programs one after another, so that a change
    // of the machine's load falls on all of them alike.  Before each timed
    // run every file it reads or replaces is flushed (untimed): no program
    // pays for writing back what the preparation copied.  Two peers: `cp`
    // to a new name, and `cp` over the copy of the round before, which like
    // the rewrite replaces a 50 MB file and so frees its blocks (on a file
    // system mounted with `discard` that is a discard of 50 MB).
    std::printf("\nRewrites of a 50 MB packet:\n\n| entries | rounds | add one file | delete one | "
                "cp + sync, new file | cp + sync, over the last copy | add ratio | delete ratio |\n"
                "|---|---|---|---|---|---|---|---|\n");
    const std::string dir = root + "/big";
    MakeDir(dir);
    WriteFile(dir + "/SMALL.PAS", "program Small;\r\nbegin\r\n  writeln('one more snippet');\r\nend.\r\n");
    for (size_t entries : {size_t{4}, size_t{53000}}) {
      const size_t text = 50000000 / entries - 197 - 11;
      const std::string master = dir + "/MASTER.KLP", packet = dir + "/P.KLP", copy = dir + "/COPY.KLP";
      WriteStoredPacket(master, snippets, entries, text);
      FlushFile(master);
      auto restore = [&] {
        Shell("cp " + ShellQuote(master) + " " + ShellQuote(packet));
        FlushFile(packet);
      };
      restore();
      std::vector<double> t_new, t_over, t_add, t_del;
      bool failed = false;
      auto timed = [&](std::vector<double>& into, const std::vector<std::string>& args) {
        const Result r = Run(args, dir);
        if (r.seconds < 0) failed = true;
        else into.push_back(r.seconds);
      };
      const std::vector<std::string> cp_sync = {"sh", "-c", "cp P.KLP COPY.KLP && sync COPY.KLP"};
      // As MedianPair: at least `runs` rounds, more until each program has run
      // kMinSeconds in all.
      double least = 0;
      for (int i = 0; i < kMaxRounds && !failed; ++i) {
        if (i >= runs && least >= kMinSeconds) break;
        DeleteFile(copy);
        timed(t_new, cp_sync);
        FlushFile(copy);  // the copy just made is the file the next cp replaces
        timed(t_over, cp_sync);
        restore();
        timed(t_add, {kelptool, "add", packet, "SMALL.PAS"});
        restore();
        timed(t_del, {kelptool, "delete", packet, "2"});
        restore();
        least = 0;
        for (const auto* t : {&t_new, &t_over, &t_add, &t_del}) {
          double sum = 0;
          for (double x : *t) sum += x;
          least = t == &t_new ? sum : std::min(least, sum);
        }
      }
      DeleteFile(copy);
      auto median = [&](std::vector<double>& t) {
        Result r;
        if (failed || t.empty()) return r;
        std::sort(t.begin(), t.end());
        r.seconds = t[t.size() / 2];
        return r;
      };
      const Result fresh = median(t_new), over = median(t_over), add = median(t_add), del = median(t_del);
      // The verdict is against the peer that replaces a file as the rewrite
      // does; the ratio to a copy to a new name stands beside it.
      const double ra = Ratio(add, over), rd = Ratio(del, over);
      std::printf("| %zu | %zu | %s | %s | %s | %s | %s %s (%s to a new file) | %s %s (%s to a new file) |\n",
                  entries, t_del.size(), Secs(add).c_str(), Secs(del).c_str(), Secs(fresh).c_str(), Secs(over).c_str(),
                  RatioText(ra).c_str(), Verdict(ra, 1.15).c_str(), RatioText(Ratio(add, fresh)).c_str(),
                  RatioText(rd).c_str(), Verdict(rd, 1.15).c_str(), RatioText(Ratio(del, fresh)).c_str());
      std::fflush(stdout);
    }
    RemoveTree(dir);
  }

  if (!skip_big) {
    std::printf("\nPeak memory with a %zu MiB file without line ends (target under 16 MB):\n\n", big_mb);
    const std::string dir = root + "/huge";
    MakeDir(dir);
    {
      std::string block;
      for (const Snippet& s : snippets) {
        block += s.text;
        if (block.size() >= (4u << 20)) break;
      }
      for (char& c : block) {
        if (c == '\n' || c == '\r') c = ' ';
      }
      std::ofstream f(dir + "/HUGE.PAS", std::ios::binary | std::ios::trunc);
      const size_t total = big_mb << 20;
      for (size_t done = 0; done < total;) {
        const size_t k = std::min(block.size(), total - done);
        f.write(block.data(), static_cast<std::streamsize>(k));
        done += k;
      }
    }
    const std::string packet = dir + "/H.KLP";
    struct Mem {
      const char* what;
      Result r;
    };
    std::vector<Mem> mems;
    mems.push_back({"kelptool add", Run({kelptool, "add", packet, "HUGE.PAS"}, dir)});
    if (FileExists(packet)) {
      mems.push_back({"kelptool cat", Run({kelptool, "cat", packet, "1"}, dir)});
      MakeDir(dir + "/out");
      mems.push_back({"kelptool extract", Run({kelptool, "extract", packet, "-d", dir + "/out"}, dir)});
      RemoveTree(dir + "/out");
      mems.push_back({"kelptool verify", Run({kelptool, "verify", packet}, dir)});
      mems.push_back({"kelptool list", Run({kelptool, "list", packet}, dir)});
    }
    DeleteFile(packet);
    {
      // The title (kept), "Y" to the size question, then the header fields.
      WriteFile(dir + "/answers", "\nY" + std::string(64, '\n'));
    }
    mems.push_back({"kelp /A", Run({kelp, "/A", "K.KLP", "HUGE.PAS"}, dir, dir + "/answers")});
    std::printf("| program | time | peak memory | target |\n|---|---|---|---|\n");
    for (const Mem& m : mems) {
      const bool ok = m.r.seconds >= 0 && m.r.peak_kb < 16 * 1024;
      if (!ok) ++g_missed;
      std::printf("| %s | %s | %s | %s |\n", m.what, Secs(m.r).c_str(), Mb(m.r.peak_kb).c_str(),
                  ok ? "met" : "MISSED");
    }
    RemoveTree(dir);
  }
  std::printf("\n%d target(s) missed\n", g_missed);
  return g_missed ? 2 : 0;
}
