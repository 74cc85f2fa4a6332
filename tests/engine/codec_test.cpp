#include "engine/codec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/crc.h"
#include "tests/engine/codec_lzh.h"

namespace kelp {
namespace {

using lzhtest::Bytes;
using lzhtest::MemorySink;
using lzhtest::MemorySource;

const std::string kFixtureDir = std::string(KELP_SOURCE_DIR) + "/../shared/fixtures/lh1/";

uint16_t Crc16Of(const Bytes& b) { return Crc16(0, b.data(), b.size()); }

Bytes Ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Packed {
  uint16_t status = 0;
  EncodeResult res;
  MemorySink sink;
};

Packed EncodeBytes(Lh1Codec& codec, const Bytes& input) {
  Packed p;
  MemorySource src{&input};
  ProgressState ps;
  p.status = codec.Encode(src.Reader(), p.sink.Writer(), static_cast<uint32_t>(input.size()), nullptr, ps, false,
                          p.res);
  return p;
}

struct Expanded {
  uint16_t status = 0;
  DecodeResult res;
  MemorySink sink;
};

Expanded DecodeBytes(Lh1Codec& codec, const Bytes& packed, uint32_t unpacked,
                     const CodecProgress* progress = nullptr) {
  Expanded e;
  MemorySource src{&packed};
  e.status = codec.Decode(src.Reader(), unpacked, e.sink.Writer(), progress, e.res);
  return e;
}

bool LoadFixture(const std::string& name, lzhtest::LzhMember& m, std::string& why) {
  Bytes file;
  if (!lzhtest::ReadWholeFile(kFixtureDir + name, file)) return (why = "cannot read " + name, false);
  return lzhtest::ParseFirstMember(file, m, why);
}

// ---- CRCs -----------------------------------------------------------------------

TEST(Crc, CheckValuesAndBlockwise) {
  const Bytes check = Ascii("123456789");
  EXPECT_EQ(0xBB3D, Crc16(0, check.data(), check.size()));
  EXPECT_EQ(~0xCBF43926u, Crc32(0xFFFFFFFFu, check.data(), check.size()));  // register, no final inversion

  Bytes data(1000);
  std::mt19937 rng(7);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  // Bytewise reference over the same data, fed in uneven pieces.
  uint16_t r16 = 0;
  uint32_t r32 = 0xFFFFFFFFu;
  for (uint8_t b : data) {
    r16 ^= b;
    for (int k = 0; k < 8; ++k) r16 = static_cast<uint16_t>((r16 & 1) ? (r16 >> 1) ^ 0xA001 : r16 >> 1);
    r32 ^= b;
    for (int k = 0; k < 8; ++k) r32 = (r32 & 1) ? (r32 >> 1) ^ 0xEDB88320u : r32 >> 1;
  }
  uint16_t c16 = 0;
  uint32_t c32 = 0xFFFFFFFFu;
  for (size_t at = 0, piece = 1; at < data.size(); at += piece, piece = piece * 3 % 17 + 1) {
    const size_t n = std::min(piece, data.size() - at);
    c16 = Crc16(c16, data.data() + at, n);
    c32 = Crc32(c32, data.data() + at, n);
  }
  EXPECT_EQ(r16, c16);
  EXPECT_EQ(r32, c32);
}

// ---- Real streams -------------------------------------------------------------

TEST(Lh1Fixtures, EveryArchiveExpandsToItsCrc) {
  const char* names[] = {"len-0.lzh",          "len-1.lzh",          "len-64k.lzh",        "len-1m.lzh",
                         "lharc113-gpl2.lzh",  "lharc113-long.lzh",  "amiga122-gpl2.lzh",  "os2-208-gpl2.lzh",
                         "maclha224-gpl2.lzh", "lhmelt-h1-gpl2.lzh", "os9-h2-gpl2.lzh"};
  lzhtest::LzhMember probe;
  std::string why;
  if (!LoadFixture(names[0], probe, why)) GTEST_SKIP() << "lh1 fixtures not available: " << why;
  Lh1Codec codec;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    lzhtest::LzhMember m;
    ASSERT_TRUE(LoadFixture(name, m, why)) << why;
    Expanded e;
    MemorySource src{&m.packed};
    if (m.method == "-lh0-") {
      e.status = codec.CopyStored(src.Reader(), m.original, e.sink.Writer(), nullptr, e.res);
    } else {
      ASSERT_EQ("-lh1-", m.method);
      e.status = codec.Decode(src.Reader(), m.original, e.sink.Writer(), nullptr, e.res);
    }
    EXPECT_EQ(0, e.status);
    EXPECT_EQ(m.original, e.res.written);
    EXPECT_EQ(m.original, e.sink.data.size());
    EXPECT_EQ(m.crc16, e.res.crc16);
    EXPECT_EQ(m.crc16, Crc16Of(e.sink.data));
    for (size_t b : e.sink.blocks) EXPECT_LE(b, 4155u);
  }
}

TEST(Lh1Fixtures, ReferenceStreamsAreReproducedExactly) {
  Lh1Codec codec;
  for (const char* name : {"len-64k.lzh", "len-1m.lzh"}) {
    SCOPED_TRACE(name);
    lzhtest::LzhMember m;
    std::string why;
    if (!LoadFixture(name, m, why)) GTEST_SKIP() << "lh1 fixtures not available: " << why;
    Expanded e = DecodeBytes(codec, m.packed, m.original);
    ASSERT_EQ(0, e.status);
    ASSERT_EQ(m.crc16, e.res.crc16);
    Packed p = EncodeBytes(codec, e.sink.data);
    EXPECT_EQ(0, p.status);
    EXPECT_EQ(m.original, p.res.unpacked);
    EXPECT_EQ(m.crc16, p.res.crc16);
    EXPECT_EQ(m.packed.size(), p.res.packed);
    ASSERT_EQ(m.packed.size(), p.sink.data.size());
    size_t first_diff = 0;
    while (first_diff < m.packed.size() && m.packed[first_diff] == p.sink.data[first_diff]) ++first_diff;
    EXPECT_EQ(m.packed.size(), first_diff) << "streams differ at byte " << first_diff;
  }
}

}  // namespace
}  // namespace kelp
