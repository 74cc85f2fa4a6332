#include "tools/kelptool.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <string_view>

#include "common/dos.h"
#include "engine/entries.h"
#include "engine/masks.h"
#include "engine/packet.h"
#include "engine/policy.h"
#include "engine/rewrite.h"
#include "engine/snippet.h"
#include "common/cp437.h"
#include "tools/grep_command.h"
#include "tools/cleanup.h"
#include "tools/text.h"

namespace kelp {

namespace {

constexpr const char* kIsDirectoryMessage = "is a directory";

// ---- Help texts --------------------------------------------------------------

constexpr std::string_view kOverallHelp =
    "Usage: kelptool COMMAND PACKET [ARGUMENTS...] [OPTIONS]\n"
    "Lists, reads, checks and changes KELP packets without a screen.\n"
    "\n"
    "Commands:\n"
    "  list PACKET [--json] [--utf8]      one line per entry, in packet order\n"
    "  info PACKET [--json] [--utf8]      title, trailer count, entries, leading bytes, size\n"
    "  cat PACKET N... [--utf8]           the text of entry N (counting from 1)\n"
    "  extract PACKET [N|MASK]... [-d DIR] [-f]\n"
    "                                     expand entries into files\n"
    "  verify PACKET...                   check every header and every entry's text\n"
    "  add PACKET FILE... [--title T] [--from A] [--subject S] [--keys K]\n"
    "                                     add files as snippets\n"
    "  delete PACKET N...                 delete the entries with these numbers\n"
    "  grep EXPRESSION [DIR|PACKET]... [--text] [--since DATE] [--json] [--into PACKET]\n"
    "                                     search packets as the reader's grep does\n"
    "\n"
    "'kelptool COMMAND --help' describes one command.\n"
    "Exit status: 0 success, 1 a failure, 2 a wrong command line.\n";

struct CommandDef {
  std::string_view name;
  std::set<std::string, std::less<>> flags;   // long options without a value
  std::set<std::string, std::less<>> values;  // long options with a value
  std::string_view help;
};

const CommandDef kCommands[] = {
    {"list", {"json", "utf8"}, {},
     "Usage: kelptool list PACKET [--json] [--utf8]\n"
     "Writes one line per entry, in packet order, its fields separated by tabs:\n"
     "  number, method, packed size, unpacked size, date and time, snippet CRC-32,\n"
     "  stored name, packet-name field, subject, author, keywords.\n"
     "Control characters in a field are shown as \"?\".\n"
     "  --json   a JSON array of one object per entry (text always in UTF-8)\n"
     "  --utf8   show code page 437 text as UTF-8\n"},
    {"info", {"json", "utf8"}, {},
     "Usage: kelptool info PACKET [--json] [--utf8]\n"
     "Writes the packet's title, the entry count its trailer keeps, the entries\n"
     "walked, the bytes in front of the first entry and the file size.\n"
     "  --json   one JSON object (text always in UTF-8)\n"
     "  --utf8   show code page 437 text as UTF-8\n"},
    {"cat", {"utf8"}, {},
     "Usage: kelptool cat PACKET N... [--utf8]\n"
     "Writes the expanded text of entry N (counting from 1) to standard output, the\n"
     "bytes as stored; several numbers give their texts one after the other.  A text\n"
     "whose CRC-16 differs is written all the same and reported (exit status 1); a\n"
     "damaged entry is reported as soon as it is found.  Nothing is written behind\n"
     "the first entry that fails.\n"
     "  --utf8   show code page 437 text as UTF-8\n"},
    {"extract", {"force"}, {"dir"},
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
     "Without -f an existing file (or link) is kept and reported (exit status 1).\n"},
    {"verify", {}, {},
     "Usage: kelptool verify PACKET...\n"
     "Walks every entry header and expands every entry, checking:\n"
     "  - the header checksum and the method;\n"
     "  - the sizes (the packed data within the file, the text as long as the header\n"
     "    says);\n"
     "  - the CRC-16 of the text;\n"
     "  - the snippet CRC-32 of the text, where the entry carries one (an entry whose\n"
     "    field is 0, as in a plain LZH archive, is counted as not checked);\n"
     "  - the end marker and the trailer (its signature and its entry count).\n"
     "Writes one line per fault, or \"PACKET: OK (N entries)\"; the exit status is 1\n"
     "when any packet has a fault.\n"},
    {"add", {"drop-leading"}, {"title", "from", "subject", "keys"},
     "Usage: kelptool add PACKET FILE... [--title T] [--from A] [--subject S] [--keys K]\n"
     "Adds the files as snippets behind the packet's entries, stored under their\n"
     "file names; an entry of the same name stays.  The packet is created when it\n"
     "does not exist (a name without an extension gets \".LZH\").  A first line\n"
     "holding \"KELP=\" gives the author, subject and keywords\n"
     "(\"KELP=author,subject,keywords\") and is not stored; everything else is\n"
     "stored byte for byte.  The files themselves are never changed.  The options\n"
     "win over a header line; without either, the author is the one of the first\n"
     "file that has one, the subject the file name and the keywords those of the\n"
     "subject.  Each entry's packet-name field is the packet's file name (12\n"
     "characters).  The trailer gets the number of entries the packet holds and the\n"
     "title (kept when not given; \"UNTITLED\" for a new packet).  A file larger\n"
     "than 4294967295 bytes, or the packet itself under any name, is refused.\n"
     "While another program changes the packet, add waits for it (15 s, or\n"
     "KELP_LOCK_WAIT milliseconds) and then fails, nothing changed.\n"
     "  --title T       packet title, at most 65 characters\n"
     "  --from A        author (35 characters kept)\n"
     "  --subject S     subject (40 characters kept)\n"
     "  --keys K        keyword text, turned into the keyword list (70 characters)\n"
     "  --drop-leading  allow the change when bytes stand in front of the first\n"
     "                  entry (a packet behind a program, say): they are dropped\n"},
    {"delete", {"drop-leading"}, {},
     "Usage: kelptool delete PACKET N...\n"
     "Deletes exactly the entries with these numbers (counting from 1; see\n"
     "'kelptool list'), whatever their names.  Nothing changes when a number has no\n"
     "entry.  The trailer's entry count follows.\n"
     "  --drop-leading  allow the change when bytes stand in front of the first\n"
     "                  entry (a packet behind a program, say): they are dropped\n"},
};

const CommandDef* FindCommand(std::string_view name) {
  for (const CommandDef& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// ---- Command line ------------------------------------------------------------

struct CommandLine {
  std::vector<std::string> positional;
  std::set<std::string, std::less<>> flags;
  std::map<std::string, std::string, std::less<>> values;
  bool help = false;

  bool Has(std::string_view flag) const { return flags.count(flag) != 0; }
  const std::string* Value(std::string_view name) const {
    auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
  }
};

// Options may stand anywhere among the arguments; "--" ends them.  Answers
// an error text, empty when the line is well formed.
std::string ParseCommandLine(const CommandDef& def, const std::vector<std::string>& args, CommandLine& cl) {
  static const std::map<char, std::string> kShort = {{'h', "help"}, {'d', "dir"}, {'f', "force"}};
  bool options = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options && a == "--") {
      options = false;
    } else if (options && a.size() > 2 && a.compare(0, 2, "--") == 0) {
      size_t eq = a.find('=');
      std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      if (name == "help" && eq == std::string::npos) {
        cl.help = true;
      } else if (def.flags.count(name) && eq == std::string::npos) {
        cl.flags.insert(name);
      } else if (def.values.count(name)) {
        if (eq != std::string::npos) {
          cl.values[name] = a.substr(eq + 1);
        } else if (i + 1 < args.size()) {
          cl.values[name] = args[++i];
        } else {
          return "option --" + name + " needs a value";
        }
      } else {
        return "unknown option " + a;
      }
    } else if (options && a.size() > 1 && a[0] == '-') {
      for (size_t k = 1; k < a.size(); ++k) {
        auto it = kShort.find(a[k]);
        if (it == kShort.end() || (it->second != "help" && !def.flags.count(it->second) &&
                                   !def.values.count(it->second))) {
          return std::string("unknown option -") + a[k];
        }
        if (it->second == "help") {
          cl.help = true;
        } else if (def.flags.count(it->second)) {
          cl.flags.insert(it->second);
        } else if (k + 1 < a.size()) {
          cl.values[it->second] = a.substr(k + 1);
          break;
        } else if (i + 1 < args.size()) {
          cl.values[it->second] = args[++i];
        } else {
          return std::string("option -") + a[k] + " needs a value";
        }
      }
    } else {
      cl.positional.push_back(a);
    }
  }
  return {};
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// An entry number of the command line: digits, 1 or more.  Numbers beyond
// 32 bits count as UINT32_MAX (no packet has that many entries).
bool ParseEntryNumber(std::string_view s, uint32_t& n) {
  if (!AllDigits(s)) return false;
  uint64_t v = 0;
  for (char c : s) {
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > UINT32_MAX) v = UINT32_MAX;
  }
  if (v == 0) return false;
  n = static_cast<uint32_t>(v);
  return true;
}

// The entry numbers behind the packet name; false with the first word that
// is none in `bad`.
bool EntryNumbers(const CommandLine& cl, std::vector<uint32_t>& numbers, std::string& bad) {
  for (size_t i = 1; i < cl.positional.size(); ++i) {
    uint32_t n = 0;
    if (!ParseEntryNumber(cl.positional[i], n)) {
      bad = cl.positional[i];
      return false;
    }
    numbers.push_back(n);
  }
  return true;
}

// A private directory of this run: named after the process, removed with
// the run, also when a signal ends it; one a killed run left is removed
// first.
class PrivateDir {
 public:
  ~PrivateDir() { UnregisterPrivateDir(dir_.Path()); }
  uint16_t Make(const std::string& parent, std::string_view base) {
    RemoveLeftoverPrivateDirs(parent, base);
    uint16_t st = dir_.Make(parent, PrivateDirTag(base));
    if (st == 0) RegisterPrivateDir(dir_.Path());
    return st;
  }
  const std::string& Path() const { return dir_.Path(); }

 private:
  TempDir dir_;
};

// ---- Reporting -----------------------------------------------------------------

class Tool {
 public:
  Tool(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

  int Usage(std::string_view command, const std::string& message) {
    err_ << "kelptool: " << message << "\n";
    if (command.empty()) {
      err_ << "Try 'kelptool --help'.\n";
    } else {
      err_ << "Try 'kelptool " << command << " --help'.\n";
    }
    return kExitUsage;
  }
  void Error(std::string_view subject, std::string_view message) {
    err_ << "kelptool: " << subject << ": " << message << "\n";
  }
  // A packet that could not be opened: a directory under that name is
  // said to be one (the open itself only reports that access was denied).
  void PacketError(const std::string& packet, uint16_t status) {
    if (DirectoryExists(packet)) return Error(packet, kIsDirectoryMessage);
    Error(packet, status);
  }
  void Error(std::string_view subject, uint16_t status) {
    if (status == kStatusPacketInUse) {
      err_ << "kelptool: " << subject << " is in use by another program; nothing changed\n";
      return;
    }
    Error(subject, StatusMessage(status));
  }

  int List(const CommandLine& cl);
  int Info(const CommandLine& cl);
  int Cat(const CommandLine& cl);
  int Extract(const CommandLine& cl);
  int Verify(const CommandLine& cl);
  int Add(const CommandLine& cl);
  int Delete(const CommandLine& cl);

 private:
  bool VerifyOne(const std::string& packet);
  std::ostream& out_;
  std::ostream& err_;
};

// ---- Packets -----------------------------------------------------------------

struct WalkedEntry {
  EntryHeader header;
  int64_t data_offset = 0;
  uint32_t number = 0;

  EntryNode Node() const {
    EntryNode node;
    node.header = header;
    node.data_offset = data_offset;
    node.position = number;
    return node;
  }
};

// Opens an existing packet to read it; answers 0 or the status.
uint16_t OpenExisting(const std::string& name) { return OpenExistingPacket(name); }

// Walks every entry of the open packet from its first one; answers the
// status of the walk (0 when it ended at the end marker).
uint16_t WalkEntries(std::vector<WalkedEntry>& entries) {
  // Room for the entries the trailer counts (never more than the file could
  // hold), so that the list costs the headers and no spare room.
  if (EngineStatus() == 0) {
    PacketTrailer t;
    ReadTrailer(t);
    int64_t size = 0;
    if (EngineStatus() == 0 && FileSize(PacketName(), size) == 0) {
      entries.reserve(static_cast<size_t>(std::min<int64_t>(t.count, size / static_cast<int64_t>(kHeaderFixedSize + 2))));
    }
    SetEngineStatus(0);
  }
  SetWalkPosition(FirstEntryOffset());
  WalkedEntry e;
  while (NextEntryHeader(e.header, e.data_offset)) {
    e.number = static_cast<uint32_t>(entries.size() + 1);
    entries.push_back(e);
  }
  return EngineStatus();
}

// A rewrite starts the packet with its first entry.  Bytes in front of it
// (a program the packet sits behind) would be lost, so they are dropped
// only when the command line says so.
bool LeadingBytesAllowed(Tool& tool, const std::string& packet, const CommandLine& cl) {
  const int64_t leading = FirstEntryOffset();
  if (leading == 0 || cl.Has("drop-leading")) return true;
  tool.Error(packet, std::to_string(leading) +
                         " bytes stand in front of the first entry and a rewrite drops them; nothing changed "
                         "(--drop-leading allows it)");
  return false;
}

// ---- list, info ----------------------------------------------------------------

std::string Hex32(uint32_t v) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%08" PRIX32, v);
  return buf;
}

std::string MethodText(const EntryHeader& h) {
  return std::string(h.method.data(), h.method.size());
}

int Tool::List(const CommandLine& cl) {
  if (cl.positional.size() != 1) return Usage("list", "list takes one packet");
  const std::string& packet = cl.positional[0];
  if (uint16_t st = OpenExisting(packet)) {
    PacketError(packet, st);
    return kExitFailure;
  }
  std::vector<WalkedEntry> entries;
  uint16_t st = WalkEntries(entries);
  ClosePacket();
  const bool json = cl.Has("json"), utf8 = cl.Has("utf8");
  if (json) out_ << "[";
  for (const WalkedEntry& e : entries) {
    const EntryHeader& h = e.header;
    if (json) {
      out_ << (e.number == 1 ? "\n" : ",\n") << "{\"number\":" << e.number
           << ",\"method\":" << JsonString(MethodText(h)) << ",\"packed\":" << h.packed_size
           << ",\"unpacked\":" << h.unpacked_size << ",\"date\":\"" << DosDateText(h.file_date)
           << "\",\"time\":\"" << DosTimeText(h.file_time) << "\",\"crc32\":\"" << Hex32(h.snippet_crc32)
           << "\",\"name\":" << JsonString(h.name.Str()) << ",\"packet\":" << JsonString(h.packet_name.Str())
           << ",\"subject\":" << JsonString(h.subject.Str()) << ",\"author\":" << JsonString(h.author.Str())
           << ",\"keywords\":" << JsonString(h.keywords.Str()) << "}";
    } else {
      out_ << e.number << '\t' << FieldText(MethodText(h), utf8) << '\t' << h.packed_size << '\t'
           << h.unpacked_size << '\t' << DosDateText(h.file_date) << ' ' << DosTimeText(h.file_time) << '\t'
           << Hex32(h.snippet_crc32) << '\t' << FieldText(h.name.Str(), utf8) << '\t'
           << FieldText(h.packet_name.Str(), utf8) << '\t' << FieldText(h.subject.Str(), utf8) << '\t'
           << FieldText(h.author.Str(), utf8) << '\t' << FieldText(h.keywords.Str(), utf8) << '\n';
    }
  }
  if (json) out_ << (entries.empty() ? "]\n" : "\n]\n");
  if (st) {
    Error(packet, "entry " + std::to_string(entries.size() + 1) + ": " + StatusMessage(st));
    return kExitFailure;
  }
  return kExitOk;
}

int Tool::Info(const CommandLine& cl) {
  if (cl.positional.size() != 1) return Usage("info", "info takes one packet");
  const std::string& packet = cl.positional[0];
  if (uint16_t st = OpenExisting(packet)) {
    PacketError(packet, st);
    return kExitFailure;
  }
  int64_t size = 0;
  FileSize(packet, size);
  PacketTrailer trailer;
  ReadTrailer(trailer);
  const bool trailer_ok = EngineStatus() == 0;
  std::vector<WalkedEntry> entries;
  uint16_t st = WalkEntries(entries);
  const int64_t leading = FirstEntryOffset();
  ClosePacket();
  if (cl.Has("json")) {
    out_ << "{\"packet\":" << JsonStringUtf8(packet) << ",\"title\":"
         << (trailer_ok ? JsonString(trailer.title.Str()) : std::string("null")) << ",\"trailer_count\":"
         << (trailer_ok ? std::to_string(trailer.count) : std::string("null")) << ",\"entries\":" << entries.size()
         << ",\"leading_bytes\":" << leading << ",\"file_size\":" << size << "}\n";
  } else {
    const bool utf8 = cl.Has("utf8");
    out_ << "packet: " << FieldText(packet, false) << "\n"
         << "title: " << (trailer_ok ? FieldText(trailer.title.Str(), utf8) : "(no valid trailer)") << "\n"
         << "trailer count: " << (trailer_ok ? std::to_string(trailer.count) : "-") << "\n"
         << "entries: " << entries.size() << "\n"
         << "leading bytes: " << leading << "\n"
         << "file size: " << size << "\n";
  }
  if (st) {
    Error(packet, "entry " + std::to_string(entries.size() + 1) + ": " + StatusMessage(st));
    return kExitFailure;
  }
  return kExitOk;
}

// ---- cat -----------------------------------------------------------------------

int Tool::Cat(const CommandLine& cl) {
  if (cl.positional.size() < 2) return Usage("cat", "cat takes a packet and one or more entry numbers");
  std::vector<uint32_t> numbers;
  if (std::string bad; !EntryNumbers(cl, numbers, bad)) return Usage("cat", "not an entry number: " + bad);
  const std::string& packet = cl.positional[0];
  if (uint16_t st = OpenExisting(packet)) {
    PacketError(packet, st);
    return kExitFailure;
  }
  std::vector<WalkedEntry> entries;
  uint16_t walk = WalkEntries(entries);
  const bool utf8 = cl.Has("utf8");
  int rc = kExitOk;
  for (uint32_t n : numbers) {
    if (n > entries.size()) {
      Error(packet, walk ? "entry " + std::to_string(entries.size() + 1) + ": " + StatusMessage(walk)
                         : "no entry " + std::to_string(n) + " (the packet holds " +
                               std::to_string(entries.size()) + ")");
      rc = kExitFailure;
      break;
    }
    const WalkedEntry& e = entries[n - 1];
    SetMemorySink([&](const uint8_t* buf, size_t len) {
      std::string_view bytes(reinterpret_cast<const char*>(buf), len);
      if (utf8) {
        out_ << Cp437TextToUtf8(bytes);
      } else {
        out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      }
    });
    ExtractEntry(e.Node(), std::string());
    if (uint16_t st = EngineStatus()) {
      out_.flush();
      Error(packet, "entry " + std::to_string(n) + " (" + FieldText(e.header.name.Str(), false) +
                        "): " + StatusMessage(st));
      rc = kExitFailure;
      break;  // nothing more is written behind a damaged text
    }
  }
  ClosePacket();
  return rc;
}

// ---- extract -------------------------------------------------------------------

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
  if (uint16_t st = OpenExisting(packet)) {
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
        ExtractEntry(entries[i].Node(), std::string());
        uint16_t st = written ? written : EngineStatus();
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
    ExtractEntry(entries[i].Node(), scratch);
    if (uint16_t st = EngineStatus()) {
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

// ---- verify --------------------------------------------------------------------

bool Tool::VerifyOne(const std::string& packet) {
  VerifyResult result;
  auto fault = [&](const VerifyFault& f) {
    out_ << packet << ": ";
    if (f.entry != 0) {
      out_ << "entry " << f.entry;
      if (f.offset >= 0) out_ << " at offset " << f.offset;
      if (f.has_name) out_ << " (" << FieldText(f.name, false) << ")";
      out_ << ": ";
    }
    out_ << f.text << "\n";
  };
  if (uint16_t st = VerifyPacket(packet, fault, result)) {
    out_ << packet << ": " << (DirectoryExists(packet) ? std::string(kIsDirectoryMessage) : StatusMessage(st)) << "\n";
    return false;
  }
  if (result.faults != 0) return false;
  out_ << packet << ": OK (" << result.entries << (result.entries == 1 ? " entry" : " entries");
  if (result.unchecked != 0) {
    out_ << "; " << result.unchecked << " without a snippet CRC-32, not checked against one";
  }
  out_ << ")\n";
  return true;
}

int Tool::Verify(const CommandLine& cl) {
  if (cl.positional.empty()) return Usage("verify", "verify takes one or more packets");
  bool all = true;
  for (const std::string& p : cl.positional) all = VerifyOne(p) && all;
  return all ? kExitOk : kExitFailure;
}

// ---- add -----------------------------------------------------------------------

struct AddedFile {
  std::string source;
  std::string name;  // the stored name
  SnippetFields fields;
  uint64_t skip = 0;  // bytes of the header line, left out of the entry
};

// The first line of a snippet file, when it is a header line: its fields
// fill `header` and `skip` is the number of bytes it takes with its line end
// (0 when there is none).  The file is read in blocks up to the end of its
// first line and never held whole; of a first line longer than
// kHeaderLineKept bytes, only that much is kept for the fields (whether it is
// a header line, and where the text starts, still follow from all of it).
constexpr size_t kHeaderLineKept = 1 << 20;

uint16_t ReadHeaderLine(const std::string& source, bool& had_header, SnippetFields& header, uint64_t& skip) {
  DosFile in;
  if (uint16_t st = in.Open(source, OpenMode::Read)) return st;
  std::string line;      // the first line, at most kHeaderLineKept bytes of it
  uint64_t length = 0;   // bytes of the first line, without its "\n"
  bool ended = false;    // a "\n" was found
  bool marked = false;   // "KELP=" stands somewhere in the line
  std::string seam;      // the last bytes of the line so far ("KELP=" across two reads)
  std::vector<char> buf(64 << 10);
  while (!ended) {
    size_t got = 0;
    if (uint16_t st = in.Read(buf.data(), buf.size(), got)) return st;
    if (got == 0) break;
    const void* lf = std::memchr(buf.data(), '\n', got);
    const size_t n = lf ? static_cast<size_t>(static_cast<const char*>(lf) - buf.data()) : got;
    ended = lf != nullptr;
    length += n;
    if (line.size() < kHeaderLineKept) line.append(buf.data(), std::min(n, kHeaderLineKept - line.size()));
    if (!marked) {
      std::string joint = seam;
      joint.append(buf.data(), std::min<size_t>(n, 4));
      marked = joint.find("KELP=") != std::string::npos ||
               std::string_view(buf.data(), n).find("KELP=") != std::string_view::npos;
      seam = n >= 4 ? std::string(buf.data() + n - 4, 4) : joint.substr(joint.size() > 4 ? joint.size() - 4 : 0);
    }
  }
  if (length <= kHeaderLineKept) {
    std::string_view first(line);
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    had_header = ParseHeaderLine(first, header);
  } else {
    had_header = marked;
    if (had_header) SplitHeaderFields(line, header);
  }
  skip = had_header ? length + (ended ? 1 : 0) : 0;
  return 0;
}

int Tool::Add(const CommandLine& cl) {
  if (cl.positional.size() < 2) return Usage("add", "add takes a packet and one or more files");
  const std::string* title = cl.Value("title");
  if (title && title->size() > kMaxTitle) {
    return Usage("add", "the title is longer than " + std::to_string(kMaxTitle) + " characters");
  }
  std::string packet = cl.positional[0];

  // Check every file before anything changes.
  std::vector<AddedFile> files;
  std::unordered_map<std::string, size_t> first_named;  // upper-case name -> its file
  // The packet under any spelling (a link, a second name, a path) is known
  // by device and inode, found once for all files.
  std::vector<std::pair<dev_t, ino_t>> packet_ids;
  for (const std::string& name : {packet, CreatedPacketName(packet)}) {
    struct stat st;
    if (::stat(ResolvePath(name).c_str(), &st) == 0) packet_ids.emplace_back(st.st_dev, st.st_ino);
  }
  auto is_packet = [&](const std::string& path) {
    struct stat st;
    if (packet_ids.empty() || ::stat(ResolvePath(path).c_str(), &st) != 0) return false;
    return std::find(packet_ids.begin(), packet_ids.end(), std::make_pair(st.st_dev, st.st_ino)) != packet_ids.end();
  };
  for (size_t i = 1; i < cl.positional.size(); ++i) {
    AddedFile f;
    f.source = cl.positional[i];
    f.name = NamePart(f.source);
    if (!FileExists(f.source)) {
      if (DirectoryExists(f.source)) {
        Error(f.source, kIsDirectoryMessage);
      } else {
        Error(f.source, kDosFileNotFound);
      }
      return kExitFailure;
    }
    std::string why;
    if (uint16_t st = CheckEntrySize(f.source)) why = StatusMessage(st);
    if (why.empty() && is_packet(f.source)) {
      why = "is the packet itself; a packet cannot hold itself";
    }
    if (!why.empty()) {
    } else if (f.name.empty() || f.name[0] == '.') {
      why = "a name that starts with \".\" cannot be stored";
    } else if (f.name.find_first_of("*?\\") != std::string::npos) {
      why = "a name with \"*\", \"?\" or \"\\\" cannot be stored";
    } else if (f.name.size() > kMaxStoredName) {
      why = StatusMessage(kStatusNameTooLong);
    }
    if (why.empty()) {
      const auto [it, fresh] = first_named.emplace(UpperAscii(f.name), files.size());
      if (!fresh) why = "named like " + files[it->second].source + "; one packet entry each";
    }
    if (!why.empty()) {
      Error(f.source, why);
      return kExitFailure;
    }
    files.push_back(f);
  }

  // Each file is read where it stands, its header line left out on the way;
  // a private directory gives it the name it is stored under (a symbolic
  // link to it).  The user's files stay as they are.
  PrivateDir work;
  if (uint16_t st = work.Make(TempRoot(), "kelptool-")) {
    Error(TempRoot(), st);
    return kExitFailure;
  }
  std::string default_from;
  for (AddedFile& f : files) {
    SnippetFields line;
    bool had_header = false;
    std::string target = ResolvePath(f.source);
    if (target.empty() || target[0] != '/') target = JoinPath(CurrentDir(), target);
    uint16_t st = ReadHeaderLine(f.source, had_header, line, f.skip);
    if (st == 0) st = SymlinkFile(target, JoinPath(work.Path(), f.name));
    if (st) {
      Error(f.source, st);
      return kExitFailure;
    }
    const std::string* from = cl.Value("from");
    const std::string* subject = cl.Value("subject");
    const std::string* keys = cl.Value("keys");
    f.fields.from = from ? TrimBlanks(*from) : had_header ? line.from : std::string();
    if (f.fields.from.empty()) f.fields.from = default_from;
    if (default_from.empty()) default_from = f.fields.from;
    f.fields.subject = subject ? TrimBlanks(*subject) : had_header ? line.subject : std::string();
    if (f.fields.subject.empty()) f.fields.subject = f.name;
    f.fields.keys = DeriveKeywords(keys ? *keys : had_header ? line.keys : std::string());
    if (f.fields.keys.empty()) f.fields.keys = DeriveKeywords(f.fields.subject);
  }

  // Open or create the packet, locked until the change is made.
  bool created = false;
  if (uint16_t st = OpenPacketForChange(packet, true, created)) {
    PacketError(packet, st);
    return kExitFailure;
  }
  if (!created && !LeadingBytesAllowed(*this, packet, cl)) {
    ClosePacket();
    return kExitFailure;
  }
  if (title) SetRewriteTitle(*title);

  auto file_named = [&](const std::string& name) -> const AddedFile* {
    auto it = first_named.find(UpperAscii(name));
    return it == first_named.end() ? nullptr : &files[it->second];
  };
  // The engine reads each file from behind its header line and hands over
  // the snippet CRC-32 of what it stored.
  SetSourceStartHook([&](const std::string& path) -> uint64_t {
    const AddedFile* f = file_named(NamePart(path));
    return f ? f->skip : 0;
  });
  SetHeaderFieldsHook([&](EntryHeader& h) {
    const AddedFile* f = file_named(h.name.Str());
    if (!f) {
      FillEntryFields(h, SnippetFields{}, 0, packet);
    } else {
      FillEntryFields(h, f->fields, h.snippet_crc32, packet);
    }
  });
  EngineOptions() = OptStripPath;
  FileMaskList masks;
  for (const AddedFile& f : files) AddName(JoinPath(work.Path(), f.name), masks);
  // A signal in the middle leaves the packet as it was and nothing beside it.
  RegisterScratchFile(RewriteFileName(packet, ".)2("));
  AddFiles(masks);
  UnregisterScratchFile();
  uint16_t st = EngineStatus();
  SetHeaderFieldsHook(nullptr);
  SetSourceStartHook(nullptr);
  if (st) {
    Error(packet, st);
    if (created) DeleteFile(packet);
    return kExitFailure;
  }
  for (const AddedFile& f : files) out_ << "added " << FieldText(f.name, false) << "\n";
  return kExitOk;
}

// ---- delete --------------------------------------------------------------------

int Tool::Delete(const CommandLine& cl) {
  if (cl.positional.size() < 2) return Usage("delete", "delete takes a packet and one or more entry numbers");
  std::vector<uint32_t> numbers;
  if (std::string bad; !EntryNumbers(cl, numbers, bad)) return Usage("delete", "not an entry number: " + bad);
  std::string packet = cl.positional[0];
  bool created = false;
  if (uint16_t st = OpenPacketForChange(packet, false, created)) {
    PacketError(packet, st);
    return kExitFailure;
  }
  std::vector<WalkedEntry> entries;
  if (uint16_t st = WalkEntries(entries)) {
    ClosePacket();
    Error(packet, "entry " + std::to_string(entries.size() + 1) + ": " + StatusMessage(st));
    return kExitFailure;
  }
  for (uint32_t n : numbers) {
    if (n > entries.size()) {
      ClosePacket();
      Error(packet, "no entry " + std::to_string(n) + " (the packet holds " + std::to_string(entries.size()) +
                        "); nothing deleted");
      return kExitFailure;
    }
  }
  if (!LeadingBytesAllowed(*this, packet, cl)) {
    ClosePacket();
    return kExitFailure;
  }
  RegisterScratchFile(RewriteFileName(packet, ".)2("));
  DeleteEntriesAt(numbers);
  UnregisterScratchFile();
  if (uint16_t st = EngineStatus()) {
    Error(packet, st);
    return kExitFailure;
  }
  std::set<uint32_t> gone(numbers.begin(), numbers.end());
  for (uint32_t n : gone) out_ << "deleted " << n << " " << FieldText(entries[n - 1].header.name.Str(), false) << "\n";
  return kExitOk;
}

}  // namespace

int RunKelpTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  InitEngine();
  // Copies of the user's files that a killed run left behind.
  RemoveLeftoverPrivateDirs(TempRoot(), "kelptool-");
  // A packet another program is changing: wait for it a bounded time (in
  // milliseconds from KELP_LOCK_WAIT, else the engine's), telling the user.
  const std::string wait = EnvironmentValue("KELP_LOCK_WAIT");
  if (AllDigits(wait) && wait.size() <= 9) SetLockWaitLimit(static_cast<uint32_t>(std::stoul(wait)));
  SetWaitForPacketHook([&err](const std::string& packet) {
    err << "kelptool: " << packet << " is in use by another program; waiting up to "
        << (LockWaitLimit() + 999) / 1000 << " s\n";
    err.flush();
  });
  Tool tool(out, err);
  if (args.empty()) {
    err << kOverallHelp;
    return kExitUsage;
  }
  const std::string& first = args[0];
  if (first == "--help" || first == "-h" || first == "help") {
    if (first == "help" && args.size() > 1) {
      if (args[1] == "grep") {
        out << kGrepHelp;
        return kExitOk;
      }
      if (const CommandDef* c = FindCommand(args[1])) {
        out << c->help;
        return kExitOk;
      }
      return tool.Usage("", "unknown command " + args[1]);
    }
    out << kOverallHelp;
    return kExitOk;
  }
  if (first == "grep") return RunGrepCommand(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
  const CommandDef* def = FindCommand(first);
  if (!def) return tool.Usage("", "unknown command " + first);
  CommandLine cl;
  std::string problem = ParseCommandLine(*def, std::vector<std::string>(args.begin() + 1, args.end()), cl);
  if (cl.help) {
    out << def->help;
    return kExitOk;
  }
  if (!problem.empty()) return tool.Usage(def->name, problem);
  int rc = kExitFailure;
  if (def->name == "list") rc = tool.List(cl);
  else if (def->name == "info") rc = tool.Info(cl);
  else if (def->name == "cat") rc = tool.Cat(cl);
  else if (def->name == "extract") rc = tool.Extract(cl);
  else if (def->name == "verify") rc = tool.Verify(cl);
  else if (def->name == "add") rc = tool.Add(cl);
  else if (def->name == "delete") rc = tool.Delete(cl);
  ClosePacket();
  InitEngine();
  return rc;
}

}  // namespace kelp
