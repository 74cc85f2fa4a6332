// kelp: the console archiver.  Adds files to a packet as snippets, freshens
// and deletes entries, and sets the packet's title.
#include <string>
#include <vector>

#include "archiver/console.h"
#include "archiver/run.h"
#include "common/std_streams.h"

int main(int argc, char** argv) {
  kelp::KeepStandardStreamsOpen();
  std::vector<std::string> args(argv + 1, argv + argc);
  kelp::Console console;
  kelp::ArchiverRun run(console);
  return run.Run(args);
}
