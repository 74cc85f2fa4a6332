// kelptool list and info: the entries and the facts of a packet.
#include "tools/command.h"

#include <cinttypes>
#include <cstdio>

#include "engine/packet.h"
#include "engine/policy.h"
#include "tools/text.h"

namespace kelp::tool {

// RunKelpTool finds this definition through kCommands, parses the arguments against it and calls
// the member pointer at its end. The flags named here are the ones List looks up with cl.Has.
const CommandDef kListCommand = {"list", {"json", "utf8"}, {},
    "Usage: kelptool list PACKET [--json] [--utf8]\n"
    "Writes one line per entry, in packet order, its fields separated by tabs:\n"
    "  number, method, packed size, unpacked size, date and time, snippet CRC-32,\n"
    "  stored name, packet-name field, subject, author, keywords.\n"
    "Control characters in a field are shown as \"?\".\n"
    "  --json   a JSON array of one object per entry (text always in UTF-8)\n"
    "  --utf8   show code page 437 text as UTF-8\n",
    &Tool::List};

const CommandDef kInfoCommand = {"info", {"json", "utf8"}, {},
    "Usage: kelptool info PACKET [--json] [--utf8]\n"
    "Writes the packet's title, the entry count its trailer keeps, the entries\n"
    "walked, the bytes in front of the first entry and the file size.\n"
    "  --json   one JSON object (text always in UTF-8)\n"
    "  --utf8   show code page 437 text as UTF-8\n",
    &Tool::Info};

namespace {

// Pads to eight upper-case digits, so 0x1A2B gives "00001A2B"; with the closing zero that takes 9
// of the 12 bytes.
std::string Hex32(uint32_t v) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%08" PRIX32, v);
  return buf;
}

// The method is a fixed-size field, copied by its length, so it needs no closing zero.
std::string MethodText(const EntryHeader& h) {
  return std::string(h.method.data(), h.method.size());
}

}  // namespace

// Prints what the walk stored even when it broke off early: the status is held in st until the
// output is complete, so the JSON array is closed before the error goes out and the exit status
// turns to failure.
int Tool::List(const CommandLine& cl) {
  if (cl.positional.size() != 1) return Usage("list", "list takes one packet");
  const std::string& packet = cl.positional[0];
  if (uint16_t st = OpenExistingPacket(packet)) {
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
      // The number chooses the separator: entry 1 follows the opening bracket directly, later ones
      // put a comma after the one before. This relies on the walk counting from 1.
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
  // No entries gives "[]" on one line; otherwise the closing bracket gets its own line.
  if (json) out_ << (entries.empty() ? "]\n" : "\n]\n");
  if (st) {
    // The entries before the fault are in the list, so with three of them stored the message names
    // entry 4.
    Error(packet, "entry " + std::to_string(entries.size() + 1) + ": " + StatusMessage(st));
    return kExitFailure;
  }
  return kExitOk;
}

int Tool::Info(const CommandLine& cl) {
  if (cl.positional.size() != 1) return Usage("info", "info takes one packet");
  const std::string& packet = cl.positional[0];
  if (uint16_t st = OpenExistingPacket(packet)) {
    PacketError(packet, st);
    return kExitFailure;
  }
  int64_t size = 0;
  FileSize(packet, size);
  PacketTrailer trailer;
  // A bad trailer does not fail the command: its title and count are shown as missing, and once
  // the packet is open the exit status depends on the walk alone.
  const bool trailer_ok = ReadTrailer(trailer) == 0;
  std::vector<WalkedEntry> entries;
  uint16_t st = WalkEntries(entries);
  const int64_t leading = FirstEntryOffset();
  ClosePacket();
  if (cl.Has("json")) {
    // The path comes from the command line and is taken as UTF-8, while the title is code page 437
    // text; with the wrong one of the two JSON functions, bytes of 128 and more would be garbled.
    out_ << "{\"packet\":" << JsonStringUtf8(packet) << ",\"title\":"
         << (trailer_ok ? JsonString(trailer.title.Str()) : std::string("null")) << ",\"trailer_count\":"
         << (trailer_ok ? std::to_string(trailer.count) : std::string("null")) << ",\"entries\":" << entries.size()
         << ",\"leading_bytes\":" << leading << ",\"file_size\":" << size << "}\n";
  } else {
    const bool utf8 = cl.Has("utf8");
    // The path gets false whatever the flag says, since decoding a UTF-8 name through the code
    // page table would garble it.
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

}  // namespace kelp::tool
