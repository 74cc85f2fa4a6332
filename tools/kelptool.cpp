/*
 * Runs one kelptool command from its arguments to its exit status. The engine is reset and its
 * lock waiting set up first; then help requests are answered, grep goes to its own function, and
 * other names are looked up in the command table, parsed against their definition and run through
 * a member pointer on one Tool. The engine's state outlives a call, so a command run from the
 * table is followed by closing the packet and another reset.
 */
#include "tools/kelptool.h"

#include <string_view>

#include "engine/packet.h"
#include "engine/policy.h"
#include "common/cleanup.h"
#include "tools/command.h"
#include "tools/grep_command.h"

namespace kelp {

namespace {

using tool::CommandDef;
using tool::CommandLine;
using tool::Tool;

constexpr std::string_view kOverallHelp =
    "Usage: kelptool COMMAND PACKET [ARGUMENTS...] [OPTIONS]\n"
    "Lists, reads, checks and changes KELP packets without a screen.\n"
    "\n"
    "Commands:\n"
    "  list PACKET [--json] [--utf8]      one line per entry, in packet order\n"
    "  info PACKET [--json] [--utf8]      title, trailer count, entries, leading bytes, size\n"
    "  cat PACKET N... [--utf8]           the text of entry N (counting from 1)\n"
    "  extract PACKET [N|MASK]... [-d DIR] [-f]\n"
    "                                     expand entries into files\n"
    "  verify PACKET...                   check every header and every entry's text\n"
    "  add PACKET FILE... [--title T] [--from A] [--subject S] [--keys K]\n"
    "                                     add files as snippets\n"
    "  delete PACKET N...                 delete the entries with these numbers\n"
    "  grep EXPRESSION [DIR|PACKET]... [--text] [--since DATE] [--json] [--into PACKET]\n"
    "                                     search packets as the reader's grep does\n"
    "\n"
    "'kelptool COMMAND --help' describes one command.\n"
    "Exit status: 0 success, 1 a failure, 2 a wrong command line.\n";

// grep is absent because it parses its own arguments; RunKelpTool handles it by name, both for
// help and for running.
const CommandDef* const kCommands[] = {
    &tool::kListCommand,   &tool::kInfoCommand, &tool::kCatCommand,    &tool::kExtractCommand,
    &tool::kVerifyCommand, &tool::kAddCommand,  &tool::kDeleteCommand,
};

const CommandDef* FindCommand(std::string_view name) {
  for (const CommandDef* c : kCommands) {
    if (c->name == name) return c;
  }
  return nullptr;
}

}  // namespace

int RunKelpTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  InitEngine();
  // Copies of the user's files that a killed run left behind.
  RemoveLeftoverPrivateDirs(TempRoot(), "kelptool-");
  // A packet another program is changing: wait for it a bounded time (in
  // milliseconds from KELP_LOCK_WAIT, else the engine's), telling the user.
  const std::string wait = EnvironmentValue("KELP_LOCK_WAIT");
  // Nine digits at most: 999999999 fits 32 bits and stays within stoul's range, while ten digits
  // could exceed 32 bits.
  if (tool::AllDigits(wait) && wait.size() <= 9) SetLockWaitLimit(static_cast<uint32_t>(std::stoul(wait)));
  SetWaitForPacketHook([&err](const std::string& packet) {
    // Rounds up to whole seconds, so a limit of 1500 ms is shown as 2 s and one of 1 ms as 1 s.
    err << "kelptool: " << packet << " is in use by another program; waiting up to "
        << (LockWaitLimit() + 999) / 1000 << " s\n";
    // Pushes the message out now, so the user sees it during the wait.
    err.flush();
  });
  Tool tool(out, err);
  // Without arguments the help counts as an error message: it goes to err with exit status 2,
  // where --help writes to out and returns 0.
  if (args.empty()) {
    err << kOverallHelp;
    return kExitUsage;
  }
  const std::string& first = args[0];
  if (first == "--help" || first == "-h" || first == "help") {
    if (first == "help" && args.size() > 1) {
      if (args[1] == "grep") {
        out << kGrepHelp;
        return kExitOk;
      }
      if (const CommandDef* c = FindCommand(args[1])) {
        out << c->help;
        return kExitOk;
      }
      return tool.Usage("", "unknown command " + args[1]);
    }
    out << kOverallHelp;
    return kExitOk;
  }
  if (first == "grep") return RunGrepCommand(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
  const CommandDef* def = FindCommand(first);
  if (!def) return tool.Usage("", "unknown command " + first);
  CommandLine cl;
  std::string problem = tool::ParseCommandLine(*def, std::vector<std::string>(args.begin() + 1, args.end()), cl);
  // Tested before the problem, so a help request is answered even when the rest of the command
  // line is wrong.
  if (cl.help) {
    out << def->help;
    return kExitOk;
  }
  if (!problem.empty()) return tool.Usage(def->name, problem);
  const int rc = (tool.*def->run)(cl);
  ClosePacket();
  InitEngine();
  return rc;
}

}  // namespace kelp
