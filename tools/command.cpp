/*
 * Turns the words after a command's name into options and positional arguments, and walks the
 * entries of the open packet. A command first fills a CommandLine, then reads entry numbers from
 * the positionals behind the packet name, and only then opens the packet and walks it. Both walks
 * move the engine's single walk position and read its status afterwards, so they need an open
 * packet and cannot be interleaved.
 */
#include "tools/command.h"

#include <algorithm>

#include "engine/packet.h"

namespace kelp::tool {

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
      // "--help=x" is not taken as help, nor "--force=x" as the flag: a name with "=" must be
      // among the command's value options.
      if (name == "help" && eq == std::string::npos) {
        cl.help = true;
      } else if (def.flags.count(name) && eq == std::string::npos) {
        cl.flags.insert(name);
      } else if (def.values.count(name)) {
        if (eq != std::string::npos) {
          cl.values[name] = a.substr(eq + 1);
        } else if (i + 1 < args.size()) {
          // The next word is taken whatever it looks like, so "--dir --force" sets dir to
          // "--force" and no flag.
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
          // The rest of the word is the value, which ends the group: "-fdout" sets force, then dir
          // to "out".
          cl.values[it->second] = a.substr(k + 1);
          break;
        } else if (i + 1 < args.size()) {
          cl.values[it->second] = args[++i];
        } else {
          return std::string("option -") + a[k] + " needs a value";
        }
      }
    } else {
      // A lone "-" lands here too, as does every word behind "--".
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

bool ParseEntryNumber(std::string_view s, uint32_t& n) {
  if (!AllDigits(s)) return false;
  uint64_t v = 0;
  for (char c : s) {
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Clamping at each digit keeps the next multiplication within 64 bits, however long the
    // number: "4294967296" gives 4294967295.
    if (v > UINT32_MAX) v = UINT32_MAX;
  }
  if (v == 0) return false;
  n = static_cast<uint32_t>(v);
  return true;
}

bool EntryNumbers(const CommandLine& cl, std::vector<uint32_t>& numbers, std::string& bad) {
  // Position 0 is the packet name. Numbers read before a bad word stay in the list.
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

uint16_t WalkEntries(std::vector<WalkedEntry>& entries) {
  // Room for the entries the trailer counts (never more than the file could
  // hold), so that the list costs the headers and no spare room.
  PacketTrailer t;
  int64_t size = 0;
  if (ReadTrailer(t) == 0 && FileSize(PacketName(), size) == 0) {
    entries.reserve(static_cast<size_t>(std::min<int64_t>(t.count, size / static_cast<int64_t>(kHeaderFixedSize + 2))));
  }
  SetWalkPosition(FirstEntryOffset());
  WalkedEntry e;
  while (NextEntryHeader(e.header, e.data_offset)) {
    // Numbers start at 1 in walk order, so entry n is found at index n - 1.
    e.number = static_cast<uint32_t>(entries.size() + 1);
    entries.push_back(e);
  }
  // The loop also stops at a damaged header; only this status tells that from the end marker. The
  // entries before it stay in the list.
  return EngineStatus();
}

uint16_t WalkEntries(const std::set<uint32_t>& wanted, std::vector<WalkedEntry>& kept, uint32_t& count) {
  count = 0;
  SetWalkPosition(FirstEntryOffset());
  WalkedEntry e;
  while (NextEntryHeader(e.header, e.data_offset)) {
    e.number = ++count;
    // A wanted number past the end is not reported here; the caller has to compare it with the
    // count.
    if (wanted.count(e.number)) kept.push_back(e);
  }
  return EngineStatus();
}

bool LeadingBytesAllowed(Tool& tool, const std::string& packet, const CommandLine& cl) {
  const int64_t leading = FirstEntryOffset();
  if (leading == 0 || cl.Has("drop-leading")) return true;
  tool.Error(packet, std::to_string(leading) +
                         " bytes stand in front of the first entry and a rewrite drops them; nothing changed "
                         "(--drop-leading allows it)");
  return false;
}

}  // namespace kelp::tool
