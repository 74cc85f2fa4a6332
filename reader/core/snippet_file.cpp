/*
 * Reads source files for editing, interprets and builds the KELP= header line, and adds a snippet
 * to a packet. FindHeaderLine locates the line in loaded text, and ApplyHeaderLine turns it into
 * defaults for the packet, sender, subject and keywords. FileSnippet does the storing: it opens
 * and locks the packet, writes the text to a private temporary file and has the engine add that
 * file. The engine calls work on one current packet and on process-wide settings, so their order
 * matters and two filings must not overlap.
 */
#include "reader/core/snippet_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "common/cleanup.h"
#include "common/dates.h"
#include "common/dos.h"
#include "engine/entries.h"
#include "engine/policy.h"
#include "engine/rewrite.h"
#include "engine/snippet.h"

namespace kelp {

namespace {

constexpr char kEndMark = 0x1A;
constexpr size_t kHeaderSearchLines = 10;

}  // namespace

// `text` is empty after every result except Loaded. The size is checked before anything is read:
// with a capacity of 64000, a file of 63997 bytes loads and one of 63998 is TooLarge.
LoadResult LoadSourceFile(const std::string& path, size_t capacity, std::string& text) {
  text.clear();
  std::string dir = DirPart(FromDosPath(path));
  if (!FileExists(path)) {
    if (!dir.empty() && !DirectoryExists(dir)) return LoadResult::InvalidPath;
    if (DirectoryExists(path)) return LoadResult::OpenError;
    return LoadResult::Missing;
  }
  DosFile f;
  if (f.Open(path, OpenMode::Read) != 0) return LoadResult::OpenError;
  int64_t size = 0;
  if (f.Size(size) != 0) return LoadResult::ReadError;
  if (size > static_cast<int64_t>(capacity) - 3) return LoadResult::TooLarge;
  text.resize(static_cast<size_t>(size));
  if (size > 0 && f.ReadExact(text.data(), text.size()) != 0) {
    text.clear();
    return LoadResult::ReadError;
  }
  if (f.Close() != 0) {
    text.clear();
    return LoadResult::CloseError;
  }
  // Removes a single DOS end-of-file mark; it has already counted towards the size limit.
  if (!text.empty() && text.back() == kEndMark) text.pop_back();
  return LoadResult::Loaded;
}

std::string LoadMessage(LoadResult result, const std::string& path) {
  switch (result) {
    case LoadResult::InvalidPath: return path + " is an invalid pathname";
    case LoadResult::OpenError: return path + " cannot be opened";
    case LoadResult::ReadError: return "Error reading " + path;
    case LoadResult::TooLarge: return path + " is too large to edit";
    case LoadResult::CloseError: return "Error closing " + path;
    default: return {};
  }
}

// `line` excludes the line break while `length` includes it, so a caller can cut the whole line
// out. For "{KELP=A}\r\nx" the line has 8 characters and the length is 10. Lone "\r" and lone "\n"
// also end a line.
HeaderLineSpan FindHeaderLine(std::string_view text) {
  HeaderLineSpan span;
  size_t pos = 0;
  for (size_t n = 0; n < kHeaderSearchLines && pos <= text.size(); ++n) {
    size_t end = text.find_first_of("\r\n", pos);
    size_t stop = end == std::string_view::npos ? text.size() : end;
    size_t next = stop;
    if (next < text.size() && text[next] == '\r') ++next;
    if (next < text.size() && text[next] == '\n') ++next;
    std::string_view line = text.substr(pos, stop - pos);
    if (line.find("KELP=") != std::string_view::npos) {
      span.found = true;
      span.start = pos;
      span.length = next - pos;
      span.line = std::string(line);
      return span;
    }
    // Without this, a last line lacking a break would be searched again, as `pos` would no longer
    // advance.
    if (end == std::string_view::npos) break;
    pos = next;
  }
  return span;
}

void ApplyHeaderLine(std::string_view raw, const std::string& packet_dir, const std::string& source_name,
                     HeaderDefaults& d) {
  std::string line;
  for (char c : raw)
    if (c != '{' && c != '}') line += c;
  size_t eq = line.find('=');
  line = eq == std::string::npos ? std::string() : line.substr(eq + 1);
  std::string fields[3];
  std::string rest;
  size_t pos = 0;
  // Only the first three commas separate fields; the rest is keyword text.
  // "{KELP=TIPS.KLP,me,Sorting,a,b}" gives TIPS.KLP, me and Sorting, with "a,b" left over. Missing
  // fields stay empty and take the defaults below.
  for (int i = 0; i < 3; ++i) {
    size_t comma = line.find(',', pos);
    fields[i] = TrimBlanks(line.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    if (comma == std::string::npos) {
      pos = line.size();
      break;
    }
    pos = comma + 1;
  }
  rest = pos < line.size() ? line.substr(pos) : std::string();
  std::string packet = fields[0];
  // A name with a dot or colon loses its directory part, so "C:\KLP\TIPS.KLP" is looked for as
  // TIPS.KLP in `packet_dir`.
  if (packet.find_first_of(".:") != std::string::npos) {
    std::string p = FromDosPath(packet);
    size_t cut = p.find_last_of("/:");
    packet = cut == std::string::npos ? p : p.substr(cut + 1);
  }
  d.packet = packet.empty() ? std::string() : ResolvePath(JoinPath(packet_dir, packet));
  d.from = fields[1].empty() ? std::string("KELP SUPPORT TEAM") : UpperLetters(fields[1]);
  d.subject = fields[2].empty() ? source_name : fields[2];
  d.keys = DeriveKeywords(rest);
  // Must follow the subject's own default, so that keywords can come from the source name when the
  // header gives no subject.
  if (d.keys.empty()) d.keys = DeriveKeywords(d.subject);
}

std::string SnippetHeaderLineText(std::string_view packet_file, std::string_view from, std::string_view subject,
                                  std::string_view keys) {
  return "{KELP=" + std::string(packet_file) + "," + TrimBlanks(from) + "," + TrimBlanks(subject) + "," +
         TrimBlanks(keys) + "}\r\n\r\n";
}

std::string HistoryLineText(std::string_view status, std::string_view packet_file) {
  return "{ " + TrimBlanks(status) + " " + std::string(packet_file) + " on " + MonthDayYearText() + " }\r\n\r\n";
}

uint16_t ReplaceFileContent(const std::string& raw, std::string_view bytes) {
  std::string path = ResolvePath(raw);
  // The copy sits beside the target, so the rename stays within one directory. The name is fixed,
  // so two saves of the same file must not run at once.
  std::string tmp = path + ".kelp-new";
  DosFile f;
  uint16_t st = f.Create(tmp);
  if (st != 0) return st;
  struct stat old;
  bool had = ::stat(path.c_str(), &old) == 0;
  // Permissions are carried over where possible; failing to do so does not stop the save.
  if (had) (void)CopyPermissions(path, f);
  st = f.Write(bytes.data(), bytes.size());
  if (st == 0) st = f.Flush();
  uint16_t cst = f.Close();
  if (st == 0) st = cst;
  if (st == 0) st = RenameFile(tmp, path);
  if (st != 0) (void)DeleteFile(tmp);
  return st;
}

// Twelve characters hold a full 8.3 name such as HANDBOOK.KLP.
bool FitsPacketNameField(const std::string& packet_path) {
  return NamePart(FromDosPath(packet_path)).size() <= 12;
}

// The packet itself need not exist, but a directory given with it must. The forbidden characters
// are looked for in the name part only.
bool UsablePacketName(const std::string& raw) {
  std::string path = FromDosPath(raw);
  std::string name = NamePart(path);
  if (name.empty() || name.find_first_of(";,=+<>|\"[] \\*?") != std::string::npos) return false;
  std::string dir = DirPart(path);
  return dir.empty() || DirectoryExists(dir);
}

std::string PacketTitleOf(const std::string& packet) {
  if (!FileExists(packet)) return {};
  if (OpenExistingPacket(packet) != 0) return {};
  PacketTrailer t;
  const bool valid = ReadTrailer(t) == 0;
  ClosePacket();
  // The trailer was read into a local, so the title is still available after the packet is closed.
  return valid ? t.title.Str() : std::string();
}

// Once OpenPacketForChange succeeds, every way out has to release the lock, and also close the
// packet if it is open. The failed reopen below therefore only unlocks.
FiledSnippet FileSnippet(const SnippetToFile& s) {
  FiledSnippet out;
  out.crc32 = SnippetCrc32(reinterpret_cast<const uint8_t*>(s.bytes.data()), s.bytes.size());
  std::string name = s.packet;
  out.status = OpenPacketForChange(name, true, out.created);
  if (out.status != 0) return out;
  // The new entry's number: the entries the packet really holds, plus one.
  uint32_t entries = 0;
  if (!out.created) {
    EntryList list;
    InitEntryList(list);
    FileMaskList all;
    InitMaskList(all);
    (void)BuildEntryList(list, all);  // a damaged walk counts the entries in front of the damage
    entries = list.count;
    DisposeEntryList(list);
    out.status = OpenExistingPacket(name);  // the rewrite walks from the first entry again
    if (out.status != 0) {
      UnlockPacket();
      return out;
    }
  }
  // A packet holding 41 entries makes this 42 and the file 0042.PAS; a new packet starts with
  // 0001.PAS. Above 9999 the name simply grows longer.
  out.number = entries + 1;
  TempDir dir;
  RemoveLeftoverPrivateDirs(TempRoot(), "kelp-save-");  // what a killed run left
  if ((out.status = dir.Make(TempRoot(), PrivateDirTag("kelp-save-"))) != 0) {
    ClosePacket();
    UnlockPacket();
    return out;
  }
  char file[32];
  std::snprintf(file, sizeof file, "%04u.PAS", out.number);
  std::string tmp = JoinPath(dir.Path(), file);
  {
    DosFile f;
    out.status = f.Create(tmp);
    if (out.status == 0) out.status = f.Write(s.bytes.data(), s.bytes.size());
    // Create may have failed, in which case there is nothing to close. The file must be closed
    // before AddFile reads it, so that all its bytes are written out.
    uint16_t cst = f.IsOpen() ? f.Close() : 0;
    if (out.status == 0) out.status = cst;
  }
  if (out.status != 0) {
    ClosePacket();
    UnlockPacket();
    return out;
  }
  SnippetFields fields{s.from, s.subject, s.keys};
  const uint32_t crc = out.crc32;
  // The hook holds references to `fields`, `crc` and `name`, which are locals. It has to be
  // cleared before this function returns, or a later rewrite would use dead objects.
  SetHeaderFieldsHook([&](EntryHeader& h) { FillEntryFields(h, fields, crc, name); });
  EngineOptions() = OptStripPath;
  SetRewriteTitle(s.title);
  out.status = AddFile(tmp);
  SetHeaderFieldsHook({});
  // Resets the shared options to 0 and not to their earlier value, so callers cannot keep options
  // set across this call.
  EngineOptions() = 0;
  ClosePacket();
  UnlockPacket();
  return out;
}

}  // namespace kelp
