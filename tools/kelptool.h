// kelptool: the non-interactive packet command for scripts and pipes.
//
//   kelptool list PACKET [--json] [--utf8]
//   kelptool info PACKET [--json] [--utf8]
//   kelptool cat PACKET N... [--utf8]
//   kelptool extract PACKET [N|MASK]... [-d DIR] [-f]
//   kelptool verify PACKET...
//   kelptool add PACKET FILE... [--title T] [--from A] [--subject S] [--keys K]
//   kelptool delete PACKET N...
//
// Every command works through the engine's one open packet; nothing here
// draws on the screen layer.  Output goes to `out`, messages to `err`.
// Exit codes: 0 success, 1 a failure, 2 a wrong command line.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kelp {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Runs one command line (without the program name).  Resets the engine
// first, so calls can follow each other in one process.
int RunKelpTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kelp
