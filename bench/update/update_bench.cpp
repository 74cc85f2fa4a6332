// The update at scale: a library of 58 packets (the area table's) holding
// 10,000 snippets made from the Free Pascal sources (/usr/share/fpcsrc, cut
// at line ends into pieces of at most 8 KB, written at run time into a scratch
// directory), and an update program carrying 2,000 further snippets for
// those packets.  Measured in the same run:
//   kelpupd   `UPDATE --dir LIB` (removals, presence checks, installs);
//   peer      `kelptool add LIB/P.KLP FILES...` of the same 2,000 files, one
//             call per packet, into a second copy of the library;
// and checked: the packets kelpupd leaves are byte for byte those of
// installing one snippet at a time (the Installer without batches, in this
// process, on a third copy), which is also timed.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "common/dos.h"
#include "engine/masks.h"
#include "engine/packet.h"
#include "engine/policy.h"
#include "engine/rewrite.h"
#include "update/areas.h"
#include "update/install.h"

namespace {

using namespace kelp;
using Clock = std::chrono::steady_clock;

constexpr size_t kLibrarySnippets = 10000, kUpdateSnippets = 2000, kMaxText = 8192;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }


double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

int RunChild(const std::vector<std::string>& args) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    if (!freopen("/dev/null", "w", stdout)) _exit(127);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::string AreaName(int n) {  // 1-based row
  std::string_view row = AreaRow(n);
  return std::string(row.substr(0, row.find(',')));
}

// A packet of the files, each entry's packet-name field `packet_field(i)`.
bool BuildPacket(const std::string& packet, const std::vector<std::string>& files,
                 const std::vector<std::string>& packet_fields) {
  InitEngine();
  std::map<std::string, std::string> field_of;
  for (size_t i = 0; i < files.size(); ++i) field_of[NamePart(files[i])] = packet_fields[i];
  if (CreatePacket(packet) != 0) return false;
  SetHeaderFieldsHook([&](EntryHeader& h) {
    const std::string& field = field_of[h.name.Str()];
    h.packet_name.Set(field);
    h.subject.Set("Free Pascal " + h.name.Str());
    h.author.Set("FPC SOURCES");
    h.keywords.Set("PASCAL,FPC");
    h.file_date = (16 << 9) | (8 << 5) | 30;
  });
  EngineOptions() |= OptStripPath;
  FileMaskList masks;
  InitMaskList(masks);
  for (const std::string& f : files) AddName(f, masks);
  const bool ok = AddFiles(masks) == 0;
  InitEngine();
  return ok;
}

void CopyDir(const std::string& from, const std::string& to) {
  MakeDir(to);
  std::vector<std::string> names;
  ListDirectory(from, names);
  for (const std::string& n : names) CopyFile(JoinPath(from, n), JoinPath(to, n));
}

}  // namespace

int main() {
  std::vector<std::string> sources;
  bench::ListPascalSources("/usr/share/fpcsrc", sources);
  // Empty sources make no snippet.
  sources.erase(std::remove_if(sources.begin(), sources.end(),
                               [](const std::string& p) {
                                 struct stat st;
                                 return ::stat(p.c_str(), &st) != 0 || st.st_size == 0;
                               }),
                sources.end());
  if (sources.empty()) {
    std::fprintf(stderr, "too few Free Pascal sources under /usr/share/fpcsrc (scripts/deps.sh installs them)\n");
    return 1;
  }
  TempDir scratch;
  if (scratch.Make(TempRoot(), "kelpupd-bench-") != 0) return 1;
  const std::string root = scratch.Path();
  if (getenv("KELP_BENCH_KEEP")) std::printf("scratch: %s\n", root.c_str());
  const std::string src = JoinPath(root, "src"), lib = JoinPath(root, "lib");
  MakeDir(src);
  MakeDir(lib);
  // The snippets: distinct texts, names unique inside one packet.
  std::vector<std::string> files;
  for (size_t i = 0; files.size() < kLibrarySnippets + kUpdateSnippets && i < sources.size(); ++i) {
    const std::string whole = Read(sources[i]);
    // Pieces of at most kMaxText bytes, each ending at a line end.
    for (size_t at = 0; at < whole.size() && files.size() < kLibrarySnippets + kUpdateSnippets;) {
      size_t end = std::min(whole.size(), at + kMaxText);
      if (end < whole.size()) {
        const size_t nl = whole.rfind('\n', end - 1);
        end = nl == std::string::npos || nl < at ? end : nl + 1;
      }
      const std::string text = whole.substr(at, end - at);
      at = end;
      const std::string dir = JoinPath(src, std::to_string(files.size() % 58));
      MakeDir(dir);
      const std::string path = JoinPath(dir, "S" + std::to_string(files.size()) + ".PAS");
      Write(path, text);
      files.push_back(path);
    }
  }
  if (files.size() < kLibrarySnippets + kUpdateSnippets) return 1;
  // The library: snippet i in packet i mod 58.
  auto t = Clock::now();
  std::vector<std::vector<std::string>> lib_files(58), upd_files(58), upd_fields(58);
  std::vector<std::string> update_files, update_fields;
  for (size_t i = 0; i < files.size(); ++i) {
    const int p = static_cast<int>(i % 58);
    if (i < kLibrarySnippets) {
      lib_files[p].push_back(files[i]);
    } else {
      upd_files[p].push_back(files[i]);
      update_files.push_back(files[i]);
      update_fields.push_back(AreaName(p + 1));
    }
  }
  for (int p = 0; p < 58; ++p) {
    if (!BuildPacket(JoinPath(lib, AreaName(p + 1)), lib_files[p],
                     std::vector<std::string>(lib_files[p].size(), AreaName(p + 1)))) {
      std::fprintf(stderr, "cannot build %s\n", AreaName(p + 1).c_str());
      return 1;
    }
  }
  const std::string payload = JoinPath(root, "UPDATE.KLP");
  if (!BuildPacket(payload, update_files, update_fields)) return 1;
  const std::string bin = std::string(KELP_BIN_DIR);
  const std::string update = JoinPath(root, "update");
  if (RunChild({bin + "/kelpupd", "--bundle", payload, "-o", update}) != 0) return 1;
  std::printf("library: 58 packets, %zu snippets; update: %zu snippets (%.1f s to make)\n", kLibrarySnippets,
              kUpdateSnippets, Seconds(t));

  const std::string a = JoinPath(root, "a"), b = JoinPath(root, "b"), c = JoinPath(root, "c");
  CopyDir(lib, a);
  CopyDir(lib, b);
  CopyDir(lib, c);
  t = Clock::now();
  if (RunChild({update, "--dir", a}) != 0) {
    std::fprintf(stderr, "kelpupd failed\n");
    return 1;
  }
  const double ours = Seconds(t);
  t = Clock::now();
  for (int p = 0; p < 58; ++p) {
    std::vector<std::string> args{bin + "/kelptool", "add", JoinPath(b, AreaName(p + 1))};
    args.insert(args.end(), upd_files[p].begin(), upd_files[p].end());
    if (RunChild(args) != 0) {
      std::fprintf(stderr, "kelptool add failed\n");
      return 1;
    }
  }
  const double peer = Seconds(t);
  // One snippet at a time, in this process.
  t = Clock::now();
  InitEngine();
  UpdateSource source;
  if (ReadUpdateSource(payload, source) != 0) return 1;
  TempDir work;
  work.Make(root, "work-");
  {
    Installer one(source, c, work.Path(), {});
    one.SetOneAtATime(true);
    for (size_t i = 0; i < source.entries.size(); ++i)
      if (one.Add(i) != 0) return 1;
    if (one.Flush() != 0) return 1;
  }
  const double single = Seconds(t);
  int same = 0;
  for (int p = 0; p < 58; ++p) same += Read(JoinPath(a, AreaName(p + 1))) == Read(JoinPath(c, AreaName(p + 1)));
  std::printf("kelpupd --dir: %.2f s; kelptool add, 58 calls: %.2f s; ratio %.2f (at most 3)\n", ours, peer,
              ours / peer);
  std::printf("one snippet at a time (one rewrite each): %.2f s, %.1f times the batched install\n", single,
              single / ours);
  std::printf("packets byte-identical to one at a time: %d of 58%s\n", same, same == 58 ? "" : "  <-- DIFFERENT");
  if (getenv("KELP_BENCH_KEEP")) {
    std::printf("kept; press Enter\n");
    getchar();
  }
  return same == 58 && ours <= 3 * peer ? 0 : 1;
}
