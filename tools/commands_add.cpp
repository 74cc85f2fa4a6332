// kelptool add: files added as snippets, their header lines read.
#include "tools/command.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "engine/masks.h"
#include "engine/packet.h"
#include "engine/policy.h"
#include "engine/rewrite.h"
#include "engine/snippet.h"
#include "common/cleanup.h"
#include "tools/text.h"

namespace kelp::tool {

const CommandDef kAddCommand = {"add", {"drop-leading"}, {"title", "from", "subject", "keys"},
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
    "than 4294967295 bytes, the packet itself under any name, and what is no\n"
    "regular file (a pipe, a device) are refused.\n"
    "While another program changes the packet, add waits for it (15 s, or\n"
    "KELP_LOCK_WAIT milliseconds) and then fails, nothing changed.\n"
    "  --title T       packet title, at most 65 characters\n"
    "  --from A        author (35 characters kept)\n"
    "  --subject S     subject (40 characters kept)\n"
    "  --keys K        keyword text, turned into the keyword list (70 characters)\n"
    "  --drop-leading  allow the change when bytes stand in front of the first\n"
    "                  entry (a packet behind a program, say): they are dropped\n",
    &Tool::Add};

namespace {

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

}  // namespace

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
    // A pipe waits for a writer and a device may never end: only regular
    // files are read (a link to one is one).
    struct stat kind;
    if (::stat(ResolvePath(f.source).c_str(), &kind) == 0 && !S_ISREG(kind.st_mode)) {
      why = "is not a regular file (a pipe, a device or a socket)";
    }
    if (uint16_t st = why.empty() ? CheckEntrySize(f.source) : 0) why = StatusMessage(st);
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
  const uint16_t st = AddFiles(masks);
  UnregisterScratchFile();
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

}  // namespace kelp::tool
