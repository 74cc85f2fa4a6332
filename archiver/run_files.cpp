// The files of an archiver run: the work directory, the mask list made into
// the files to add, the copies that Freshen works from and writes back, and
// the entries Delete takes.
#include "archiver/run.h"

#include <algorithm>
#include <set>

#include "engine/entries.h"
#include "engine/policy.h"
#include "engine/rewrite.h"

namespace kelp {

namespace {

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string WorkDirectoryTag() { return "$$FM$$" + std::to_string(CurrentProcessId()) + "."; }

void RemoveStaleWorkDirectories(const std::string& parent) {
  std::vector<std::string> stale;
  SearchRec rec;
  for (uint16_t st = FindFirst(JoinPath(parent, "$$FM$$*.*"), kAttrDirectory, rec); st == 0;
       st = FindNext(rec)) {
    if (!(rec.attr & kAttrDirectory) || rec.name.compare(0, 6, "$$FM$$") != 0) continue;
    size_t dot = rec.name.find('.', 6);
    std::string pid = rec.name.substr(6, dot == std::string::npos ? std::string::npos : dot - 6);
    if (dot == std::string::npos || !AllDigits(pid) || pid.size() > 9) continue;
    const int n = std::stoi(pid);
    if (n != CurrentProcessId() && !ProcessExists(n)) stale.push_back(JoinPath(parent, rec.name));
  }
  for (const std::string& dir : stale) RemoveTree(dir);
}

std::string WorkDirectoryParent() {
  std::string pktmp = FromDosPath(EnvironmentValue("PKTMP"));
  if (!pktmp.empty() && DirectoryExists(pktmp)) return pktmp;
  return TempRoot();
}

bool ArchiverRun::IsPacketFile(const std::string& path) const {
  return SameFile(path, packet_) || SameFile(path, RewriteFileName(packet_, ".)1(")) ||
         SameFile(path, RewriteFileName(packet_, ".)2("));
}

bool ArchiverRun::RefusedAsTooLarge(const std::string& path, int64_t size) {
  if (size >= 0 && static_cast<uint64_t>(size) <= kMaxEntrySize) return false;
  Fail(con_.Shown(path) + " is too large: " + std::to_string(size) + " bytes (a packet entry holds at most " +
       std::to_string(kMaxEntrySize) + " bytes)");
  return true;
}

uint16_t ArchiverRun::PrepareMaskList() {
  if (masks_.Empty()) return kStatusNoMasks;
  FileMaskList files;
  InitMaskList(files);
  uint16_t st = ExpandMasks(masks_, files);
  if (st != 0) {
    DisposeMaskList(files);
    return st;
  }
  SortFileList(files);
  DisposeMaskList(masks_);
  InitMaskList(masks_);
  if (action_ == ArchiverAction::Freshen) {
    // Freshen takes the files of the current directory by the entries'
    // names; the list only has to match.
    for (const FileMaskNode& f : files.nodes) AddName(f.Path(), masks_);
    DisposeMaskList(files);
    return 0;
  }
  // Add works on copies in the work directory, so that the header step never
  // touches the user's files.
  if (work_.Path().empty() && work_.Make(WorkDirectoryParent(), WorkDirectoryTag()) != 0) {
    Fail("Error preparing file .. " + JoinPath(WorkDirectoryParent(), "$$FM$$"));
    DisposeMaskList(files);
    return kPrepareReported;
  }
  std::set<std::string> used;  // upper-case names taken in each directory
  int subdir = 1;
  // Names and sizes an entry cannot hold are refused before anything is
  // asked or copied.
  for (const FileMaskNode& f : files.nodes) {
    if (IsPacketFile(f.Path())) continue;
    if (NamePart(f.Path()).size() > kMaxStoredName) {
      DisposeMaskList(files);
      return kStatusNameTooLong;
    }
    int64_t size = 0;
    if (FileSize(f.Path(), size) == 0 && RefusedAsTooLarge(f.Path(), size)) {
      DisposeMaskList(files);
      return kPrepareReported;
    }
  }
  for (const FileMaskNode& f : files.nodes) {
    if (con_.Interrupted()) {
      DisposeMaskList(files);
      return kStatusCancelled;
    }
    std::string source = f.Path();
    // The packet never goes into itself ("*.*" in its own directory, or any
    // other name that leads to it).
    if (IsPacketFile(source)) continue;
    std::string name = NamePart(source);
    std::string dir = work_.Path();
    // Two files of one name from different directories each keep their own
    // copy (and become two entries).
    while (used.count(UpperAscii(JoinPath(dir, name))) != 0) {
      dir = JoinPath(work_.Path(), std::to_string(++subdir));
      if (!DirectoryExists(dir)) MakeDir(dir);
    }
    std::string target = JoinPath(dir, name);
    used.insert(UpperAscii(target));
    if (CopyFile(source, target) != 0) {
      Fail("Error preparing file .. " + con_.Shown(source));
      DisposeMaskList(files);
      return kPrepareReported;
    }
    if (!AddName(target, masks_)) {
      Fail("Insufficient memory");
      DisposeMaskList(files);
      return kPrepareReported;
    }
  }
  DisposeMaskList(files);
  return masks_.Empty() ? kStatusNoMasks : 0;
}

uint16_t ArchiverRun::PrepareFreshenCopies() {
  if (work_.Path().empty())
    if (uint16_t st = work_.Make(WorkDirectoryParent(), WorkDirectoryTag())) return st;
  struct Candidate {
    std::string name;
    uint32_t stamp;
  };
  std::vector<Candidate> names;
  SetWalkPosition(FirstEntryOffset());
  EntryHeader h;
  int64_t offset = 0;
  while (NextEntryHeader(h, offset))
    names.push_back({h.StoredName(), MakeDosDateTime(h.file_date, h.file_time)});
  if (uint16_t st = EngineStatus()) return st;
  for (const Candidate& c : names) {
    if (con_.Interrupted()) return kStatusCancelled;
    // A stored name is a file name, never a path: Freshen never reaches a
    // file outside the current directory.
    const std::string path = FromDosPath(c.name);
    if (path.empty() || SafeEntryFileName(c.name) != path || !FileExists(path) || IsPacketFile(path)) continue;
    const std::string key = UpperAscii(path);
    if (freshen_users_.count(key) != 0) continue;
    // Only a newer file (or one whose time cannot be read) is offered.
    uint32_t stamp = 0;
    if (GetFileDosTime(path, stamp) == 0 && stamp <= c.stamp) continue;
    const std::string copy = JoinPath(work_.Path(), path);
    if (uint16_t st = CopyFile(path, copy)) return st;
    freshen_users_[key] = {copy, JoinPath(CurrentDir(), NamePart(ResolvePath(path)))};
  }
  return 0;
}

bool ArchiverRun::WriteBackFreshened() {
  bool ok = true;
  std::set<std::string> done;
  // The old contents are kept apart from the copies (whose names are the
  // user's names).
  TempDir backups;
  const uint16_t made = freshened_.empty() ? 0 : backups.Make(work_.Path(), "$$OLD$$");
  for (const std::string& key : freshened_) {
    auto it = freshen_users_.find(key);
    if (it == freshen_users_.end() || !done.insert(key).second) continue;
    uint16_t st = made;
    if (st == 0) st = ReplaceFileContent(it->second.copy, it->second.user, backups.Path());
    if (st != 0) {
      Fail("Failed to rewrite " + con_.Shown(NamePart(it->second.user)) + ", ERROR: " + StatusMessage(st) +
           " (the file is unchanged)");
      ok = false;
    }
  }
  return ok;
}

uint16_t ArchiverRun::ResolveDeleteList(int& exit_code) {
  if (masks_.Empty()) return kStatusNoMasks;
  FileMaskList names;
  InitMaskList(names);
  std::vector<std::string> number_names;
  for (const std::string& p : params_) {
    std::string name = NamePart(FromDosPath(p));
    // Only a bare number is an entry number; "0003.PAS" is a name.
    if (AllDigits(p) && p.size() <= 8) {
      EntryHeader h;
      uint32_t n = static_cast<uint32_t>(std::stoul(p));
      if (FindEntryByNumber(n, h)) {
        number_names.push_back(SafeEntryFileName(h.StoredName()));
        delete_positions_.push_back(n);
        by_number_ = true;
      }
      continue;
    }
    if (!AddMask(name, names)) {
      Fail("Insufficient memory");
      exit_code = 1;
      return kStatusNoMemory;
    }
  }
  if (names.Empty() && number_names.empty()) return kStatusNoMasks;
  // Every name must be a file of the current directory.
  for (const std::string& n : number_names)
    if (n.empty() || !FileExists(n)) {
      DisposeMaskList(names);
      return kDosFileNotFound;
    }
  InitMaskList(delete_names_);
  if (!names.Empty()) {
    uint16_t st = ExpandMasks(names, delete_names_);
    DisposeMaskList(names);
    if (st != 0) return st;
  }
  return 0;
}

uint16_t ArchiverRun::RunDelete() {
  if (!by_number_) return DeleteEntries(delete_names_);
  // Entries chosen by number go alone (another entry of the same name
  // stays); entries chosen by name go with every entry of that name.
  std::vector<uint32_t> positions = delete_positions_;
  if (!delete_names_.Empty()) {
    SetWalkPosition(FirstEntryOffset());
    EntryHeader h;
    int64_t offset = 0;
    uint32_t pos = 0;
    while (NextEntryHeader(h, offset)) {
      ++pos;
      if (MatchesMaskList(h.StoredName(), delete_names_)) positions.push_back(pos);
    }
    if (uint16_t st = EngineStatus()) return st;
  }
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  return DeleteEntriesAt(positions);
}

}  // namespace kelp
