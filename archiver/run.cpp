// One run of the archiver: the command line, the packet opened or created,
// the title step, the action and the result.  The files of a run are
// prepared in run_files.cpp, the engine's hooks and the questions they ask
// are in run_hooks.cpp.
#include "archiver/run.h"

#include <unistd.h>

#include "engine/entries.h"
#include "engine/policy.h"
#include "engine/rewrite.h"

namespace kelp {

namespace {

// Characters the title editor takes: 32..126, 128..168 and 224..239.
bool TitleChar(uint8_t c) {
  return (c >= 32 && c <= 126) || (c >= 128 && c <= 168) || (c >= 224 && c <= 239);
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
    default: {
      std::string text = "Failed due to error " + std::to_string(status);
      // The faults only this machine's engine reports (a packet in use, too
      // many entries, ...) have no number a user could look up: said in words.
      const uint16_t key = status % 10000;
      if (key >= kStatusDamagedEntry % 10000 && key <= kStatusTooLarge % 10000) text += ": " + StatusMessage(status);
      return text;
    }
  }
}

void ArchiverRun::Fail(std::string_view line) { con_.Line(line); }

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
    // A rewrite makes the new packet beside the old one; /U writes in place.
    if (action_ != ArchiverAction::UpdateTitle && ::access(DirPart(engine_packet_).c_str(), W_OK | X_OK) != 0) {
      Fail(shown_packet_ + " is in a read-only directory");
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

}  // namespace kelp
