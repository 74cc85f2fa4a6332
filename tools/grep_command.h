// kelptool grep: the reader's search over packets for scripts.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kelp {

extern const char* const kGrepHelp;

// args: everything after "grep".  Exit 0 with hits, 1 without (or on a
// failure), 2 for a wrong command line.
int RunGrepCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kelp
