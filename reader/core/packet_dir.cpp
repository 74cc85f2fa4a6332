/*
 * Finds the packet directory by trying a given path, the environment and then a file search that
 * ends in a walk of the home tree. LocatePacketDir calls ProgramSearch, which tries the current
 * directory and PATH through FirstMatchIn before it turns to HomeWalk. The function static behind
 * Walks() holds the walk settings and the remembered results, so they last across calls and are
 * shared by every caller in the process. Nothing here locks that state.
 */
#include "reader/core/packet_dir.h"

#include <map>
#include <vector>

#include "common/dos.h"
#include "reader/core/paths.h"

namespace kelp {

namespace {

struct WalkState {
  std::string home;  // "" : HOME
  int limit = 20000;
  // An empty result is a remembered miss. Names that differ only in case share one entry, so the
  // first spelling walked decides the answer for the others.
  std::map<std::string, std::string> found;  // upper-case name -> result
  int walks = 0;
};

WalkState& Walks() {
  static WalkState w;
  return w;
}

bool HasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// The first file in `dir` that matches `name`, as a full path, or "".
std::string FirstMatchIn(const std::string& dir, const std::string& name) {
  SearchRec rec;
  if (FindFirst(JoinPath(dir, name), kAttrArchive | kAttrReadOnly, rec) != 0) return {};
  return FullPath(JoinPath(dir, rec.name));
}

// Depth first, in name order, from `dir`; `visited` counts directories.
std::string WalkFor(const std::string& dir, const std::string& name, int& visited, int limit) {
  // `visited` is passed by reference through the recursion, so the limit covers the whole tree and
  // not each branch.
  if (visited >= limit) return {};
  ++visited;
  std::string hit = FirstMatchIn(dir, name);
  if (!hit.empty()) return hit;
  std::vector<std::string> subdirs;
  SearchRec rec;
  uint16_t st = FindFirst(JoinPath(dir, "*.*"), kAttrDirectory, rec);
  while (st == 0) {
    // A DOS-style directory search can also return ordinary files, hence the attribute test.
    if ((rec.attr & kAttrDirectory) && rec.name != "." && rec.name != ".." && rec.name[0] != '.')
      subdirs.push_back(JoinPath(dir, rec.name));
    st = FindNext(rec);
  }
  for (const auto& sub : subdirs) {
    if (visited >= limit) break;
    if (IsSymbolicLink(sub) || IsVirtualFileSystem(sub)) continue;
    hit = WalkFor(sub, name, visited, limit);
    if (!hit.empty()) return hit;
  }
  return {};
}

std::string HomeWalk(const std::string& name) {
  WalkState& w = Walks();
  std::string key = UpperAscii(name);
  auto it = w.found.find(key);
  if (it != w.found.end()) return it->second;
  std::string home = w.home.empty() ? EnvironmentValue("HOME") : w.home;
  std::string hit;
  if (!home.empty() && DirectoryExists(home)) {
    ++w.walks;
    int visited = 0;
    hit = WalkFor(home, name, visited, w.limit);
  }
  // Stored even when there was no home directory to walk; that case leaves `walks` unchanged.
  w.found[key] = hit;
  return hit;
}

}  // namespace

std::string ProgramSearch(const std::string& name) {
  if (name.empty()) return {};
  if (HasWildcard(name)) {
    std::string hit = FirstMatchIn(CurrentDir(), name);
    if (!hit.empty()) return hit;
  } else if (FileExists(name)) {
    return FullPath(ResolvePath(name));
  }
  if (name.find('/') == std::string::npos) {
    std::string path = EnvironmentValue("PATH");
    size_t pos = 0;
    // With PATH "/a:/b" (size 5), `pos` goes 0, 3, 6: the last entry ends at the size, and the
    // step past it ends the loop.
    while (pos <= path.size()) {
      size_t end = path.find_first_of(":;", pos);
      if (end == std::string::npos) end = path.size();
      std::string dir = path.substr(pos, end - pos);
      pos = end + 1;
      if (dir.empty() || !DirectoryExists(dir)) continue;
      std::string hit = FirstMatchIn(dir, name);
      if (!hit.empty()) return hit;
    }
    return HomeWalk(name);
  }
  return {};
}

std::string LocatePacketDir(const std::string& given_raw) {
  std::string given = FromDosPath(given_raw);
  std::string cand;
  if (!given.empty() && FileExists(JoinPath(given, "CRT.KLP"))) {
    cand = given;
  } else {
    cand = EnvironmentValue("KELP");
    // A directory that exists is the packet directory, also without CRT.KLP.
    if ((cand.empty() || !DirectoryExists(cand)) && !given.empty() && DirectoryExists(given)) cand = given;
  }
  // The added slash makes DirPart below take the whole text as a directory instead of cutting off
  // its last component.
  if (!cand.empty() && DirectoryExists(cand)) cand = WithSlash(FullPath(ResolvePath(cand)));
  // CRT.KLP and DOS.KLP, searched next, match *.KLP: when that finds
  // nothing they are not there either.
  if (cand.empty()) cand = ProgramSearch("*.KLP");
  if (!cand.empty()) cand = DirPart(cand);
  if (cand.empty()) cand = FullPath(CurrentDir());
  return WithSlash(cand);
}

// Neither setter drops remembered results, so a name already looked up keeps its old answer until
// ForgetHomeWalks is called.
void SetSearchHome(const std::string& home) { Walks().home = home; }
void SetWalkLimit(int directories) { Walks().limit = directories; }
void ForgetHomeWalks() {
  Walks().found.clear();
  Walks().walks = 0;
}
int HomeWalkCount() { return Walks().walks; }

}  // namespace kelp
