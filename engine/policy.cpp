// What every program decides about packets: opening to read or to change,
// the trailer of a rewrite, the limits of the format, a new entry's fields
// and checking a packet whole.
#include "engine/policy.h"

#include <sys/stat.h>

#include <string>

#include "common/dos.h"
#include "common/program_image.h"
#include "engine/crc.h"
#include "engine/engine_state.h"
#include "engine/entries.h"

namespace kelp {

// Uses its own DosFile, so the packet open in the engine keeps its state. The length must match
// exactly, one end marker byte plus the trailer, before anything is read; the marker must be 0 and
// the signature must contain the maker word. Any failure to size, open or read the file answers
// false.
bool IsEntrylessPacket(const std::string& name) {
  int64_t size = 0;
  if (FileSize(name, size) != 0 || size != static_cast<int64_t>(kTrailerSize) + 1) return false;
  DosFile f;
  uint8_t buf[kTrailerSize + 1];
  if (f.Open(name, OpenMode::Read) != 0 || f.ReadExact(buf, sizeof buf) != 0 || buf[0] != 0) return false;
  PacketTrailer t;
  DecodeTrailer(buf + 1, t);
  return t.signature.Str().find(kTrailerMakerWord) != std::string::npos;
}

uint16_t OpenExistingPacket(const std::string& name) {
  EngineState& e = Engine();
  uint16_t st = OpenPacket(name);
  // Both positions go to 0, where the end marker stands, so a walk ends at once with no entries.
  // Clearing st also skips the program image attempt below.
  if (st == kStatusNotPacket && e.file.IsOpen() && IsEntrylessPacket(name)) {
    e.first_entry = 0;
    e.walk = 0;
    st = e.status = 0;
  }
  if (st == kStatusNotPacket) {
    // A packet behind a program image (an update program): its entries
    // start where the image ends; the image counts as leading bytes.
    ProgramImage image = ReadImageSize(name);
    // Without an image followed by a payload, st stays kStatusNotPacket and the packet is closed
    // below.
    if (image.image_size > 0 && image.HasPayload()) st = OpenPacketAt(name, image.image_size);
  }
  if (st != 0) ClosePacket();
  return st;
}

// Only the name part is split, so a dot in a directory does not count as an extension:
// "docs.old/MAIL" becomes "docs.old/MAIL.LZH".
std::string CreatedPacketName(const std::string& name) {
  std::string base, ext;
  bool dot = false;
  SplitExtension(NamePart(FromDosPath(name)), base, ext, &dot);
  return dot ? name : name + ".LZH";
}

uint16_t OpenPacketForChange(std::string& name, bool create, bool& created) {
  EngineState& e = Engine();
  created = false;
  e.status = 0;
  // Done before locking, so that the lock is taken on the file that will be opened: "MAIL" turns
  // into "MAIL.LZH" when only the latter exists.
  if (create && !FileExists(name) && FileExists(CreatedPacketName(name))) name = CreatedPacketName(name);
  uint16_t st = LockPacket(name);
  // LockPacket answers 0 with nothing locked for a missing packet, so existence is tested again
  // after it, not before.
  if (st == 0 && !FileExists(name) && create) {
    st = CreatePacket(name);
    if (st == 0) {
      name = e.name;
      created = true;
      return 0;
    }
    // Made meanwhile by another program: change that one.
    if (st != kStatusPacketExists) {
      UnlockPacket();
      return st;
    }
    st = LockPacket(name);
  }
  if (st == 0) st = OpenExistingPacket(name);
  if (st != 0) UnlockPacket();
  e.status = st;
  return st;
}

// The flag is kept apart from the text so that an empty title still differs from no title set.
void SetRewriteTitle(std::string_view title) {
  EngineState& e = Engine();
  e.rewrite_title_set = true;
  e.rewrite_title = std::string(title.substr(0, kMaxTitle));
}

uint32_t RewriteEntryCount() { return Engine().rewrite_count; }

uint16_t CheckEntrySize(const std::string& path) {
  int64_t size = 0;
  if (uint16_t st = FileSize(path, size)) return st;
  // The limit itself is allowed: 4294967295 bytes pass, 4294967296 give kStatusTooLarge.
  return size < 0 || static_cast<uint64_t>(size) > kMaxEntrySize ? kStatusTooLarge : 0;
}

// The cut may take the extension: "ARCHIVE12345.LZH" gives "ARCHIVE12345".
std::string PacketNameField(std::string_view packet) {
  return NamePart(FromDosPath(packet)).substr(0, 12);
}

void FillEntryFields(EntryHeader& header, const SnippetFields& fields, uint32_t crc32, std::string_view packet) {
  header.attribute = 0;
  header.author.Set(fields.from);
  header.subject.Set(fields.subject);
  header.keywords.Set(fields.keys);
  // A value of 0 here makes VerifyPacket count the entry as unchecked.
  header.snippet_crc32 = crc32;
  header.packet_name.Set(PacketNameField(packet));
}

namespace {

// The snippet CRC-32 register as SnippetCrc32 starts it.
constexpr uint32_t kSnippetCrcStart = 0xFFFFFFFFu;

}  // namespace

uint16_t VerifyPacket(const std::string& packet, const std::function<void(const VerifyFault&)>& report,
                      VerifyResult& result) {
  result = VerifyResult{};
  if (uint16_t st = OpenExistingPacket(packet)) return st;
  int64_t size = 0;
  FileSize(packet, size);
  auto fault = [&](uint32_t entry, int64_t offset, const std::string* name, const std::string& text) {
    VerifyFault f;
    f.entry = entry;
    f.offset = offset;
    if (name) {
      f.has_name = true;
      f.name = *name;
    }
    f.text = text;
    ++result.faults;
    report(f);
  };
  SetWalkPosition(FirstEntryOffset());
  uint32_t number = 0;
  bool at_end = false;
  int64_t end_marker = 0;
  for (;;) {
    // Taken before the header read moves the walk: it locates the end marker, and shows below
    // whether a bad header was stepped over.
    const int64_t start = WalkPosition();
    EntryHeader h;
    int64_t data = 0;
    const bool ok = NextEntryHeader(h, data);
    uint16_t st = EngineStatus();
    if (!ok && st == 0) {
      at_end = true;
      end_marker = start;
      break;
    }
    // Damaged entries are numbered too, so the total can be compared with the trailer's count.
    ++number;
    const std::string name = h.name.Str();
    if (!ok) {
      // If the walk did not move, going on would read the same header forever.
      if (WalkPosition() == start || st != kStatusBadFormat) {
        fault(number, start, nullptr, StatusMessage(st) + (st == kStatusBadFormat ? " (header)" : ""));
        break;
      }
      // The checksum differs; the sizes still tell where the next entry is.
      fault(number, start, &name, "header checksum differs");
      if (WalkPosition() >= size) break;
      continue;
    }
    // Data ending exactly at the end of the file passes; data at 100 with 50 packed bytes in a
    // 149-byte file does not. No later header could be found, so the walk stops.
    if (data + static_cast<int64_t>(h.packed_size) > size) {
      fault(number, -1, &name, "packed data runs past the end of the file");
      break;
    }
    if (h.MethodChar() == '0' && h.packed_size != h.unpacked_size) {
      fault(number, -1, &name,
            "stored entry with packed size " + std::to_string(h.packed_size) + " and unpacked size " +
                std::to_string(h.unpacked_size));
      continue;
    }
    uint64_t produced = 0;
    uint32_t crc32 = kSnippetCrcStart;
    // The sink refers to this turn's counters, so it is set anew for each entry; the text may
    // arrive in several pieces.
    SetMemorySink([&](const uint8_t* buf, size_t n) {
      produced += n;
      crc32 = Crc32(crc32, buf, n);
    });
    EntryNode node;
    node.header = h;
    node.data_offset = data;
    node.position = number;
    st = ExtractEntry(node, std::string());
    // The checks run from gross to fine and report at most one fault; an entry counts as unchecked
    // only after it expanded to the right length.
    if (st) {
      fault(number, -1, &name, StatusMessage(st));
    } else if (produced != h.unpacked_size) {
      fault(number, -1, &name,
            "expanded to " + std::to_string(produced) + " bytes, the header says " + std::to_string(h.unpacked_size));
    } else if (h.snippet_crc32 == 0) {
      ++result.unchecked;  // a plain archive's entry: no snippet CRC-32 to check
    } else if (crc32 != h.snippet_crc32) {
      fault(number, -1, &name, "the snippet CRC-32 differs from the text");
    }
  }
  result.entries = number;
  // A walk that broke off never found the end marker, so nothing is said about the trailer.
  if (at_end) {
    const int64_t trailer_at = end_marker + 1;
    const auto trailer_size = static_cast<int64_t>(kTrailerSize);
    if (trailer_at + trailer_size > size) {
      fault(0, -1, nullptr, "the trailer is missing or cut short");
    } else {
      // With the marker at 500 and a 129-byte trailer the file should be 630 bytes; at 640 the
      // fault names 10 bytes. The trailer is still checked afterwards.
      if (trailer_at + trailer_size < size) {
        fault(0, -1, nullptr,
              std::to_string(size - trailer_at - trailer_size) + " bytes between the end marker and the trailer");
      }
      PacketTrailer t;
      if (ReadTrailer(t) != 0) {
        fault(0, -1, nullptr, "the trailer has no valid signature");
      } else if (t.count != number) {
        fault(0, -1, nullptr,
              "the trailer counts " + std::to_string(t.count) + " entries, the packet holds " +
                  std::to_string(number));
      }
    }
  }
  ClosePacket();
  // Damaged entries may have left a status behind. A return of 0 means the check ran to its end;
  // result.faults tells whether the packet is sound.
  SetEngineStatus(0);
  return 0;
}

}  // namespace kelp
