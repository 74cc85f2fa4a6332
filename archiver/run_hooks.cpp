// The engine's hooks during an archiver run: the lines it shows, the
// progress row, the questions before each file and the header step.
#include "archiver/run.h"

#include <cstdio>

#include "common/cp437.h"
#include "engine/policy.h"

namespace kelp {

namespace {

std::string FourDigits(int32_t n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d", static_cast<int>(n));
  return buf;
}

}  // namespace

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
