// kelptool extract: entries expanded into files, never outside the target
// directory and never over a file unless asked to.
#include "tools/command.h"

#include <algorithm>

#include "engine/masks.h"
#include "engine/packet.h"
#include "engine/policy.h"
#include "tools/text.h"

namespace kelp::tool {

const CommandDef kExtractCommand = {"extract", {"force"}, {"dir"},
    "Usage: kelptool extract PACKET [N|MASK]... [-d DIR] [-f]\n"
    "Expands the entries named by number or by a mask of stored names (all entries\n"
    "when none is named) into DIR, under their stored names.  A stored name is a\n"
    "file name, never a path: its directory part, \"..\" and a leading \"/\" are\n"
    "dropped, so nothing is written outside DIR.  An argument made only of digits\n"
    "is an entry number.  Each file is written completely under a temporary name\n"
    "and then renamed into place, so a failed expansion leaves nothing behind and\n"
    "never replaces an existing file; the first entry that fails to expand ends\n"
    "the run.\n"
    "  -d, --dir DIR   the target directory (default: the current one; made when\n"
    "                  missing)\n"
    "  -f, --force     replace existing files (a symbolic link is replaced itself;\n"
    "                  what it points to is never written)\n"
    "Without -f an existing file (or link) is kept and reported (exit status 1).\n",
    &Tool::Extract};

namespace {

// A directory and every missing one above it.
uint16_t MakeDirs(const std::string& dir) {
  if (dir.empty() || DirectoryExists(dir)) return 0;
  std::string parent = DirPart(dir);
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  if (!parent.empty() && parent != dir) {
    if (uint16_t st = MakeDirs(parent)) return st;
  }
  uint16_t st = MakeDir(dir);
  return st && !DirectoryExists(dir) ? st : 0;
}

bool PathPresent(const std::string& path) { return FileExists(path) || DirectoryExists(path); }

}  // namespace

int Tool::Extract(const CommandLine& cl) {
  if (cl.positional.empty()) return Usage("extract", "extract takes a packet");
  const std::string& packet = cl.positional[0];
  const std::string dir = cl.Value("dir") ? *cl.Value("dir") : std::string(".");
  if (dir.empty()) return Usage("extract", "the target directory is empty");
  const bool force = cl.Has("force");
  std::vector<uint32_t> numbers;
  std::vector<std::string> masks;
  for (size_t i = 1; i < cl.positional.size(); ++i) {
    uint32_t n = 0;
    if (AllDigits(cl.positional[i])) {
      if (!ParseEntryNumber(cl.positional[i], n)) return Usage("extract", "not an entry number: 0");
      numbers.push_back(n);
    } else {
      masks.push_back(cl.positional[i]);
    }
  }
  if (uint16_t st = OpenExistingPacket(packet)) {
    PacketError(packet, st);
    return kExitFailure;
  }
  std::vector<WalkedEntry> entries;
  const uint16_t walk = WalkEntries(entries);
  int rc = kExitOk;

  // The entries asked for, in packet order, each once.
  std::vector<bool> chosen(entries.size(), numbers.empty() && masks.empty());
  for (uint32_t n : numbers) {
    if (n <= entries.size()) {
      chosen[n - 1] = true;
    } else {
      Error(packet, "no entry " + std::to_string(n) + " (the packet holds " + std::to_string(entries.size()) + ")");
      rc = kExitFailure;
    }
  }
  for (const std::string& m : masks) {
    FileMaskList list;
    AddMask(m, list);
    bool any = false;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (MatchesMaskList(entries[i].header.name.Str(), list)) chosen[i] = any = true;
    }
    if (!any) {
      Error(packet, "no entry matches " + m);
      rc = kExitFailure;
    }
  }
  if (walk) {
    Error(packet, "entry " + std::to_string(entries.size() + 1) + ": " + StatusMessage(walk));
    rc = kExitFailure;
  }

  // Nothing to write: no directory is made for it.
  if (std::find(chosen.begin(), chosen.end(), true) == chosen.end()) {
    ClosePacket();
    return rc;
  }
  if (uint16_t st = MakeDirs(dir)) {
    ClosePacket();
    if (FileExists(dir)) {
      Error(dir, "is a file, not a directory");
    } else {
      Error(dir, st);
    }
    return kExitFailure;
  }
  // Every entry is expanded into a private directory inside the target and
  // then given its name there, so no partial file ever carries it.
  PrivateDir work;
  if (uint16_t st = work.Make(dir, ".kelptool-")) {
    ClosePacket();
    Error(dir, st);
    return kExitFailure;
  }
  const std::string scratch = JoinPath(work.Path(), "entry");
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!chosen[i]) continue;
    const EntryHeader& h = entries[i].header;
    const std::string stored = h.name.Str();
    const std::string label = "entry " + std::to_string(i + 1) + " (" + FieldText(stored, false) + ")";
    const std::string name = SafeEntryFileName(stored);
    if (name.empty() || name.find('\0') != std::string::npos) {
      Error(packet, label + ": the stored name is not a usable file name");
      rc = kExitFailure;
      continue;
    }
    const std::string target = JoinPath(dir, name);
    if (!force && PathPresent(target)) {
      Error(target, "exists, kept (use -f to replace it)");
      rc = kExitFailure;
      continue;
    }
    // Where the file system can, the text goes into a file without a name
    // that gets the target's name in one step; else through a named scratch
    // file.
    if (!force) {
      DosFile unnamed;
      if (unnamed.CreateUnnamed(work.Path()) == 0) {
        uint16_t written = 0;
        SetMemorySink([&](const uint8_t* buf, size_t n) {
          if (written == 0) written = unnamed.Write(buf, n);
        });
        const uint16_t extracted = ExtractEntry(entries[i].Node(), std::string());
        uint16_t st = written ? written : extracted;
        if (st) {
          Error(packet, label + ": " + StatusMessage(st));
          rc = kExitFailure;
          break;  // a damaged packet is not read on
        }
        st = unnamed.SetDosTime(MakeDosDateTime(h.file_date, h.file_time));
        if (st == 0) st = unnamed.LinkAs(target);
        if (st == kDosFileExists) {
          Error(target, "exists, kept (use -f to replace it)");
          rc = kExitFailure;
        } else if (st == 0) {
          st = unnamed.Close();
        }
        if (st && st != kDosFileExists) {
          Error(target, st);
          rc = kExitFailure;
        }
        continue;
      }
    }
    if (uint16_t st = ExtractEntry(entries[i].Node(), scratch)) {
      DeleteFile(scratch);
      Error(packet, label + ": " + StatusMessage(st));
      rc = kExitFailure;
      break;  // a damaged packet is not read on
    }
    uint16_t st = 0;
    if (force) {
      // A rename replaces a file or a symbolic link itself, never what a
      // link points to.
      st = RenameFile(scratch, target);
    } else {
      // A second name fails when the target exists (also as a dangling
      // link), so a file that appeared meanwhile is not replaced either.
      st = LinkFile(scratch, target);
      if (st == kDosFileExists) {
        Error(target, "exists, kept (use -f to replace it)");
        DeleteFile(scratch);
        rc = kExitFailure;
        continue;
      }
      if (st == 0) {
        st = DeleteFile(scratch);
      } else if (!PathPresent(target)) {
        st = RenameFile(scratch, target);  // where links are refused
      }
    }
    if (st) {
      DeleteFile(scratch);
      Error(target, st);
      rc = kExitFailure;
    }
  }
  ClosePacket();
  return rc;
}

}  // namespace kelp::tool
