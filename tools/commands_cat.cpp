// kelptool cat: entries' texts to standard output.
#include "tools/command.h"

#include "common/cp437.h"
#include "engine/packet.h"
#include "engine/policy.h"
#include "tools/text.h"

namespace kelp::tool {

const CommandDef kCatCommand = {"cat", {"utf8"}, {},
    "Usage: kelptool cat PACKET N... [--utf8]\n"
    "Writes the expanded text of entry N (counting from 1) to standard output, the\n"
    "bytes as stored; several numbers give their texts one after the other.  A text\n"
    "whose CRC-16 differs is written all the same and reported (exit status 1); a\n"
    "damaged entry is reported as soon as it is found.  Nothing is written behind\n"
    "the first entry that fails.\n"
    "  --utf8   show code page 437 text as UTF-8\n",
    &Tool::Cat};

int Tool::Cat(const CommandLine& cl) {
  if (cl.positional.size() < 2) return Usage("cat", "cat takes a packet and one or more entry numbers");
  std::vector<uint32_t> numbers;
  // The numbers are checked before the packet is opened, so this return has nothing to close.
  if (std::string bad; !EntryNumbers(cl, numbers, bad)) return Usage("cat", "not an entry number: " + bad);
  const std::string& packet = cl.positional[0];
  if (uint16_t st = OpenExistingPacket(packet)) {
    PacketError(packet, st);
    return kExitFailure;
  }
  std::vector<WalkedEntry> entries;
  // A failed walk is not reported yet: entries in front of the damage can still be written, and it
  // matters only if a number reaches past them.
  uint16_t walk = WalkEntries(entries);
  const bool utf8 = cl.Has("utf8");
  int rc = kExitOk;
  // The order given is kept and repeats count: "2 1 2" writes three texts.
  for (uint32_t n : numbers) {
    if (n > entries.size()) {
      // With three readable entries and a damaged fourth, asking for 5 reports entry 4 with the
      // walk's status; after a complete walk, it says that there is no entry 5.
      Error(packet, walk ? "entry " + std::to_string(entries.size() + 1) + ": " + StatusMessage(walk)
                         : "no entry " + std::to_string(n) + " (the packet holds " +
                               std::to_string(entries.size()) + ")");
      rc = kExitFailure;
      break;
    }
    const WalkedEntry& e = entries[n - 1];
    // The text goes out block by block as it is expanded. Code page 437 has one byte per
    // character, so a block can end anywhere without splitting one.
    SetMemorySink([&](const uint8_t* buf, size_t len) {
      std::string_view bytes(reinterpret_cast<const char*>(buf), len);
      if (utf8) {
        out_ << Cp437TextToUtf8(bytes);
      } else {
        out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      }
    });
    // By the time a failure is known, earlier blocks are already in the output. Flushing puts them
    // ahead of the error message.
    if (uint16_t st = ExtractEntry(e.Node(), std::string())) {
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

}  // namespace kelp::tool
