// kelptool delete: entries deleted by number.
#include "tools/command.h"

#include <algorithm>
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
  if (!LeadingBytesAllowed(*this, packet, cl)) {
    ClosePacket();
    return kExitFailure;
  }
  // The rewrite's own walk finds the entries; a number without one, or a
  // damaged entry before it, leaves the packet as it was.
  std::vector<std::string> names;
  SetShowEntryHook([&](char, const std::string& name) { names.push_back(name); });
  RegisterScratchFile(RewriteFileName(packet, ".)2("));
  const uint16_t st = DeleteEntriesAt(numbers, true);
  UnregisterScratchFile();
  SetShowEntryHook(nullptr);
  if (st) {
    // Said as precisely as a walk of the unchanged packet can: the damaged
    // entry, or the number the packet does not reach.
    std::vector<WalkedEntry> none;
    uint32_t count = 0;
    const uint16_t walk = OpenExistingPacket(packet) == 0 ? WalkEntries({}, none, count) : 0;
    ClosePacket();
    const auto beyond = std::find_if(numbers.begin(), numbers.end(), [&](uint32_t n) { return n > count; });
    if (walk) {
      Error(packet, "entry " + std::to_string(count + 1) + ": " + StatusMessage(walk));
    } else if (st == kStatusNoSuchEntry && beyond != numbers.end()) {
      Error(packet, "no entry " + std::to_string(*beyond) + " (the packet holds " + std::to_string(count) +
                        "); nothing deleted");
    } else {
      Error(packet, st);
    }
    return kExitFailure;
  }
  const std::set<uint32_t> gone(numbers.begin(), numbers.end());
  auto name = names.begin();
  for (uint32_t n : gone) out_ << "deleted " << n << " " << FieldText(name == names.end() ? "" : *name++, false) << "\n";
  return kExitOk;
}

}  // namespace kelp::tool
