/*
 * Runs kelptool on the process's arguments and standard streams and passes on its exit status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "common/cleanup.h"
#include "tools/kelptool.h"
#include "common/std_streams.h"

int main(int argc, char** argv) {
  kelp::KeepStandardStreamsOpen();
  std::vector<std::string> args(argv + 1, argv + argc);
  kelp::RemovePrivateDirsOnSignals();
  int rc = kelp::RunKelpTool(args, std::cout, std::cerr);
  std::cout.flush();
  // Output lost by the flush, as on a full disk, turns success into failure; a status of 1 or 2
  // stays.
  if (!std::cout) {
    std::cerr << "kelptool: cannot write to standard output\n";
    if (rc == kelp::kExitOk) rc = kelp::kExitFailure;
  }
  return rc;
}
