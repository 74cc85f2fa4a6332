// kelptool verify: every header and every entry's text checked.
#include "tools/command.h"

#include "engine/policy.h"
#include "tools/text.h"

namespace kelp::tool {

const CommandDef kVerifyCommand = {"verify", {}, {},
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
    "when any packet has a fault.\n",
    &Tool::Verify};

bool Tool::VerifyOne(const std::string& packet) {
  VerifyResult result;
  // VerifyPacket reports faults through this. Entry 0 marks a fault of the packet as a whole, and
  // a negative offset one without a position; those parts are then left out of the line.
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
  // A nonzero status gets a line of its own here; for a directory that is a plainer message than
  // the engine's status text.
  if (uint16_t st = VerifyPacket(packet, fault, result)) {
    out_ << packet << ": " << (DirectoryExists(packet) ? std::string(kIsDirectoryMessage) : StatusMessage(st)) << "\n";
    return false;
  }
  // The fault lines are out already, so no closing line follows.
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
  // VerifyOne stands to the left of && so that it runs for each packet; the other way round, the
  // first bad packet would keep the rest from being checked.
  for (const std::string& p : cl.positional) all = VerifyOne(p) && all;
  return all ? kExitOk : kExitFailure;
}

}  // namespace kelp::tool
