// kelptool delete: entries deleted by number.
#include "tools/command.h"

#include <set>

#include "engine/packet.h"
#include "engine/policy.h"
#include "engine/rewrite.h"
#include "common/cleanup.h"
#include "tools/text.h"

namespace kelp::tool {

const CommandDef kDeleteCommand = {"delete", {"drop-leading"}, {},
    "Usage: kelptool delete PACKET N...\n"
    "Deletes exactly the entries with these numbers (counting from 1; see\n"
    "'kelptool list'), whatever their names.  Nothing changes when a number has no\n"
    "entry.  The trailer's entry count follows.\n"
    "  --drop-leading  allow the change when bytes stand in front of the first\n"
    "                  entry (a packet behind a program, say): they are dropped\n",
    &Tool::Delete};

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
  // Only the entries deleted are kept (to name them); the others are counted.
  const std::set<uint32_t> gone(numbers.begin(), numbers.end());
  std::vector<WalkedEntry> deleted;
  uint32_t count = 0;
  if (uint16_t st = WalkEntries(gone, deleted, count)) {
    ClosePacket();
    Error(packet, "entry " + std::to_string(count + 1) + ": " + StatusMessage(st));
    return kExitFailure;
  }
  for (uint32_t n : numbers) {
    if (n > count) {
      ClosePacket();
      Error(packet, "no entry " + std::to_string(n) + " (the packet holds " + std::to_string(count) +
                        "); nothing deleted");
      return kExitFailure;
    }
  }
  if (!LeadingBytesAllowed(*this, packet, cl)) {
    ClosePacket();
    return kExitFailure;
  }
  RegisterScratchFile(RewriteFileName(packet, ".)2("));
  const uint16_t st = DeleteEntriesAt(numbers);
  UnregisterScratchFile();
  if (st) {
    Error(packet, st);
    return kExitFailure;
  }
  for (const WalkedEntry& e : deleted) out_ << "deleted " << e.number << " " << FieldText(e.header.name.Str(), false) << "\n";
  return kExitOk;
}

}  // namespace kelp::tool
