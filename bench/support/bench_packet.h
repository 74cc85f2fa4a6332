// Packets written straight from headers for the benchmarks, without the
// engine's add path: stored entries one after another, then the end mark and
// the trailer.
//
//   std::ofstream out(path, std::ios::binary | std::ios::trunc);
//   for (...) kelp::bench::WriteStoredEntry(out, header, text.data(), text.size());
//   kelp::bench::WritePacketEnd(out, count, "BENCH");
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>

#include "engine/packet.h"

namespace kelp::bench {

// `h` sealed and written as it stands on disk, followed by `size` bytes of
// `text` as the entry's data.
inline void WriteStoredEntry(std::ostream& out, EntryHeader& h, const void* text, size_t size) {
  h.Seal();
  uint8_t disk[300];
  const size_t n = EncodeHeaderDisk(h, disk);
  out.write(reinterpret_cast<const char*>(disk), static_cast<std::streamsize>(n));
  out.write(static_cast<const char*>(text), static_cast<std::streamsize>(size));
}

// The end of the entries and the trailer of a packet of `entries` entries.
inline void WritePacketEnd(std::ostream& out, size_t entries, const char* title) {
  out.put(0);
  PacketTrailer t;
  t.signature.Set(kTrailerSignature);
  t.title.Set(title);
  t.count = static_cast<uint16_t>(entries);
  uint8_t tr[kTrailerSize];
  EncodeTrailer(t, tr);
  out.write(reinterpret_cast<const char*>(tr), kTrailerSize);
}

}  // namespace kelp::bench
