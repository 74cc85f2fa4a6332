// The reader's entry point.  Until its screens land, it lists what the demo
// library holds and says what is coming.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/dos.h"

int main() {
  std::string dir = kelp::EnvironmentValue("KELP");
  std::printf("KELP reader\n\n");
  std::printf("The full-screen reader is being built; its screens arrive with the next issues.\n");
  if (!dir.empty()) {
    std::printf("Packet directory: %s\n", dir.c_str());
    kelp::SearchRec rec;
    uint16_t st = kelp::FindFirst(dir + "/*.KLP", kelp::kAttrArchive | kelp::kAttrReadOnly, rec);
    while (st == 0) {
      std::printf("  %-20s %10lld bytes\n", rec.name.c_str(), static_cast<long long>(rec.size));
      st = kelp::FindNext(rec);
    }
  }
  return EXIT_SUCCESS;
}
