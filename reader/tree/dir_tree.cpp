/*
 * Builds a sorted list of directory paths, stores it in a cache file and looks paths up in it, and
 * also creates names for, removes and counts directories on disk. TreeRootFor gives the root, and
 * ScanDirTree or ReadDirCache fills DirTree from it. The lookups are binary searches, so whatever
 * changes the list must keep it in byte order and each path ending in "/". ReadDirCache needs
 * tree.root set beforehand, while ScanDirTree sets it itself.
 */
#include "reader/tree/dir_tree.h"

#include <algorithm>
#include <cstdio>

#include "common/dirlist.h"
#include "common/dos.h"

namespace kelp {

namespace {

constexpr size_t kProgressEvery = 256;

bool Excluded(const std::string& name) {
  return name.empty() || name[0] == '.' || name.find("$$FM$$") != std::string::npos;
}

std::string HomeDir() {
  std::string home = EnvironmentValue("HOME");
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home;
}

// The directory of the path as this machine knows it (links in it
// resolved), without a trailing "/" except for "/" itself.
std::string RealDir(const std::string& path) {
  std::string p = path.empty() ? std::string(".") : path;
  std::string real = RealPathOf(p);
  // A path that is no directory, such as one ending in a mask, falls back to the directory part,
  // and then to the current directory.
  if (real.empty() || !DirectoryExists(real)) real = RealPathOf(DirPart(p).empty() ? "." : DirPart(p));
  if (real.empty()) real = CurrentDir();
  while (real.size() > 1 && real.back() == '/') real.pop_back();
  return real;
}

}  // namespace

std::string TreeRootFor(const std::string& start) {
  std::string real = RealDir(start);
  std::string home = HomeDir();
  if (!home.empty() && home != "/" && DirectoryExists(home)) {
    std::string real_home = RealDir(home);
    // The added "/" keeps a sibling out: with home /home/ann, the path /home/anna/x is not inside
    // it.
    if (real == real_home || real.rfind(real_home + "/", 0) == 0) return WithSlash(real_home);
  }
  return WithSlash(DriveRoot(real));
}

int DirDepth(const DirTree& tree, std::string_view path) {
  if (path.size() < tree.root.size()) return 1;
  int depth = 1;
  // Each "/" after the root adds one level, so the path must end in "/": with root "/home/u/",
  // "/home/u/a/b/" gives 1 + 2 = 3.
  for (size_t i = tree.root.size(); i < path.size(); ++i)
    if (path[i] == '/') ++depth;
  return depth;
}

std::string DirDisplayName(const DirTree& tree, std::string_view path) {
  if (path == tree.root || path.size() <= tree.root.size()) return "<ROOT>";
  std::string p(path);
  if (!p.empty() && p.back() == '/') p.pop_back();
  return NamePart(p);
}

void InsertDirPath(DirTree& tree, const std::string& path) {
  // The path is compared as it stands, so the caller passes it with its closing "/"; FindDirPath
  // searches for that form.
  auto at = std::lower_bound(tree.paths.begin(), tree.paths.end(), path);
  if (at != tree.paths.end() && *at == path) return;
  tree.paths.insert(at, path);
}

int FindDirPath(const DirTree& tree, std::string_view path) {
  std::string p = WithSlash(std::string(path));
  auto at = std::lower_bound(tree.paths.begin(), tree.paths.end(), p);
  if (at == tree.paths.end() || *at != p) return -1;
  return static_cast<int>(at - tree.paths.begin());
}

bool ScanDirTree(const std::string& root_in, DirTree& tree, const ScanProgress& progress) {
  tree.root = WithSlash(root_in);
  tree.paths.clear();
  uint64_t device = 0;
  // The list stays empty here, yet the answer is true, as false only means that the progress
  // callback stopped the scan.
  if (DeviceOf(tree.root, device) != 0) return true;
  std::vector<std::string> found{tree.root};
  std::vector<std::string> stack{tree.root};
  std::vector<DirEntryInfo> entries;
  bool complete = true;
  while (!stack.empty()) {
    std::string dir = std::move(stack.back());
    stack.pop_back();
    // A directory that cannot be listed keeps its own place in the list, just without children.
    if (ListDirectory(dir, entries) != 0) continue;
    // Children are pushed in reverse name order so that the walk goes depth
    // first in name order.
    std::sort(entries.begin(), entries.end(),
              [](const DirEntryInfo& a, const DirEntryInfo& b) { return a.name > b.name; });
    for (const DirEntryInfo& e : entries) {
      // The device test stops the walk at mount points, and passing over links keeps it from
      // running in circles.
      if (!e.is_dir || e.is_link || e.device != device || Excluded(e.name)) continue;
      std::string child = dir + e.name + "/";
      found.push_back(child);
      stack.push_back(child);
      if (progress && found.size() % kProgressEvery == 0 && !progress(found.size())) {
        complete = false;
        // The break leaves only the inner loop; the emptied stack ends the outer one, and the
        // paths found so far are still sorted and kept.
        stack.clear();
        break;
      }
    }
  }
  // Walk order is not byte order: the walk meets "a/" before "a-b/", but "-" sorts below "/", so
  // "a-b/" must come first for the binary searches.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  tree.paths = std::move(found);
  return complete;
}

std::string DirCacheFile(const std::string& root) {
  std::string base = EnvironmentValue("XDG_CACHE_HOME");
  // A relative XDG_CACHE_HOME is ignored like an empty one.
  if (base.empty() || base[0] != '/') base = JoinPath(HomeDir(), ".cache");
  // FNV-1a of the root names the file; the root itself is the first line.
  uint64_t h = 1469598103934665603ull;
  // WithSlash makes "/home/u" and "/home/u/" name the same cache file.
  for (unsigned char c : WithSlash(root)) h = (h ^ c) * 1099511628211ull;
  char name[40];
  std::snprintf(name, sizeof name, "DIR-%016llx.FIL", static_cast<unsigned long long>(h));
  return JoinPath(JoinPath(base, "kelp"), name);
}

bool ReadDirCache(const std::string& file, DirTree& tree) {
  DosFile f;
  if (!FileExists(file) || f.Open(file, OpenMode::Read) != 0) return false;
  std::string data, line;
  char buf[65536];
  size_t got = 0;
  while (f.Read(buf, sizeof buf, got) == 0 && got > 0) data.append(buf, got);
  tree.paths.clear();
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t end = data.find('\n', pos);
    if (end == std::string::npos) end = data.size();
    line = data.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    bool clean = std::none_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    // Lines of another root are dropped here, so a file written for a different tree yields an
    // empty list rather than foreign paths.
    if (clean && line.size() >= tree.root.size() && line.back() == '/' && line.compare(0, tree.root.size(), tree.root) == 0)
      lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  tree.paths = std::move(lines);
  // Index 0 is treated as the root elsewhere, so a missing root is put back; in front is its
  // sorted place, as every kept line begins with it.
  if (!tree.paths.empty() && tree.paths.front() != tree.root) tree.paths.insert(tree.paths.begin(), tree.root);
  return true;
}

uint16_t WriteDirCache(const std::string& file, const DirTree& tree) {
  MakeDirectories(DirPart(file));
  std::string text;
  for (const std::string& p : tree.paths) text += p + "\n";
  return ReplaceFileContents(file, text.data(), text.size());
}

bool ValidNewDirName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The bytes are taken as unsigned so that those above 0x7F, as in UTF-8 names, do not count as
  // control characters.
  for (unsigned char c : name)
    if (c == '/' || c < 0x20 || c == 0x7F) return false;
  return true;
}

// Works in two passes: the first lists every directory with parents before children, the second
// goes backwards, emptying and removing each one.
uint16_t RemoveDirectoryTree(const std::string& dir_in, std::string& failed) {
  std::string top = WithSlash(dir_in);
  // Every directory below, hidden ones included, never through a link.
  std::vector<std::string> dirs{top};
  std::vector<DirEntryInfo> entries;
  for (size_t i = 0; i < dirs.size(); ++i) {
    if (ListDirectory(dirs[i], entries) != 0) continue;
    std::sort(entries.begin(), entries.end(),
              [](const DirEntryInfo& a, const DirEntryInfo& b) { return a.name < b.name; });
    size_t at = i + 1;
    // Children go in right behind their parent: t/ with a/ and b/, and x/ in a/, becomes t, a, x,
    // b, so the backward pass removes b, x, a, t.
    for (const DirEntryInfo& e : entries)
      if (e.is_dir && !e.is_link) dirs.insert(dirs.begin() + static_cast<long>(at++), dirs[i] + e.name + "/");
  }
  for (size_t k = dirs.size(); k-- > 0;) {
    const std::string& d = dirs[k];
    uint16_t st = SetAttributes(d, kAttrDirectory);  // the owner may write into it
    // This status replaces the one of SetAttributes; from here on st carries the first failure
    // past the remaining steps to the return.
    st = ListDirectory(d, entries);
    for (const DirEntryInfo& e : entries) {
      if (st != 0) break;
      if (e.is_dir && !e.is_link) continue;
      st = DeleteFile(d + e.name);
    }
    if (st == 0) {
      std::string without = d.substr(0, d.size() - 1);
      // Its contents are gone by now, but the root itself is left without counting as a failure.
      if (without.empty() || DriveRoot(without) == without) continue;  // a file system's root stays
      st = RemoveDir(without);
    }
    if (st != 0) {
      failed = d;
      return st;
    }
  }
  return 0;
}

uint16_t CountDirectory(const std::string& dir, DirStatus& status) {
  status = DirStatus{};
  std::vector<DirEntryInfo> entries;
  uint16_t st = ListDirectory(dir, entries);
  if (st != 0) return st;
  for (const DirEntryInfo& e : entries) {
    if (e.is_dir) {
      ++status.subdirs;
      continue;
    }
    std::string upper = UpperAscii(e.name);
    // The extension is searched anywhere in the name, so "A.EXE.TXT" counts as a program too.
    bool program = e.executable || upper.find(".EXE") != std::string::npos || upper.find(".COM") != std::string::npos;
    if (program) {
      ++status.programs;
      status.program_bytes += e.size;
    } else {
      ++status.data_files;
      status.data_bytes += e.size;
    }
  }
  return 0;
}

std::string WithCommas(int64_t value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out;
  int n = 0;
  for (size_t i = digits.size(); i-- > 0;) {
    out.insert(out.begin(), digits[i]);
    // The i > 0 test prevents a leading comma: 123456 gives "123,456", not ",123,456".
    if (++n % 3 == 0 && i > 0) out.insert(out.begin(), ',');
  }
  if (value < 0) out.insert(out.begin(), '-');
  return out;
}

}  // namespace kelp
