// Fuzz target of the whole packet walk: the input is a packet file.  It is
// opened, listed in every sort order, verified, every entry is expanded into
// memory and the packet is rewritten without change.  Nothing may crash or
// read outside the file; an expansion never gives more than the header's
// size, in blocks of at most 4155 bytes; a packet that verifies expands
// every entry whole; a rewrite that succeeds keeps every entry and verifies
// when the input did.
//
//   CXX=clang++ cmake -S . -B build/fuzz -DKELP_FUZZ=ON -DKELP_BENCH=OFF
//   cmake --build build/fuzz --target packet_fuzz
//   build/fuzz/tests/engine/fuzz/packet_fuzz -max_total_time=300 -max_len=20000
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/dos.h"
#include "engine/entries.h"
#include "engine/packet.h"
#include "engine/policy.h"
#include "engine/rewrite.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Walked {
  std::vector<kelp::EntryNode> nodes;
  uint16_t status = 0;
};

Walked Walk() {
  Walked w;
  kelp::SetWalkPosition(kelp::FirstEntryOffset());
  kelp::EntryNode n;
  while (kelp::NextEntryHeader(n.header, n.data_offset)) {
    n.position = static_cast<uint32_t>(w.nodes.size() + 1);
    w.nodes.push_back(n);
  }
  w.status = kelp::EngineStatus();
  return w;
}

std::string Dir() {
  static std::string dir = [] {
    std::string d = kelp::JoinPath(kelp::TempRoot(), "packet-fuzz-" + std::to_string(::getpid()));
    kelp::MakeDir(d);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelp;
  const std::string packet = JoinPath(Dir(), "F.KLP");
  {
    DosFile f;
    Check(f.Create(packet) == 0);
    Check(f.Write(data, size) == 0);
    f.Close();
  }
  InitEngine();
  SetLockWaitLimit(0);

  bool verified = false;
  VerifyResult result;
  auto ignore = [](const VerifyFault&) {};
  if (VerifyPacket(packet, ignore, result) == 0) verified = result.faults == 0;

  if (OpenExistingPacket(packet) == 0) {
    for (int order : {int{kOrderPacket}, int{kOrderAuthor}, int{kOrderSubject}, int{kOrderDate}, 9}) {
      EntryList list;
      InitEntryList(list);
      (void)BuildSortedEntryList(list, FileMaskList{}, order);  // any status: only no crash counts
      DisposeEntryList(list);
    }
    PacketTrailer t;
    (void)ReadTrailer(t);  // any status: only no crash counts
    Walked w = Walk();
    for (const EntryNode& n : w.nodes) {
      uint64_t produced = 0;
      bool small_blocks = true;
      SetMemorySink([&](const uint8_t*, size_t len) {
        produced += len;
        small_blocks = small_blocks && len <= 4155;
      });
      const uint16_t st = ExtractEntry(n, std::string());
      Check(small_blocks);
      Check(produced <= n.header.unpacked_size || n.header.MethodChar() == '0');
      if (verified) Check(st == 0 && produced == n.header.unpacked_size);
    }
    // A rewrite that leaves every entry as it is.
    const size_t before = w.nodes.size();
    const bool walked_whole = w.status == 0;
    if (DeleteEntriesAt({}) == 0) {
      Check(walked_whole);
      Check(RewriteEntryCount() == before);
      VerifyResult again;
      if (verified) Check(VerifyPacket(packet, ignore, again) == 0 && again.faults == 0 && again.entries == before);
    }
  }
  InitEngine();
  DeleteFile(packet);
  return 0;
}
