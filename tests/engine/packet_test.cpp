// The packet format: records, status texts, recognition, walk and trailer.
#include <cstring>

#include "engine/entries.h"
#include "engine/masks.h"
#include "engine/packet.h"
#include "engine/rewrite.h"
#include "engine_test_util.h"

namespace kelp {
namespace {

using test::Bytes;
using test::EngineDirTest;
using test::HandPacket;

// The first entry of a real packet, byte for byte where its values are
// known; the subject's leftover bytes are unknown, one of them is chosen so
// that the checksum comes out as the real header's 0xF7.
Bytes WorkedExampleHeader() {
  Bytes h = {0xC3, 0xF7, 0x2D, 0x6B, 0x70, 0x31, 0x2D, 0x0C, 0x14, 0x00, 0x00, 0x22, 0x5E,
             0x00, 0x00, 0x86, 0x4C, 0x1E, 0x21, 0x00, 0x00, 0x0E, 0x51, 0x39, 0xC0};
  h.resize(197, 0);
  auto put = [&](size_t at, const std::string& s) {
    h[at] = static_cast<uint8_t>(s.size());
    std::memcpy(&h[at + 1], s.data(), s.size());
  };
  put(25, "TEXTFILE.KLP");
  put(38, "Converts Text to Unit Source");
  put(79, "ROSALIND T HAWKWOOD");
  put(115, "CONVERTS,TEXT,UNIT,SOURCE");
  put(186, "0077.PAS");
  h[195] = 0x80;
  h[196] = 0xAF;
  unsigned sum = 0;
  for (size_t i = 2; i <= 196; ++i) sum += h[i];
  h[38 + 1 + 28] = static_cast<uint8_t>(0xF7 - sum);  // a leftover byte behind the subject
  return h;
}

TEST(PacketRecordsTest, WorkedExampleDecodes) {
  const Bytes disk = WorkedExampleHeader();
  EntryHeader h;
  DecodeHeaderFixed(disk.data(), h);
  std::memcpy(h.name.chars.data(), &disk[187], 8);
  h.crc16 = static_cast<uint16_t>(disk[195] | (disk[196] << 8));
  EXPECT_EQ(h.header_size, 195);
  EXPECT_EQ(h.checksum, 0xF7);
  EXPECT_EQ(h.MethodChar(), '1');
  EXPECT_EQ(std::string(h.method.begin(), h.method.end()), "-kp1-");
  EXPECT_EQ(h.packed_size, 5132u);
  EXPECT_EQ(h.unpacked_size, 24098u);
  EXPECT_EQ(h.file_time, 0x4C86);  // 09:36:12
  EXPECT_EQ(h.file_time >> 11, 9);
  EXPECT_EQ((h.file_time >> 5) & 63, 36);
  EXPECT_EQ((h.file_time & 31) * 2, 12);
  EXPECT_EQ(h.file_date, 0x211E);  // 1996-08-30
  EXPECT_EQ((h.file_date >> 9) + 1980, 1996);
  EXPECT_EQ((h.file_date >> 5) & 15, 8);
  EXPECT_EQ(h.file_date & 31, 30);
  EXPECT_EQ(h.attribute, 0);
  EXPECT_EQ(h.snippet_crc32, 0xC039510Eu);
  EXPECT_EQ(h.packet_name.Str(), "TEXTFILE.KLP");
  EXPECT_EQ(h.subject.Str(), "Converts Text to Unit Source");
  EXPECT_EQ(h.author.Str().size(), 19u);
  EXPECT_EQ(h.keywords.Str(), "CONVERTS,TEXT,UNIT,SOURCE");
  EXPECT_EQ(h.StoredName(), "0077.PAS");
  EXPECT_EQ(h.crc16, 0xAF80);
  EXPECT_EQ(h.DiskSize(), 197u);
  EXPECT_EQ(h.ComputeChecksum(), 0xF7);

  // Back to the disk form byte for byte, leftover bytes included; the memory
  // form keeps the CRC-16 in bytes 266 and 267.
  uint8_t out[300];
  ASSERT_EQ(EncodeHeaderDisk(h, out), 197u);
  EXPECT_EQ(Bytes(out, out + 197), disk);
  uint8_t mem[kHeaderMemorySize];
  EncodeHeaderMemory(h, mem);
  EXPECT_EQ(mem[266], 0x80);
  EXPECT_EQ(mem[267], 0xAF);
  EntryHeader back;
  DecodeHeaderMemory(mem, back);
  EXPECT_EQ(back.StoredName(), "0077.PAS");
  EXPECT_EQ(back.ComputeChecksum(), 0xF7);
}

TEST(PacketRecordsTest, StatusMessages) {
  const struct {
    uint16_t code;
    const char* text;
  } cases[] = {
      {0, "Ok"},
      {2, "File not found"},
      {101, "Disk is full"},
      {162, "General failure"},
      {19962, "Bad CRC, file is probably corrupted"},
      {19963, "Unable to create output file"},
      {9964, "Bad archive file format"},
      {9965, "Not an LZH file"},
      {19906, "No files in KELP file"},
      {19960, "Unknown compression method"},
      {9902, "Cancel requested"},
      {9966, "Not a ZIP file"},
      {kStatusNameTooLong, "Entry name too long (at most 68 characters)"},
      {2926, "Unknown error code 2926"},
      {7, "Unknown error code 0007"},
      {9967, "Unknown error code 9967"},
      {12345, "Unknown error code 12345"},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusMessage(c.code), c.text) << c.code;
}

TEST(PacketRecordsTest, ShortStringsIgnoreAndKeepLeftoverBytes) {
  ShortString<5> s;
  s.chars = {'a', 'b', 'c', 'd', 'e'};
  s.length = 2;
  EXPECT_EQ(s.Str(), "ab");
  s.length = 200;  // damaged length: never reads beyond the capacity
  EXPECT_EQ(s.Str(), "abcde");
  EXPECT_FALSE(s.Set("toolong"));
  EXPECT_EQ(s.Str(), "toolo");
  EXPECT_TRUE(s.Set("x"));
  EXPECT_EQ(s.chars[1], 'o');  // the bytes behind stay as they were
}

class PacketFileTest : public EngineDirTest {};

TEST_F(PacketFileTest, RecognitionScan) {
  // No entries: not recognised, but the file stays open for the trailer.
  test::WriteBytes("EMPTY.KLP", HandPacket({}));
  EXPECT_EQ(OpenPacket("EMPTY.KLP"), kStatusNotPacket);
  EXPECT_TRUE(PacketIsOpen());
  PacketTrailer t;
  EXPECT_EQ(ReadTrailer(t), 0);
  EXPECT_EQ(t.title.Str(), "TITLE");
  ClosePacket();

  // Behind 100 bytes of other data.
  Bytes lead(100, 'x');
  Bytes p = HandPacket({"A.PAS", "B.PAS"});
  lead.insert(lead.end(), p.begin(), p.end());
  test::WriteBytes("LEAD.KLP", lead);
  EXPECT_EQ(OpenPacket("LEAD.KLP"), 0);
  EXPECT_EQ(FirstEntryOffset(), 100);
  EXPECT_EQ(FindEndOfEntries(), static_cast<int64_t>(100 + p.size() - kTrailerSize));
  EXPECT_EQ(WalkCount(), 2);
  ClosePacket();

  // The first entry must begin within the first 2040 bytes.
  Bytes far(2041, 'x');
  far.insert(far.end(), p.begin(), p.end());
  test::WriteBytes("FAR.KLP", far);
  EXPECT_EQ(OpenPacket("FAR.KLP"), kStatusNotPacket);
  Bytes near(2040, 'x');
  near.insert(near.end(), p.begin(), p.end());
  test::WriteBytes("NEAR.KLP", near);
  EXPECT_EQ(OpenPacket("NEAR.KLP"), 0);
  EXPECT_EQ(FirstEntryOffset(), 2040);

  EXPECT_EQ(OpenPacket("MISSING.KLP"), kDosFileNotFound);
}

TEST_F(PacketFileTest, ReadOnlyPacketCanBeReadButNotChanged) {
  test::WriteBytes("RO.KLP", HandPacket({"A.PAS"}));
  // The open for writing is refused, as for a file the user may only read.
  int opens = 0;
  SetFaultHook([&](DosOp op, const std::string&) -> uint16_t {
    return op == DosOp::Open && ++opens == 1 ? kDosAccessDenied : 0;
  });
  EXPECT_EQ(OpenPacket("RO.KLP"), 0);
  SetFaultHook(nullptr);
  ASSERT_EQ(EngineStatus(), 0);
  EXPECT_EQ(FindEndOfEntries(), static_cast<int64_t>(HandPacket({"A.PAS"}).size() - kTrailerSize));
  PacketTrailer t;
  EXPECT_NE(WriteTrailer(t, 9), 0);
  ClosePacket();
  EXPECT_EQ(test::ReadBytes("RO.KLP"), HandPacket({"A.PAS"}));
}

TEST_F(PacketFileTest, CreatePacket) {
  EXPECT_EQ(CreatePacket("NEW"), 0);
  EXPECT_EQ(PacketName(), "NEW.LZH");
  EXPECT_TRUE(test::Exists("NEW.LZH"));
  EXPECT_EQ(DisplayWidth(), 80);
  ClosePacket();
  EXPECT_EQ(CreatePacket("NEW.LZH"), kStatusPacketExists);
  EXPECT_EQ(CreatePacket("NOWHERE/X.KLP"), kDosPathNotFound);
}

TEST_F(PacketFileTest, WalkFailuresLeaveTheWalkPositionAsDefined) {
  Bytes p = HandPacket({"A.PAS", "B.PAS", "C.PAS"});
  const size_t second = 189 + 5 + 6;  // "text 0" is 6 bytes
  {
    Bytes bad = p;
    bad[second + 6] = 'x';  // byte 6 of the second header
    test::WriteBytes("DASH.KLP", bad);
    EXPECT_EQ(OpenPacket("DASH.KLP"), 0);
    EntryHeader h;
    int64_t data = 0;
    ASSERT_TRUE(NextEntryHeader(h, data));
    EXPECT_EQ(data, 189 + 5);
    EXPECT_FALSE(NextEntryHeader(h, data));
    EXPECT_EQ(EngineStatus(), kStatusBadFormat);
    EXPECT_EQ(WalkPosition(), static_cast<int64_t>(second));  // not moved
    ClosePacket();
  }
  {
    Bytes bad = p;
    bad[second + 1] ^= 0x55;  // checksum of the second header
    test::WriteBytes("SUM.KLP", bad);
    EXPECT_EQ(OpenPacket("SUM.KLP"), 0);
    EntryHeader h;
    int64_t data = 0;
    ASSERT_TRUE(NextEntryHeader(h, data));
    EXPECT_FALSE(NextEntryHeader(h, data));
    EXPECT_EQ(EngineStatus(), kStatusBadFormat);
    EXPECT_EQ(WalkPosition(), static_cast<int64_t>(2 * second));  // moved past it
    // With a failed status the walk does not run.
    EXPECT_EQ(FindEndOfEntries(), 1);
    ClosePacket();
  }
  {
    // Cut inside the second entry's name: a short read.
    Bytes cut(p.begin(), p.begin() + static_cast<long>(second + 190));
    test::WriteBytes("CUT.KLP", cut);
    EXPECT_EQ(OpenPacket("CUT.KLP"), 0);
    FindEndOfEntries();
    EXPECT_EQ(EngineStatus(), kDosShortRead);
    EXPECT_EQ(WalkCount(), 1);
  }
}

TEST_F(PacketFileTest, Trailer) {
  // An empty file: defaults, status 0.
  test::WriteBytes("ZERO.KLP", {});
  EXPECT_EQ(OpenPacket("ZERO.KLP"), kStatusNotPacket);
  PacketTrailer t;
  t.title.Set("junk");
  EXPECT_EQ(ReadTrailer(t), 0);
  EXPECT_EQ(t.title.Str(), "UNTITLED");
  EXPECT_EQ(t.count, 0);
  EXPECT_EQ(t.signature.Str(), kTrailerSignature);
  EXPECT_EQ(WriteTrailer(t, 5), 0);  // nothing happens on an empty file
  EXPECT_TRUE(test::ReadBytes("ZERO.KLP").empty());
  ClosePacket();

  // Stray bytes behind the trailer are cut.  A count the 16-bit field cannot
  // hold is refused and nothing is written.
  Bytes p = HandPacket({"A.PAS"});
  const size_t good = p.size();
  p.insert(p.end(), 50, 'z');
  test::WriteBytes("STRAY.KLP", p);
  EXPECT_EQ(OpenPacket("STRAY.KLP"), 0);
  EXPECT_EQ(ReadTrailer(t), kStatusNotPacket);  // the last 129 bytes are no trailer
  EXPECT_EQ(t.title.Str(), "UNTITLED");
  t.title.Set("NEW TITLE");
  EXPECT_EQ(WriteTrailer(t, 0x10003), kStatusTooManyEntries);
  EXPECT_EQ(test::ReadBytes("STRAY.KLP"), p);
  EXPECT_EQ(WriteTrailer(t, 3), 0);
  ClosePacket();
  Bytes after = test::ReadBytes("STRAY.KLP");
  EXPECT_EQ(after.size(), good);
  auto parsed = test::ParsePacket(after);
  EXPECT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.title, "NEW TITLE");
  EXPECT_EQ(parsed.count, 3);
  EXPECT_EQ(OpenPacket("STRAY.KLP"), 0);
  EXPECT_EQ(ReadTrailer(t), 0);
  EXPECT_EQ(t.title.Str(), "NEW TITLE");
  EXPECT_EQ(t.count, 3);
}

// Each call answers its own status: an earlier error neither stops the
// trailer write nor moves it, a walk that fails leaves the file as it was,
// and nothing open is an error of its own.
TEST_F(PacketFileTest, WriteTrailerNeverCutsAPacketWhoseEndIsUnknown) {
  const Bytes p = HandPacket({"A.PAS", "B.PAS", "C.PAS"});
  test::WriteBytes("OLD.KLP", p);
  ASSERT_EQ(OpenPacket("OLD.KLP"), 0);
  SetEngineStatus(kDosGeneralFailure);  // left by something before
  PacketTrailer t;
  t.title.Set("AFTER AN ERROR");
  EXPECT_EQ(WriteTrailer(t, 3), 0);
  EXPECT_EQ(EngineStatus(), 0);
  ClosePacket();
  const Bytes after = test::ReadBytes("OLD.KLP");
  EXPECT_EQ(after.size(), p.size());
  const auto parsed = test::ParsePacket(after);
  EXPECT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.entries.size(), 3u);
  EXPECT_EQ(parsed.title, "AFTER AN ERROR");

  Bytes bad = p;
  bad[189 + 5 + 6 + 1] ^= 0x55;  // checksum of the second header
  test::WriteBytes("BAD.KLP", bad);
  ASSERT_EQ(OpenPacket("BAD.KLP"), 0);
  EXPECT_EQ(WriteTrailer(t, 3), kStatusBadFormat);
  ClosePacket();
  EXPECT_EQ(test::ReadBytes("BAD.KLP"), bad);

  t.title.Set("junk");
  EXPECT_EQ(WriteTrailer(t, 3), kDosInvalidHandle);
  EXPECT_EQ(ReadTrailer(t), kDosInvalidHandle);
  EXPECT_EQ(t.title.Str(), "UNTITLED");
  EXPECT_EQ(EngineStatus(), kDosInvalidHandle);
}

TEST_F(PacketFileTest, MethodRulesOfNewEntries) {
  test::WriteText("EMPTY.TXT", "");
  test::WriteText("ONE.TXT", "x");         // 1 byte in 1 byte: equal sizes stay compressed
  test::WriteBytes("NUL.BIN", Bytes{0});  // 1 byte that would grow to 2: stored
  test::WriteText("TEXT.PAS", test::SampleText(20000, 1));
  test::WriteBytes("NOISE.BIN", test::RandomBytes(5000, 2));
  EXPECT_EQ(CreatePacket("P.KLP"), 0);
  FileMaskList masks;
  AddMask("*.*", masks);
  ASSERT_EQ(AddFiles(masks), 0);
  auto parsed = test::ParsePacket(test::ReadBytes("P.KLP"));
  ASSERT_EQ(parsed.error, "");
  ASSERT_EQ(parsed.entries.size(), 5u);
  const struct {
    const char* name;
    char method;
    bool packed_equals_unpacked;
  } want[] = {{"EMPTY.TXT", '0', true},
              {"NOISE.BIN", '0', true},
              {"NUL.BIN", '0', true},
              {"ONE.TXT", '1', true},
              {"TEXT.PAS", '1', false}};
  for (size_t i = 0; i < 5; ++i) {
    const auto& e = parsed.entries[i];
    EXPECT_EQ(e.name, want[i].name);
    EXPECT_EQ(e.method, want[i].method) << e.name;
    EXPECT_EQ(e.packed == e.unpacked, want[i].packed_equals_unpacked) << e.name;
  }
  EXPECT_EQ(parsed.entries[0].packed, 0u);
  EXPECT_EQ(parsed.entries[4].text, test::SampleText(20000, 1));
  EXPECT_LT(parsed.entries[4].packed, 20000u / 2);
  // No header hook: attribute from the file (archive), no snippet fields.
  EXPECT_EQ(parsed.entries[4].attribute, kAttrArchive);
  EXPECT_EQ(parsed.entries[4].crc32, 0u);
  EXPECT_EQ(parsed.entries[4].subject, "");
  uint32_t stamp = 0;
  GetFileDosTime("TEXT.PAS", stamp);
  EXPECT_EQ(parsed.entries[4].date, DosDateOf(stamp));
  EXPECT_EQ(parsed.entries[4].time, DosTimeOf(stamp));
}

}  // namespace
}  // namespace kelp
