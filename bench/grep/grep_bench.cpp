// grep_bench: the search over a whole library, each figure against a peer
// measured in the same run.
//
// The library is made at run time in a scratch directory: 10,000 snippets of
// 1-4 KB cut at line ends from the Free Pascal sources (.pas/.pp/.inc under
// /usr/share/fpcsrc), each with a "KELP=" first line naming one of a few
// authors, a subject and keywords, filed by `kelptool add` into 58 packets.
//   header     `kelptool grep "CLASSES;STREAM" DIR --into DIR/GREPKELP.KLP`
//              against `cat` of the 58 packet files to /dev/null (target:
//              at most 2x);
//   full text  `kelptool grep "~NOSUCHWORD" DIR` (every entry is expanded
//              and searched) and `kelptool grep "~TStringList" DIR --into`
//              against `kelptool cat P 1..n` of every packet to /dev/null
//              (target: at most 1.2x);
//   same hits  the reader's search (the same call its grep window makes)
//              run in this process gives the hits `kelptool grep` printed,
//              and the result packets of both are byte-identical.
// Times are medians of `--runs` rounds (default 5) after one warm-up round.
//
// Usage: grep_bench [--runs N] [--snippets N] [--keep]
// kelptool is looked up beside this program.  Exit status 2 when a target
// is missed or the hits differ.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "common/dos.h"
#include "reader/core/grep.h"

using namespace kelp;

namespace {

using Clock = std::chrono::steady_clock;

// Runs args with stdout to `output` (or /dev/null); the wall time in
// seconds, < 0 when the program failed (exit status above `ok_max`).
double Run(const std::vector<std::string>& args, const std::string& output = {}, int ok_max = 0) {
  const Clock::time_point t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(output.empty() ? "/dev/null" : output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double t = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) > ok_max) {
    std::fprintf(stderr, "  %s exited with %d\n", args[0].c_str(), WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return -1;
  }
  return t;
}

double Median(int runs, const std::function<double()>& timed) {
  if (timed() < 0) return -1;  // warm-up
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    double s = timed();
    if (s < 0) return -1;
    t.push_back(s);
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}


uint32_t Next(uint32_t& x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

struct Snippet {
  std::string name, subject, text;
};

// n pieces of 1-4 KB cut at line ends, named after their source file; the
// subject is the source's directory and name.
std::vector<Snippet> MakeSnippets(const std::vector<std::string>& sources, size_t n) {
  std::vector<Snippet> out;
  uint32_t x = 2463534242u;
  for (size_t s = 0; out.size() < n && s < sources.size() * 4 && !sources.empty(); ++s) {
    const std::string& path = sources[s % sources.size()];
    std::ifstream f(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string base = path.substr(path.rfind('/') + 1);
    std::string parent = path.substr(0, path.rfind('/'));
    parent = parent.substr(parent.rfind('/') + 1);
    const size_t dot = base.rfind('.');
    const std::string ext = base.substr(dot);
    const std::string stem = base.substr(0, std::min<size_t>(dot, 20));
    size_t at = 0;
    while (out.size() < n && at + 1024 <= text.size()) {
      size_t want = 1024 + Next(x) % 3073;
      size_t end = std::min(text.size(), at + want);
      const size_t nl = text.rfind('\n', end - 1);
      if (nl != std::string::npos && nl + 1 >= at + 1024) end = nl + 1;
      char num[32];
      std::snprintf(num, sizeof num, "_%05zu", out.size() + 1);
      out.push_back(Snippet{stem + num + ext, (parent + " " + stem).substr(0, 40), text.substr(at, end - at)});
      at = end;
    }
  }
  return out;
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(f);
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// "packet<TAB>number" of each line kelptool grep printed.
std::vector<std::string> HitKeys(const std::string& output) {
  std::vector<std::string> keys;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    size_t t1 = line.find('\t');
    size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    if (t2 != std::string::npos) keys.push_back(line.substr(0, t2));
  }
  return keys;
}

struct Row {
  const char* what;
  double grep, peer;
  double limit;
  const char* peer_name;
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  size_t snippets = 10000;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--snippets" && i + 1 < argc) snippets = static_cast<size_t>(std::atol(argv[++i]));
    else if (a == "--keep") keep = true;
    else {
      std::fprintf(stderr, "usage: grep_bench [--runs N] [--snippets N] [--keep]\n");
      return 2;
    }
  }
  char self_buf[4096];
  ssize_t len = readlink("/proc/self/exe", self_buf, sizeof self_buf - 1);
  if (len <= 0) return 2;
  std::string self(self_buf, static_cast<size_t>(len));
  const std::string kelptool = self.substr(0, self.rfind('/')) + "/kelptool";
  if (access(kelptool.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "kelptool must stand beside %s\n", self.c_str());
    return 2;
  }
  std::vector<std::string> sources;
  bench::ListPascalSources("/usr/share/fpcsrc", sources);
  if (sources.empty()) {
    std::fprintf(stderr, "no Free Pascal sources under /usr/share/fpcsrc (scripts/deps.sh installs them)\n");
    return 2;
  }
  char tmpl[] = "/tmp/kelp-grep-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  const std::string dir = tmpl, lib = dir + "/lib", src = dir + "/src";
  mkdir(lib.c_str(), 0755);
  mkdir(src.c_str(), 0755);

  // ---- The library ----------------------------------------------------------------
  const char* authors[] = {"JOHN SMITH", "ANNA BERG", "KELP SUPPORT GROUP", "PETER HOLM", "MARIA LOPEZ",
                           "TOM WEBB", "LI WEI", "SARA NILSSON"};
  const size_t kPackets = 58;
  const Clock::time_point g0 = Clock::now();
  std::vector<Snippet> all = MakeSnippets(sources, snippets);
  std::vector<std::string> packets;
  uint64_t packet_bytes = 0, text_bytes = 0;
  for (size_t p = 0; p < kPackets; ++p) {
    char name[32];
    std::snprintf(name, sizeof name, "AREA%02zu.KLP", p + 1);
    const std::string packet = lib + "/" + name;
    const std::string sub = src + "/" + std::to_string(p + 1);
    mkdir(sub.c_str(), 0755);
    std::vector<std::string> args = {kelptool, "add", packet};
    for (size_t i = p; i < all.size(); i += kPackets) {
      const Snippet& s = all[i];
      std::string file = sub + "/" + s.name;
      std::string keys = s.subject;
      WriteFile(file, "KELP=" + std::string(authors[i % 8]) + "," + s.subject + "," + keys + "\r\n" + s.text);
      text_bytes += s.text.size();
      args.push_back(file);
    }
    args.push_back("--title");
    args.push_back(std::string("Area ") + std::to_string(p + 1));
    if (Run(args) < 0) return 2;
    packets.push_back(packet);
    struct stat st;
    if (stat(packet.c_str(), &st) == 0) packet_bytes += static_cast<uint64_t>(st.st_size);
  }
  std::printf("library: %zu packets, %zu snippets, %.1f MB of text in %.1f MB of packets (made in %.1f s)\n",
              packets.size(), all.size(), text_bytes / 1e6, packet_bytes / 1e6,
              std::chrono::duration<double>(Clock::now() - g0).count());
  std::vector<size_t> counts(kPackets, 0);
  for (size_t i = 0; i < all.size(); ++i) ++counts[i % kPackets];
  std::vector<Snippet>().swap(all);  // a small process forks faster: no bias for either side

  // ---- Timings ------------------------------------------------------------------------
  const std::string into = lib + "/GREPKELP.KLP";
  std::vector<std::string> cat = {"cat"};
  cat.insert(cat.end(), packets.begin(), packets.end());
  const double t_cat = Median(runs, [&] { return Run(cat); });
  const double t_header =
      Median(runs, [&] { return Run({kelptool, "grep", "classes;stream", lib, "--into", into}, {}, 1); });
  const double t_catall = Median(runs, [&] {
    double sum = 0;
    for (size_t p = 0; p < packets.size(); ++p) {
      std::vector<std::string> args = {kelptool, "cat", packets[p]};
      for (size_t n = 1; n <= counts[p]; ++n) args.push_back(std::to_string(n));
      double t = Run(args);
      if (t < 0) return -1.0;
      sum += t;
    }
    return sum;
  });
  const double t_text_none = Median(runs, [&] { return Run({kelptool, "grep", "~nosuchwordanywhere", lib}, {}, 1); });
  const double t_text_hits =
      Median(runs, [&] { return Run({kelptool, "grep", "~TStringList", lib, "--into", into}, {}, 1); });

  // ---- The same hits ------------------------------------------------------------------
  bool same = true;
  for (const char* pattern : {"classes;stream", "~TStringList", "smith&(classes|objpas)"}) {
    const std::string out_file = dir + "/hits.txt", tool_packet = dir + "/TOOL.KLP", reader_packet = dir + "/READER.KLP";
    Run({kelptool, "grep", pattern, lib, "--into", tool_packet}, out_file, 1);
    std::vector<std::string> tool_keys = HitKeys(ReadFile(out_file));
    GrepRequest rq;
    rq.packets = GrepPackets(lib);
    rq.pattern = PrepareGrepPattern(pattern);
    rq.into = reader_packet;
    std::vector<std::string> reader_keys;
    GrepCallbacks cb;
    cb.on_hit = [&](const GrepHit& h, uint32_t) { reader_keys.push_back(h.packet + "\t" + std::to_string(h.number)); };
    GrepOutcome o = RunGrep(rq, cb);
    const bool equal = tool_keys == reader_keys && ReadFile(tool_packet) == ReadFile(reader_packet) && o.status == 0;
    std::printf("same hits for \"%s\": %zu by kelptool grep, %zu by the reader's grep, result packets %s\n", pattern,
                tool_keys.size(), reader_keys.size(), equal ? "identical" : "DIFFER");
    same = same && equal;
  }

  const Row rows[] = {
      {"header grep \"classes;stream\" --into", t_header, t_cat, 2.0, "cat of the packets"},
      {"full-text grep, no hit", t_text_none, t_catall, 1.2, "kelptool cat of every entry"},
      {"full-text grep \"~TStringList\" --into", t_text_hits, t_catall, 1.2, "kelptool cat of every entry"},
  };
  bool ok = same;
  std::printf("\n| search | grep | peer | peer time | ratio | target |\n|---|---|---|---|---|---|\n");
  for (const Row& r : rows) {
    const double ratio = r.grep > 0 && r.peer > 0 ? r.grep / r.peer : -1;
    const bool met = ratio > 0 && ratio <= r.limit;
    ok = ok && met;
    std::printf("| %s | %.3f s | %s | %.3f s | %.2f | <= %.1f %s |\n", r.what, r.grep, r.peer_name, r.peer, ratio,
                r.limit, met ? "met" : "MISSED");
  }
  if (!keep) {
    std::string rm = "rm -rf '" + dir + "'";
    if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
  } else {
    std::printf("library kept in %s\n", lib.c_str());
  }
  return ok ? 0 : 2;
}
