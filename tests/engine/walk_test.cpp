// The header walk: checksums taken from the bytes as read, and the large
// read-ahead over packets of many small entries.
#include <gtest/gtest.h>

#include <cstring>

#include "engine_test_util.h"
#include "engine/packet.h"

namespace kelp {
namespace {

class WalkTest : public test::EngineDirTest {};

// A header with every field filled, its size byte set to `header_size` and
// its checksum computed the memory-form way.
EntryHeader Header(size_t name_length, int header_size, unsigned seed) {
  EntryHeader h;
  h.SetMethod('0');
  std::string name;
  for (size_t i = 0; i < name_length; ++i) name += static_cast<char>('A' + (seed + i) % 26);
  h.name.Set(name);
  h.subject.Set("Subject " + std::to_string(seed));
  h.author.Set("Author");
  h.keywords.Set("ONE,TWO");
  h.packet_name.Set("P.KLP");
  h.file_date = static_cast<uint16_t>(0x5A21 + seed);
  h.file_time = static_cast<uint16_t>(0x1234 * seed);
  h.snippet_crc32 = 0xDEADBEEFu ^ seed;
  h.crc16 = static_cast<uint16_t>(0xA5C3u * (seed + 1));
  h.header_size = static_cast<uint8_t>(header_size);
  h.checksum = h.ComputeChecksum();
  return h;
}

TEST_F(WalkTest, ChecksumsOfEveryNameLengthAndSizeByte) {
  struct Made {
    EntryHeader h;
    size_t at;
  };
  std::vector<Made> made;
  test::Bytes packet;
  unsigned seed = 0;
  for (size_t n = 0; n <= kMaxStoredName; n += 17) {
    // The size byte as written, shorter than the record, longer, tiny.
    for (int size : {static_cast<int>(kHeaderFixedSize + n), static_cast<int>(kHeaderFixedSize + n) - 5,
                     static_cast<int>(kHeaderFixedSize + n) + 9, 1, 255}) {
      Made m{Header(n, size, ++seed), packet.size()};
      const std::string text = "text " + std::to_string(seed);
      m.h.packed_size = m.h.unpacked_size = static_cast<uint32_t>(text.size());
      m.h.checksum = m.h.ComputeChecksum();
      uint8_t disk[300];
      const size_t len = EncodeHeaderDisk(m.h, disk);
      packet.insert(packet.end(), disk, disk + len);
      packet.insert(packet.end(), text.begin(), text.end());
      made.push_back(m);
    }
  }
  packet.push_back(0);
  test::WriteBytes("W.KLP", packet);

  ASSERT_EQ(OpenPacket("W.KLP"), 0);
  EntryHeader h;
  int64_t data = 0;
  for (const Made& m : made) {
    ASSERT_TRUE(NextEntryHeader(h, data)) << "entry at " << m.at << " status " << EngineStatus();
    EXPECT_EQ(h.name.Str(), m.h.name.Str());
    EXPECT_EQ(h.checksum, m.h.checksum);
  }
  EXPECT_FALSE(NextEntryHeader(h, data));
  EXPECT_EQ(EngineStatus(), 0);
  ClosePacket();

  // One byte changed anywhere that counts is found: in the fixed part, in
  // the name, in the CRC-16.
  for (const Made& m : made) {
    const size_t n = m.h.name.Size();
    for (size_t off : {size_t{30}, kHeaderFixedSize + n / 2, kHeaderFixedSize + n + 1}) {
      if (off >= std::min<size_t>(m.h.header_size, kHeaderFixedSize + n) && off < kHeaderFixedSize + n) continue;
      if (off == kHeaderFixedSize + n / 2 && n == 0) continue;
      test::Bytes bad = packet;
      bad[m.at + off] ^= 0x40;
      test::WriteBytes("B.KLP", bad);
      ASSERT_EQ(OpenPacket("B.KLP"), 0);
      SetWalkPosition(static_cast<int64_t>(m.at));
      EXPECT_FALSE(NextEntryHeader(h, data)) << "entry at " << m.at << " byte " << off;
      EXPECT_EQ(EngineStatus(), kStatusBadFormat);
      ClosePacket();
    }
  }
}

// Thousands of small entries and a few large ones in one packet: the walk
// finds them all, whatever the read-ahead.
TEST_F(WalkTest, ManySmallEntriesAroundLargeOnes) {
  test::Bytes packet;
  std::vector<uint32_t> sizes;
  for (unsigned i = 0; i < 5000; ++i) sizes.push_back(i % 1000 == 999 ? 3000000 + i : 100 + i % 300);
  for (unsigned i = 0; i < sizes.size(); ++i) {
    EntryHeader h = Header(8 + i % 20, 0, i);
    h.packed_size = h.unpacked_size = sizes[i];
    h.Seal();
    uint8_t disk[300];
    const size_t len = EncodeHeaderDisk(h, disk);
    packet.insert(packet.end(), disk, disk + len);
    packet.resize(packet.size() + sizes[i], static_cast<uint8_t>('-'));  // data that looks like a method
  }
  packet.push_back(0);
  test::WriteBytes("M.KLP", packet);
  ASSERT_EQ(OpenPacket("M.KLP"), 0);
  EntryHeader h;
  int64_t data = 0;
  size_t count = 0;
  while (NextEntryHeader(h, data)) {
    ASSERT_LT(count, sizes.size());
    EXPECT_EQ(h.packed_size, sizes[count]);
    ++count;
  }
  EXPECT_EQ(EngineStatus(), 0);
  EXPECT_EQ(count, sizes.size());
  ClosePacket();
}

}  // namespace
}  // namespace kelp
