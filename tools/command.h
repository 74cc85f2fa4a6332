// What the commands of kelptool share: the command line, the reporting of
// errors, the walk over a packet's entries and the private directories of a
// run.  Each command lives in a file of its own (tools/commands_*.cpp) with
// its options and its help text; tools/kelptool.cpp finds and runs it.
#pragma once

#include <signal.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/dos.h"
#include "engine/entries.h"
#include "engine/packet.h"
#include "common/cleanup.h"
#include "tools/kelptool.h"

namespace kelp::tool {

inline constexpr const char* kIsDirectoryMessage = "is a directory";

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

class Tool;

// One command: its name, its options, its help text and its code.
struct CommandDef {
  std::string_view name;
  std::set<std::string, std::less<>> flags;   // long options without a value
  std::set<std::string, std::less<>> values;  // long options with a value
  std::string_view help;
  int (Tool::*run)(const CommandLine& cl);
};

extern const CommandDef kListCommand;
extern const CommandDef kInfoCommand;
extern const CommandDef kCatCommand;
extern const CommandDef kExtractCommand;
extern const CommandDef kVerifyCommand;
extern const CommandDef kAddCommand;
extern const CommandDef kDeleteCommand;

// Options may stand anywhere among the arguments; "--" ends them.  Answers
// an error text, empty when the line is well formed.
std::string ParseCommandLine(const CommandDef& def, const std::vector<std::string>& args, CommandLine& cl);

bool AllDigits(std::string_view s);

// An entry number of the command line: digits, 1 or more.  Numbers beyond
// 32 bits count as UINT32_MAX (no packet has that many entries).
bool ParseEntryNumber(std::string_view s, uint32_t& n);

// The entry numbers behind the packet name; false with the first word that
// is none in `bad`.
bool EntryNumbers(const CommandLine& cl, std::vector<uint32_t>& numbers, std::string& bad);

// A private directory of this run: named after the process, removed with
// the run, also when a signal ends it; one a killed run left is removed
// first.
class PrivateDir {
 public:
  ~PrivateDir() { UnregisterPrivateDir(dir_.Path()); }
  uint16_t Make(const std::string& parent, std::string_view base) {
    RemoveLeftoverPrivateDirs(parent, base);
    // A signal between the making and the registration would leave the
    // directory behind: it waits until the signal handler knows it.
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, sig);
    pthread_sigmask(SIG_BLOCK, &ending, &before);
    uint16_t st = dir_.Make(parent, PrivateDirTag(base));
    if (st == 0) RegisterPrivateDir(dir_.Path());
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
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

// Walks every entry of the open packet from its first one; answers the
// status of the walk (0 when it ended at the end marker).
uint16_t WalkEntries(std::vector<WalkedEntry>& entries);
// The same walk counting every entry and keeping only those whose numbers
// are in `wanted` (a change to a few entries of a large packet).
uint16_t WalkEntries(const std::set<uint32_t>& wanted, std::vector<WalkedEntry>& kept, uint32_t& count);

// A rewrite starts the packet with its first entry.  Bytes in front of it
// (a program the packet sits behind) would be lost, so they are dropped
// only when the command line says so.
bool LeadingBytesAllowed(Tool& tool, const std::string& packet, const CommandLine& cl);

}  // namespace kelp::tool
