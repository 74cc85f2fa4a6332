#include "archiver/run.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "engine/entries.h"
#include "engine/policy.h"
#include "common/cp437.h"
#include "engine/rewrite.h"

namespace kelp {

namespace {

std::string FourDigits(int32_t n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d", static_cast<int>(n));
  return buf;
}

// Characters the title editor takes: 32..126, 128..168 and 224..239.
bool TitleChar(uint8_t c) {
  return (c >= 32 && c <= 126) || (c >= 128 && c <= 168) || (c >= 224 && c <= 239);
}

// PrepareMaskList: a failure already reported, which ends the run.
constexpr uint16_t kPrepareReported = 0xFFFF;

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string ResultMessage(uint16_t status) {
  switch (status % 10000) {
    case 2: return "Failed because a file in the list wasn't found";
    case 3: return "Failed because a file in the list had a bad path name";
    case 5: return "Failed because a file in the list couldn't be read (access denied)";
    case 15: return "Failed because a file in the list specified an invalid drive";
    case 101: return "Failed due to insufficient disk space";
    case 2926: return "Canceled on request, old archive was restored";
    case 9967: return "No files to compress, freshen or delete.  Check commandline";
    case kStatusNameTooLong % 10000:
      return "Failed because a file in the list has a name longer than 68 characters";
    default: return "Failed due to error " + std::to_string(status);
  }
}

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

ProgressRow ProgressRowFor(uint32_t total) {
  ProgressRow row;
  if (total > 63u * 4096u) {
    row.step = total / 63;
    row.dots = 64;
  } else {
    row.dots = total / 4096 + (total % 4096 != 0 ? 1 : 0);
  }
  return row;
}

void ArchiverRun::Fail(std::string_view line) { con_.Line(line); }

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

bool ArchiverRun::ConfirmLeadingBytes() {
  const std::string name = con_.Shown(NamePart(packet_));
  con_.Line(name + " holds " + std::to_string(FirstEntryOffset()) +
            " bytes in front of its entries (a program that carries it?); a change drops them.");
  const std::string question = "Change " + name + " all the same";
  char answer = 'N';
  if (con_.KeysFromTerminal()) {
    answer = con_.KeyPrompt(question, " (Y/N) [", 'N', "YN", 'N');
  } else {
    con_.Print(question + " (Y/N) [N]\b\bN");  // a script never confirms this
  }
  con_.Line();
  if (answer == 'Y') return true;
  Fail(shown_packet_ + " is left unchanged");
  return false;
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

int ArchiverRun::Run(const std::vector<std::string>& args) {
  con_.Line(kBanner);
  std::string saved = CurrentDir();
  // What a killed run left: its work directory.
  RemoveStaleWorkDirectories(WorkDirectoryParent());
  InitEngine();
  InitMaskList(masks_);
  int code = RunParsed(ParseCommandLine(args));
  ClosePacket();
  InitEngine();
  DisposeMaskList(masks_);
  DisposeMaskList(delete_names_);
  work_.Remove();
  if (!saved.empty() && DirectoryExists(saved)) ChangeDir(saved);
  con_.RestoreTerminal();
  return code;
}

int ArchiverRun::RunParsed(const CommandLine& cl) {
  if (cl.help || cl.empty) {
    con_.Print(UsageText());
    return 0;
  }
  if (!cl.invalid.empty()) {
    con_.Line(con_.Shown(cl.invalid) + " is an invalid option");
    con_.Print(UsageText());
    return 1;
  }
  if (!cl.bad_packet.empty()) {
    Fail(con_.Shown(cl.bad_packet) + " names no packet file");
    return 1;
  }
  if (cl.packet.empty() || (cl.action == ArchiverAction::NoAction && !cl.params.empty())) {
    con_.Print(UsageText());
    return 1;
  }
  action_ = cl.action;
  packet_ = cl.packet;
  engine_packet_ = packet_[0] == '/' ? packet_ : JoinPath(CurrentDir(), packet_);
  shown_packet_ = con_.Shown(packet_);
  params_ = cl.params;
  accept_all_ = !cl.confirm;
  if (action_ == ArchiverAction::Add || action_ == ArchiverAction::Delete ||
      action_ == ArchiverAction::Freshen) {
    for (const std::string& p : params_) {
      if (!AddMask(p, masks_)) {
        Fail("Insufficient memory");
        return 1;
      }
    }
  }

  uint16_t prep = 0;
  if (action_ == ArchiverAction::Add || action_ == ArchiverAction::Freshen) {
    prep = PrepareMaskList();
    if (prep == kPrepareReported) return 1;
  }

  con_.Line(std::string(ActionLabel(action_)) + " (" + shown_packet_ + ")");
  if (action_ == ArchiverAction::NoAction) {
    // Nothing to do: the packet is left alone.
    con_.Print(UsageText());
    return 1;
  }
  if (prep != 0) {
    con_.Line();
    con_.Line(ResultMessage(prep));
    return 1;
  }

  // The packet stays locked from here until the run ends.
  SetWaitForPacketHook([this](const std::string&) { con_.Line("Waiting for " + shown_packet_ + " ..."); });
  if (uint16_t lst = LockPacket(engine_packet_)) {
    Fail(lst == kStatusPacketInUse ? shown_packet_ + " is in use by another program"
                                   : "Failed to open " + shown_packet_ + ", ERROR: " + StatusMessage(lst));
    return 1;
  }
  // A packet file without a byte is what a run killed before its first
  // commit leaves: Add takes it as a new packet.
  int64_t size = -1;
  if (action_ == ArchiverAction::Add && FileExists(packet_) && FileSize(packet_, size) == 0 && size == 0)
    DeleteFile(packet_);
  // A packet without entries (a valid trailer alone) is a packet too.
  uint16_t st = OpenExistingPacket(engine_packet_);
  if (st != 0) {
    switch (st % 10000) {
      case kStatusNotPacket % 10000:
        Fail(shown_packet_ + " is not a valid KELP file");
        return 1;
      case 2:
        if (action_ == ArchiverAction::Add) {
          if (uint16_t cst = CreatePacket(engine_packet_)) {
            Fail("Failed to open " + shown_packet_ + ", ERROR: " + StatusMessage(cst));
            return 1;
          }
          created_ = true;
        } else if (action_ == ArchiverAction::Freshen) {
          Fail("Can't find archive (" + shown_packet_ + ") to freshen");
          return 1;
        }
        break;  // Delete and UpdateTitle stop at the title step
      default:
        Fail("Failed to open " + shown_packet_ + ", ERROR: " + StatusMessage(st));
        return 1;
    }
  }

  // The run's status: the open's (2 for a packet that Delete or UpdateTitle
  // find missing, which their title step reports), then the change's.
  uint16_t run = created_ ? 0 : st;
  if (!created_ && run == 0) {
    // A packet its owner may not write stays as it is, for every user.
    uint8_t attr = 0;
    if (GetAttributes(packet_, attr) == 0 && (attr & kAttrReadOnly)) {
      Fail(shown_packet_ + " is read-only");
      return 1;
    }
    // A rewrite keeps the entries only: bytes in front of them (the program
    // of an update file that carries the packet) would be lost.
    if (action_ != ArchiverAction::UpdateTitle && FirstEntryOffset() > 0 && !ConfirmLeadingBytes()) return 1;
  }

  InstallHooks();
  EngineOptions() |= OptStripPath;
  accepted_ = accept_all_;

  int exit_code = -1;
  switch (action_) {
    case ArchiverAction::Add:
      if (run == 0 && TitleStep(true, exit_code, run)) {
        SetRewriteTitle(trailer_.title.Str());
        run = AddFiles(masks_);
      }
      break;
    case ArchiverAction::Delete:
      if (TitleStep(false, exit_code, run)) {
        run = ResolveDeleteList(exit_code);
        if (exit_code >= 0) return exit_code;
        SetRewriteTitle(trailer_.title.Str());
        if (run == 0) run = RunDelete();
      }
      break;
    case ArchiverAction::Freshen:
      if (run == 0 && TitleStep(true, exit_code, run)) {
        // The engine freshens from copies of the newer files in the work
        // directory; the user's files change only after the commit.
        if ((run = PrepareFreshenCopies()) != 0) break;
        const std::string here = CurrentDir();
        if ((run = ChangeDir(work_.Path())) != 0) break;
        SetRewriteTitle(trailer_.title.Str());
        run = FreshenEntries();
        ChangeDir(here);
      }
      break;
    case ArchiverAction::UpdateTitle:
      TitleStep(true, exit_code, run);
      break;
    case ArchiverAction::NoAction:
      break;
  }
  if (exit_code >= 0) return exit_code;

  ClosePacket();
  DisposeMaskList(masks_);
  st = run;
  if (header_error_ != 0 && st == kStatusCancelled) st = header_error_;
  int code = 0;
  if (st == kPrepareReported) {
    // Reported when it was found.
    if (created_) DeleteFile(packet_);
    return 1;
  }
  if (st % 10000 == 0) {
    uint16_t wst = 0;
    if (action_ == ArchiverAction::UpdateTitle) {
      // No rewrite: the new title goes into the trailer in place.
      wst = OpenExistingPacket(engine_packet_);
      if (wst == 0) {
        FindEndOfEntries();
        wst = EngineStatus();
        if (wst == 0) count_ = static_cast<int32_t>(WalkCount());
      }
      if (wst == 0) wst = WriteTrailer(trailer_, static_cast<uint32_t>(count_));
      ClosePacket();
    } else {
      // The rewrite's commit wrote the trailer: the title and the number of
      // entries the packet now holds.
      count_ = static_cast<int32_t>(RewriteEntryCount());
    }
    if (wst != 0) {
      con_.Line();
      con_.Line(ResultMessage(wst));
      st = wst;
      code = 1;
    } else if (!WriteBackFreshened()) {
      code = 1;
    } else if (count_ <= 0 && created_) {
      // A new packet that received nothing is not kept.
      accepted_ = false;
    } else if (count_ <= 0) {
      std::string name = con_.Shown(NamePart(packet_));
      con_.Print(name + " is empty !! ");
      char answer = con_.KeyPrompt("Delete " + name, " (Y/N) [", 'N', "YN");
      con_.Line();
      created_ = answer == 'Y';
      accepted_ = false;
    }
  } else {
    con_.Line();
    con_.Line(ResultMessage(st));
    code = 1;
  }
  if (created_ && (st != 0 || !accepted_)) DeleteFile(packet_);
  return code;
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

bool ArchiverRun::TitleStep(bool edit, int& exit_code, uint16_t& status) {
  trailer_ = PacketTrailer{};
  count_ = 0;
  if (!created_) {
    if (uint16_t st = ReadTrailer(trailer_)) {
      if (st % 10000 == kStatusNotPacket % 10000)
        Fail(shown_packet_ + " is not a valid KELP file or has a BAD KELP title header");
      else
        Fail("Error reading KELP Header in " + shown_packet_);
      exit_code = 1;
      return false;
    }
    count_ = trailer_.count;
  }
  if (edit) {
    if (!created_) {
      FindEndOfEntries();
      count_ = WalkCount();
    }
    std::string title = trailer_.title.Str();
    LineFilter filter{TitleChar, true};
    if (!con_.EditLine("ENTER KELP TITLE : ", title, kMaxTitle, filter)) {
      status = kStatusCancelled;
      return false;
    }
    trailer_.title.Set(title);
  }
  con_.Line("KELP Title : " + con_.Shown(trailer_.title.Str()));
  return true;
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

void ArchiverRun::InstallHooks() {
  SetShowPacketHook([this](const std::string&) { con_.Line("Updating " + shown_packet_); });
  SetShowEntryHook([this](char, const std::string& name) {
    if (EngineOptions() & OptDeleting) {
      --count_;
      con_.Line("  Deleting " + con_.Shown(NamePart(FromDosPath(name))));
    } else {
      ++count_;
      con_.Line(con_.Shown(NamePart(FromDosPath(name))) + " (" + FourDigits(count_) + ")");
      con_.Print("  Freezing  :  ");
    }
  });
  SetProgressHook([this](uint32_t done, uint32_t total) { return Progress(done, total); });
  SetOkToCompressHook(
      [this](const std::string& path, const EntryHeader& entry) { return OkToCompress(path, entry); });
  SetEntryDoneHook([this](const EntryHeader& h, uint16_t status) {
    if (status % 10000 != 0) return false;
    if (action_ == ArchiverAction::Freshen) freshened_.push_back(UpperAscii(h.StoredName()));
    std::string text = "\r";
    if (h.MethodChar() == '0') {
      text += "  Stored (100%)";
    } else {
      uint64_t pct = h.unpacked_size == 0 ? 0 : uint64_t{h.packed_size} * 100 / h.unpacked_size;
      text += "  Frozen (" + std::to_string(pct) + "%)";
    }
    // On a terminal the rest of the progress row goes (its last "o" stood
    // behind the shorter result).
    if (con_.OutputIsTerminal()) text += "\x1b[K";
    con_.Line(text);
    return true;
  });
  SetHeaderFieldsHook([this](EntryHeader& h) { FillHeaderFields(h, header_, packet_); });
}

bool ArchiverRun::Progress(uint32_t done, uint32_t total) {
  if (quit_ || con_.EscWaiting()) return false;
  if (!(EngineOptions() & OptCompressing)) {
    con_.Print(".");
    return true;
  }
  if (done == 0) {
    ProgressRow row = ProgressRowFor(total);
    if (row.step != 4096) SetProgressStep(row.step);
    con_.Print(std::string(row.dots, '.') + std::string(row.dots, '\b'));
  } else {
    con_.Print("o");
  }
  return true;
}

bool ArchiverRun::OkToCompress(const std::string& path, const EntryHeader& entry) {
  const std::string name = con_.Shown(NamePart(FromDosPath(path)));
  const FreshenFile* user = nullptr;
  if (action_ == ArchiverAction::Freshen) {
    // Only the copies made for the newer files are freshened, each once.
    auto it = freshen_users_.find(UpperAscii(FromDosPath(path)));
    if (it == freshen_users_.end() || freshen_prepared_.count(it->first) != 0) return false;
    user = &it->second;
  }
  // Newer test.
  if (!entry.StoredName().empty() && EqualsNoCase(entry.StoredName(), path)) {
    uint32_t stamp = 0;
    if (GetFileDosTime(path, stamp) == 0) {
      uint32_t old_stamp = MakeDosDateTime(entry.file_date, entry.file_time);
      if (stamp <= old_stamp) return false;
    }
  }
  // Size test.
  int64_t size = 0;
  if (FileSize(path, size) == 0 && RefusedAsTooLarge(NamePart(path), size)) {
    header_error_ = kPrepareReported;
    quit_ = true;
    return true;
  }
  if (size >= kLargeFileLimit) {
    con_.Line(name + " is " + std::to_string(size) + " Bytes (64000 byte limit)");
    char a = con_.KeyPrompt("Compress " + name, " (Y/N/Q) [", 'N', "YNQ");
    if (a == 'N') {
      con_.Line("] " + name + " skipped ..");
      return false;
    }
    con_.Line();
    if (a == 'Q') {
      quit_ = true;
      accepted_ = true;
      return true;
    }
  }
  // The user's file is rewritten after the commit: it must be writable.
  if (user != nullptr) {
    // (A file its owner may not write is read-only, for root too.)
    DosFile probe;
    uint8_t attr = 0;
    uint16_t st = GetAttributes(user->user, attr);
    if (st == 0 && (attr & kAttrReadOnly)) st = kDosAccessDenied;
    if (st == 0) st = probe.Open(user->user, OpenMode::Write);
    if (st != 0) {
      header_error_ = st;
      quit_ = true;
      return true;
    }
  }
  // Header step.
  HeaderPrompts prompts;
  prompts.cancelled = [this]() { return con_.Interrupted(); };
  prompts.dialog = [this](std::string_view file, SnippetFields& f) { return HeaderDialog(file, f); };
  prompts.confirm_quit = [this]() {
    // Ctrl+C (in the dialog or here) cancels the run.
    char a = con_.KeyPrompt("Quit Processing ?? ", " (Y/N) [", 'N', "YN", 'Y');
    con_.Line();
    return a == 'Y';
  };
  uint16_t st = 0;
  // The rewritten copy is written in a directory of the work directory
  // (made once), then renamed over the copy.
  if (scratch_.empty() && !work_.Path().empty()) {
    scratch_ = JoinPath(work_.Path(), "$$HEAD$$");
    if (MakeDir(scratch_) != 0) scratch_.clear();
  }
  HeaderOutcome outcome = PrepareSnippetFile(path, header_, prompts, st, scratch_);
  if (outcome == HeaderOutcome::Quit) {
    quit_ = true;
    accepted_ = true;
    return true;
  }
  if (outcome == HeaderOutcome::Skip) {
    if (st == 0) return false;
    // The file could not be prepared: the run ends with that error and the
    // old packet back.  Accepting it lets the next progress call cancel the
    // rewrite; the cancel is then reported as the error.
    header_error_ = st;
    quit_ = true;
    return true;
  }
  // Line ends of CR LF may have made the text too large.
  if (FileSize(path, size) == 0 && RefusedAsTooLarge(NamePart(path), size)) {
    header_error_ = kPrepareReported;
    quit_ = true;
    return true;
  }
  if (user != nullptr) freshen_prepared_.insert(UpperAscii(FromDosPath(path)));
  // Compress question.
  if (!accept_all_) {
    char a = con_.KeyPrompt("Compress " + name, " (Y/N/A/Q) [", 'Y', "YNAQ");
    con_.Line();
    if (a == 'N') return false;
    if (a == 'A') accept_all_ = true;
    if (a == 'Q') quit_ = true;
    accepted_ = true;
  }
  return true;
}

bool ArchiverRun::HeaderDialog(std::string_view file_name, SnippetFields& fields) {
  SnippetFields f = fields;
  std::vector<Console::FormLine> lines = {
      {"From : ", &f.from, kFromWidth, LineFilter{{}, true}},
      {"Subj : ", &f.subject, kSubjectWidth, LineFilter{{}, false}},
      {"Keys : ", &f.keys, kKeysWidth, LineFilter{{}, true}},
  };
  // The screen shows code page 437 cells: the name's bytes, controls as "?".
  std::string shown(file_name);
  for (char& c : shown)
    if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) c = '?';
  std::string title = " Filename : " + shown + " ";
  if (!con_.EditForm(title, lines, kHeaderFieldMax)) return false;
  fields = f;
  return true;
}

}  // namespace kelp
