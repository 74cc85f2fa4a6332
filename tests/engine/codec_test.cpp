/*
 * Checks the lh1 codec and the CRC routines against results obtained in other ways: known check
 * values, archives from disk, the plain encoder's bytes and an external decompressor. The usual
 * path sends an in-memory input through EncodeBytes or DecodeBytes and compares status, counts,
 * CRC and the blocks the sink collected. Generated inputs come from fixed seeds, so they repeat
 * from run to run, while the Pascal corpus may be absent and is then skipped or replaced. Several
 * tests reuse one codec over many inputs, so they also require that nothing from one call carries
 * over into the next.
 */
#include "engine/codec.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdlib.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/codec_pool.h"
#include "engine/crc.h"
#include "tests/engine/codec_lzh.h"
#include "tests/engine/codec_reference.h"

namespace kelp {
namespace {

using lzhtest::Bytes;
using lzhtest::MemorySink;
using lzhtest::MemorySource;

// LoadFixture appends a bare file name to this, so the trailing slash is needed.
const std::string kFixtureDir = std::string(KELP_SOURCE_DIR) + "/../shared/fixtures/lh1/";

uint16_t Crc16Of(const Bytes& b) { return Crc16(0, b.data(), b.size()); }

Bytes Ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

// What one Encode call left behind: the returned status, the codec's own totals and the blocks the
// sink received, so a test can hold the totals against the actual bytes.
struct Packed {
  uint16_t status = 0;
  EncodeResult res;
  MemorySink sink;
};

// No hook is passed and the progress state is fresh, so nothing interrupts the encoding. The total
// is the exact input size, because Encode reports an input longer than its total as an error.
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

// The packed size comes from the vector, so a test that cuts the vector also shortens the stream
// the codec is told about. The unpacked size is passed on as claimed and may be wrong on purpose.
Expanded DecodeBytes(Lh1Codec& codec, const Bytes& packed, uint32_t unpacked,
                     const CodecProgress* progress = nullptr) {
  Expanded e;
  MemorySource src{&packed};
  e.status = codec.Decode(src.Reader(), static_cast<uint32_t>(packed.size()), unpacked, e.sink.Writer(), progress,
                          e.res);
  return e;
}

// Returns false with the reason in why. The comma expression stores the message for an unreadable
// file and yields false in the same return; the parser is handed why for its own failures.
bool LoadFixture(const std::string& name, lzhtest::LzhMember& m, std::string& why) {
  Bytes file;
  if (!lzhtest::ReadWholeFile(kFixtureDir + name, file)) return (why = "cannot read " + name, false);
  return lzhtest::ParseFirstMember(file, m, why);
}

// ---- CRCs -----------------------------------------------------------------------

TEST(Crc, CheckValuesAndBlockwise) {
  // These nine digits are the customary check input for CRCs, which ties the results to published
  // constants and not just to the bitwise loop further down.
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
    // Both bitwise loops take the low bit first, so the register shifts right and the polynomials
    // appear bit-reversed: 0xA001 is 0x8005 reversed, and 0xEDB88320 is 0x04C11DB7 reversed.
    for (int k = 0; k < 8; ++k) r16 = static_cast<uint16_t>((r16 & 1) ? (r16 >> 1) ^ 0xA001 : r16 >> 1);
    r32 ^= b;
    for (int k = 0; k < 8; ++k) r32 = (r32 & 1) ? (r32 >> 1) ^ 0xEDB88320u : r32 >> 1;
  }
  uint16_t c16 = 0;
  uint32_t c32 = 0xFFFFFFFFu;
  // at moves on by the old piece before piece changes. The sizes run 1, 4, 13, 6, 2, 7 and so on,
  // up to 17, so the CRC registers are carried across many uneven cuts; min trims the last piece
  // to what is left.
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
  // Only the first archive decides about skipping. Once it loads, a later one that is missing or
  // unreadable fails the test.
  if (!LoadFixture(names[0], probe, why)) GTEST_SKIP() << "lh1 fixtures not available: " << why;
  Lh1Codec codec;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    lzhtest::LzhMember m;
    ASSERT_TRUE(LoadFixture(name, m, why)) << why;
    Expanded e;
    MemorySource src{&m.packed};
    // Members may be stored instead of compressed. Those take the copying path, and any other
    // method than -lh1- stops the test before the decoder sees the data.
    if (m.method == "-lh0-") {
      e.status = codec.CopyStored(src.Reader(), m.original, e.sink.Writer(), nullptr, e.res);
    } else {
      ASSERT_EQ("-lh1-", m.method);
      e.status = codec.Decode(src.Reader(), static_cast<uint32_t>(m.packed.size()), m.original, e.sink.Writer(),
                              nullptr, e.res);
    }
    EXPECT_EQ(0, e.status);
    EXPECT_EQ(m.original, e.res.written);
    EXPECT_EQ(m.original, e.sink.data.size());
    EXPECT_EQ(m.crc16, e.res.crc16);
    // The codec's running CRC and one computed afresh from the sink must both equal the archived
    // value, so a fault in the summing cannot hide one in the writing, or the reverse.
    EXPECT_EQ(m.crc16, Crc16Of(e.sink.data));
    // 4155 is 4095 bytes still held plus one match of 60, the most a single symbol can add before
    // the next flush.
    for (size_t b : e.sink.blocks) EXPECT_LE(b, 4155u);
  }
}

TEST(Lh1Fixtures, ReferenceStreamsAreReproducedExactly) {
  Lh1Codec codec;
  for (const char* name : {"len-64k.lzh", "len-1m.lzh"}) {
    SCOPED_TRACE(name);
    lzhtest::LzhMember m;
    std::string why;
    // A skip ends the whole test, so the second archive is not tried when the first is absent.
    if (!LoadFixture(name, m, why)) GTEST_SKIP() << "lh1 fixtures not available: " << why;
    Expanded e = DecodeBytes(codec, m.packed, m.original);
    ASSERT_EQ(0, e.status);
    ASSERT_EQ(m.crc16, e.res.crc16);
    // The archive supplies both sides: its expanded text is the input, and its packed bytes are
    // what the encoder has to produce again.
    Packed p = EncodeBytes(codec, e.sink.data);
    EXPECT_EQ(0, p.status);
    EXPECT_EQ(m.original, p.res.unpacked);
    EXPECT_EQ(m.crc16, p.res.crc16);
    EXPECT_EQ(m.packed.size(), p.res.packed);
    ASSERT_EQ(m.packed.size(), p.sink.data.size());
    // The sizes were asserted equal before, so the index stays inside both vectors. Counting to
    // the first difference lets the message name the byte where the streams part.
    size_t first_diff = 0;
    while (first_diff < m.packed.size() && m.packed[first_diff] == p.sink.data[first_diff]) ++first_diff;
    EXPECT_EQ(m.packed.size(), first_diff) << "streams differ at byte " << first_diff;
  }
}


// ---- Same bytes as the plain encoder, and back --------------------------------

std::vector<std::pair<std::string, Bytes>> VariedInputs() {
  // The order matters: other tests take element 2 as the words input. New inputs belong behind it,
  // and an extra rng call before it would change the later data.
  std::vector<std::pair<std::string, Bytes>> v;
  std::mt19937 rng(1234);
  Bytes random(150000);
  for (auto& b : random) b = static_cast<uint8_t>(rng());
  v.emplace_back("random", random);
  Bytes skewed(200000);  // few symbols, long and short matches
  // The literal has six characters and its closing zero, so % 7 also yields zero bytes, and a
  // blank turns up twice as often as any other symbol.
  for (auto& b : skewed) b = static_cast<uint8_t>("ab  c\n"[rng() % 7]);
  v.emplace_back("skewed", skewed);
  Bytes words;
  const char* vocab[] = {"begin ", "end;\r\n", "  if ", "then ", "x := x + 1", "writeln('", "');", "\t", "procedure "};
  // Whole words are appended, so the result ends with the word that reaches 120000 bytes and can
  // be a few bytes longer.
  while (words.size() < 120000) {
    const char* w = vocab[rng() % 9];
    words.insert(words.end(), w, w + std::strlen(w));
  }
  v.emplace_back("words", words);
  Bytes blanks_then_text(5000, ' ');  // matches against the initial blanks and across the ring end
  blanks_then_text.insert(blanks_then_text.end(), words.begin(), words.begin() + 9000);
  v.emplace_back("blanks then text", blanks_then_text);
  v.emplace_back("zeros", Bytes(70000, 0));
  // The lengths lie around the edges of the format: below and at the shortest match of 3, around
  // the 60-byte lookahead, just under two lookaheads, and at the ring size of 4096 and one more.
  for (size_t n : {1, 2, 3, 59, 60, 61, 119, 4096, 4097}) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>("abcab "[i % 6]);
    v.emplace_back("short " + std::to_string(n), b);
  }
  // The root count starts at 314 and rises by one per symbol, so the first rebuild at 32768 comes
  // after 32454 symbols. Later ones follow after roughly 16000 each, because a rebuild halves the
  // counts.
  Bytes pascal = lzhtest::PascalCorpus(600000);  // long enough for many tree rebuilds
  if (!pascal.empty()) v.emplace_back("pascal", pascal);
  return v;
}

TEST(Lh1Codec, SameStreamAsPlainEncoderAndRoundTrip) {
  Lh1Codec codec;
  lzhtest::PlainLh1Encoder plain;
  // One codec and one plain encoder serve all inputs, so a ring or code tree that was not reset
  // would show up as a difference in the next input.
  for (const auto& [name, input] : VariedInputs()) {
    SCOPED_TRACE(name);
    Packed p = EncodeBytes(codec, input);
    ASSERT_EQ(0, p.status);
    EXPECT_EQ(input.size(), p.res.unpacked);
    EXPECT_EQ(Crc16Of(input), p.res.crc16);
    EXPECT_EQ(p.sink.data.size(), p.res.packed);
    // Only the last block may be short. Writing the bound as i + 1 < size, not i < size - 1, also
    // avoids an unsigned wrap when there are no blocks.
    for (size_t i = 0; i + 1 < p.sink.blocks.size(); ++i) EXPECT_EQ(4096u, p.sink.blocks[i]);
    const Bytes expected = plain.Encode(input);
    ASSERT_EQ(expected.size(), p.sink.data.size());
    EXPECT_TRUE(expected == p.sink.data);

    // Decoding our own stream proves more than equality with the plain encoder: a mistake shared
    // by both encoders would still have to survive the way back.
    Expanded e = DecodeBytes(codec, p.sink.data, static_cast<uint32_t>(input.size()));
    ASSERT_EQ(0, e.status);
    EXPECT_EQ(input.size(), e.res.written);
    EXPECT_EQ(Crc16Of(input), e.res.crc16);
    EXPECT_TRUE(input == e.sink.data);
    // Flushes hold more than 4095 bytes, except the last, and never more than 4155.
    for (size_t i = 0; i < e.sink.blocks.size(); ++i) {
      EXPECT_LE(e.sink.blocks[i], 4155u);
      if (i + 1 < e.sink.blocks.size()) {
        EXPECT_GE(e.sink.blocks[i], 4096u);
      }
    }
  }
}

// The strings that start in the initial blanks: inputs that start with 0 to
// 61 blanks, then a byte above or below a blank (or nothing), short and long.
TEST(Lh1Codec, InputsStartingWithBlanksGiveThePlainEncodersBytes) {
  Lh1Codec codec;
  lzhtest::PlainLh1Encoder plain;
  for (int blanks = 0; blanks <= 61; ++blanks) {
    // -1 adds no byte; 0 and 9 sort below a blank, the others above, which sends the search down
    // either side of the tree. The + 0 turns the characters into int, since the list needs a
    // single element type.
    for (int next : {-1, 0, 9, '!' + 0, 'x' + 0, 0xFF}) {
      for (size_t tail : {size_t{0}, size_t{5}, size_t{300}}) {
        Bytes input(static_cast<size_t>(blanks), ' ');
        if (next >= 0) input.push_back(static_cast<uint8_t>(next));
        // The literal has exactly 13 characters before its closing zero, so the index never
        // reaches that zero. Its blank runs of 2, 3 and 4 offer further short matches.
        for (size_t i = 0; i < tail; ++i) input.push_back(static_cast<uint8_t>("a  b   c\n    "[i % 13]));
        SCOPED_TRACE(std::to_string(blanks) + " blanks, then " + std::to_string(next) + ", " + std::to_string(tail));
        Packed p = EncodeBytes(codec, input);
        ASSERT_EQ(0, p.status);
        ASSERT_TRUE(plain.Encode(input) == p.sink.data);
      }
    }
  }
}

TEST(Lh1Codec, SizeEdgeCases) {
  Lh1Codec codec;
  // Empty input must give no write call at all, not one empty block.
  Packed empty = EncodeBytes(codec, {});
  EXPECT_EQ(0, empty.status);
  EXPECT_EQ(0u, empty.res.packed);
  EXPECT_EQ(0u, empty.res.unpacked);
  EXPECT_TRUE(empty.sink.blocks.empty());

  // With the starting tree this literal takes 9 bits, padded to 2 bytes, so even the smallest
  // input grows.
  Packed one = EncodeBytes(codec, Ascii("A"));
  EXPECT_EQ(0, one.status);
  EXPECT_GE(one.res.packed, 2u);  // larger than the input: the entry is stored
  EXPECT_EQ(1u, one.res.unpacked);

  // The ring starts out filled with blanks, so the whole input is one match of 60: 8 bits for the
  // length, 3 + 6 for the position, 17 bits in all, or 3 bytes.
  Packed blanks = EncodeBytes(codec, Bytes(60, ' '));
  EXPECT_EQ(0, blanks.status);
  EXPECT_LE(blanks.res.packed, 4u);
  Expanded e = DecodeBytes(codec, blanks.sink.data, 60);
  EXPECT_TRUE(Bytes(60, ' ') == e.sink.data);

  // Zero bytes wanted from an empty stream is a success and not damage, and the sink is not
  // called.
  Expanded none = DecodeBytes(codec, {}, 0);
  EXPECT_EQ(0, none.status);
  EXPECT_EQ(0u, none.res.written);
  EXPECT_TRUE(none.sink.blocks.empty());
}

TEST(Lh1Codec, EncodeProgressMarksAndCancel) {
  Lh1Codec codec;
  const Bytes input = VariedInputs()[2].second;  // words, 120000 bytes
  const uint32_t total = static_cast<uint32_t>(input.size());
  struct Call {
    uint32_t done, mark;
  };
  std::vector<Call> calls;
  ProgressState ps;
  // The hook captures ps, so it records the mark as it stands during the call and can change the
  // step while the encoder runs.
  CodecProgress hook = [&](uint32_t done, uint32_t t) {
    EXPECT_EQ(total, t);
    calls.push_back({done, ps.mark});
    if (calls.size() == 3) ps.step = 20000;  // the hook may change the step
    return true;
  };
  MemorySource src{&input};
  MemorySink sink;
  EncodeResult res;
  ASSERT_EQ(0, codec.Encode(src.Reader(), sink.Writer(), total, &hook, ps, true, res));
  ASSERT_GE(calls.size(), 5u);
  EXPECT_EQ(0u, calls[0].done);  // the initial call
  // The mark has already moved on when the hook runs: call 1 comes with the first symbol and sees
  // 4096, call 2 sees 8192. The third call, i == 2, sets the new step, so the next mark is 8192 +
  // 20000 = 28192.
  uint32_t mark = 0, step = 4096;
  for (size_t i = 1; i < calls.size(); ++i) {
    mark += step;
    EXPECT_EQ(mark, calls[i].mark) << i;
    // The count must be past the previous mark by no more than one symbol, at most 60 bytes. The
    // first such call is allowed 120, as the first lookahead of 60 bytes is already counted.
    EXPECT_GT(calls[i].done, mark - step) << i;
    EXPECT_LE(calls[i].done, mark - step + (i == 1 ? 120 : 60)) << i;  // as soon as the mark is passed
    if (i == 2) step = 20000;
  }
  EXPECT_LE(total, mark + step);

  // false at the initial call: nothing read, nothing written.
  MemorySource src2{&input};
  MemorySink sink2;
  ProgressState ps2;
  CodecProgress refuse = [](uint32_t, uint32_t) { return false; };
  // The true before the result asks for a call at zero bytes, ahead of any read. A hook that
  // returns false makes Encode return 2926.
  EXPECT_EQ(2926, codec.Encode(src2.Reader(), sink2.Writer(), total, &refuse, ps2, true, res));
  EXPECT_EQ(0, src2.calls);
  EXPECT_TRUE(sink2.blocks.empty());
  // false later: the loop stops at the first mark.
  MemorySource src3{&input};
  // A new state is needed, because the mark is kept in it between calls. Without the initial call,
  // the first refusal comes after one block has been read.
  ProgressState ps3;
  EXPECT_EQ(2926, codec.Encode(src3.Reader(), sink2.Writer(), total, &refuse, ps3, false, res));
  EXPECT_EQ(1, src3.calls);
}

TEST(Lh1Codec, DecodeProgressFalseStopsAfterFirstFlush) {
  Lh1Codec codec;
  const Bytes input = VariedInputs()[2].second;
  Packed p = EncodeBytes(codec, input);
  std::vector<std::pair<uint32_t, uint32_t>> calls;
  CodecProgress refuse = [&](uint32_t done, uint32_t total) {
    calls.emplace_back(done, total);
    return false;
  };
  // The decoder calls the hook after a flush, so the refused block is already in the sink and
  // counted in written; cancelling does not take it back.
  Expanded e = DecodeBytes(codec, p.sink.data, static_cast<uint32_t>(input.size()), &refuse);
  EXPECT_EQ(2926, e.status);
  ASSERT_EQ(1u, e.sink.blocks.size());
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(e.sink.blocks[0], calls[0].first);
  EXPECT_EQ(input.size(), calls[0].second);
  EXPECT_EQ(e.sink.blocks[0], e.res.written);
  EXPECT_GE(e.res.written, 4096u);

  // Every flush reports the running count.
  std::vector<uint32_t> dones;
  CodecProgress count = [&](uint32_t done, uint32_t) {
    dones.push_back(done);
    return true;
  };
  // The same stream with a hook that agrees: there is one call for each block, the short last one
  // included, so the final count equals the input size.
  Expanded all = DecodeBytes(codec, p.sink.data, static_cast<uint32_t>(input.size()), &count);
  ASSERT_EQ(all.sink.blocks.size(), dones.size());
  EXPECT_EQ(input.size(), dones.back());
}

TEST(Lh1Codec, FailingSourcesAndSinks) {
  Lh1Codec codec;
  const Bytes input = VariedInputs()[2].second;
  Packed p = EncodeBytes(codec, input);
  const uint32_t n = static_cast<uint32_t>(input.size());
  ProgressState ps;
  EncodeResult er;
  DecodeResult dr;
  {
    MemorySource src{&input};
    // Calls are counted from 0, so this lets two reads succeed and fails the third. The source's
    // code must come back unchanged as the status.
    src.fail_at_call = 2;
    src.fail_code = 154;
    MemorySink sink;
    EXPECT_EQ(154, codec.Encode(src.Reader(), sink.Writer(), n, nullptr, ps, false, er));
  }
  {
    MemorySource src{&input};
    MemorySink sink;
    // The first output block goes through and the second fails, which puts the error in the middle
    // of the stream and not at its start.
    sink.fail_at_call = 1;
    EXPECT_EQ(101, codec.Encode(src.Reader(), sink.Writer(), n, nullptr, ps, false, er));
  }
  {
    MemorySource src{&p.sink.data};
    // The second read of packed data fails, so the text is incomplete and written has to stay
    // below n.
    src.fail_at_call = 1;
    src.fail_code = 161;
    MemorySink sink;
    EXPECT_EQ(161, codec.Decode(src.Reader(), p.res.packed, n, sink.Writer(), nullptr, dr));
    EXPECT_LT(dr.written, n);
  }
  {
    MemorySource src{&p.sink.data};
    MemorySink sink;
    // The very first flush fails, and a block that the sink refused must not be counted in
    // written.
    sink.fail_at_call = 0;
    sink.fail_code = 101;
    EXPECT_EQ(101, codec.Decode(src.Reader(), p.res.packed, n, sink.Writer(), nullptr, dr));
    EXPECT_EQ(0u, dr.written);
  }
  // Stored copy: blocks of at most 4096 through the same flush path; a short
  // input is a short read, after what it held was written.
  {
    MemorySource src{&input};
    MemorySink sink;
    std::vector<uint32_t> dones;
    CodecProgress hook = [&](uint32_t done, uint32_t) {
      dones.push_back(done);
      return true;
    };
    EXPECT_EQ(0, codec.CopyStored(src.Reader(), n, sink.Writer(), &hook, dr));
    EXPECT_TRUE(input == sink.data);
    EXPECT_EQ(Crc16Of(input), dr.crc16);
    for (size_t b : sink.blocks) EXPECT_LE(b, 4096u);
    EXPECT_EQ(sink.blocks.size(), dones.size());
    // n still claims the full length, so the copy runs dry after 5000 bytes. Those must have been
    // written before status 100 is returned.
    Bytes cut(input.begin(), input.begin() + 5000);
    MemorySource short_src{&cut};
    MemorySink sink2;
    EXPECT_EQ(100, codec.CopyStored(short_src.Reader(), n, sink2.Writer(), nullptr, dr));
    EXPECT_EQ(5000u, dr.written);
  }
}

// A stream is read within its packed size; one that needs more bits than
// that holds is a damaged entry, found at the symbol that needs them.
TEST(Lh1Codec, StreamsThatEndTooSoonAreDamaged) {
  Lh1Codec codec;
  const Bytes input = VariedInputs()[2].second;
  Packed p = EncodeBytes(codec, input);
  const uint32_t n = static_cast<uint32_t>(input.size());
  {
    // Other bytes behind the stream are never read.
    Bytes more = p.sink.data;
    // Packed data inside an archive can have other bytes after it. The source position afterwards
    // shows that reading stopped exactly at the packed size, although more was on offer.
    more.insert(more.end(), 5000, 0xA5);
    MemorySource src{&more};
    MemorySink sink;
    DecodeResult dr;
    EXPECT_EQ(0, codec.Decode(src.Reader(), p.res.packed, n, sink.Writer(), nullptr, dr));
    EXPECT_EQ(p.res.packed, src.pos);
    EXPECT_TRUE(input == sink.data);
    // The same bytes with a packed size one short.
    MemorySource src2{&more};
    MemorySink sink2;
    // The missing byte is right there in the source, but the decoder has to respect the size it
    // was given and report damage instead of fetching it.
    EXPECT_EQ(kCodecDamaged, codec.Decode(src2.Reader(), p.res.packed - 1, n, sink2.Writer(), nullptr, dr));
    EXPECT_EQ(p.res.packed - 1, src2.pos);
  }
  // Padding is under 8 bits, so the last byte holds at least one code bit. Dropping even that one
  // byte therefore loses part of the final symbol, and each of these cuts has to be noticed.
  for (size_t keep : {size_t{0}, size_t{1}, size_t{100}, p.sink.data.size() / 2, p.sink.data.size() - 1}) {
    SCOPED_TRACE(keep);
    Bytes cut(p.sink.data.begin(), p.sink.data.begin() + static_cast<long>(keep));
    Expanded e = DecodeBytes(codec, cut, n);
    EXPECT_EQ(kCodecDamaged, e.status);
    EXPECT_LT(e.res.written, n);
    // After damage the CRC still covers exactly the bytes that reached the sink.
    EXPECT_EQ(Crc16Of(e.sink.data), e.res.crc16);
  }
  // Sizes that lie: 16 bytes of a real stream, and 16 bytes of junk, that
  // claim 4 GiB - 1 of text end before the first flush.
  std::mt19937 rng(99);
  Bytes junk(16);
  for (auto& b : junk) b = static_cast<uint8_t>(rng());
  // A match takes at least 1 + 3 + 6 bits, so the 128 bits hold at most 12 matches, or 720 bytes.
  // That is well short of a 4096-byte flush, and the text still held is not written.
  for (const Bytes& head : {Bytes(p.sink.data.begin(), p.sink.data.begin() + 16), junk}) {
    MemorySource src{&head};
    uint64_t seen = 0;
    CodecWrite count = [&](const uint8_t*, size_t k) -> uint16_t {
      seen += k;
      // A decoder that ran on past the end of its input would be stopped here after 1 MiB with
      // another status, so the test fails quickly instead of producing 4 GiB.
      return seen > (1u << 20) ? 101 : 0;
    };
    DecodeResult dr;
    EXPECT_EQ(kCodecDamaged, codec.Decode(src.Reader(), 16, 0xFFFFFFFFu, count, nullptr, dr));
    EXPECT_EQ(0u, dr.written);
  }
  // Junk of any length: exactly the unpacked size, or damaged before it.
  for (int round = 0; round < 40; ++round) {
    Bytes more(rng() % 3000);
    for (auto& b : more) b = static_cast<uint8_t>(rng());
    // The first 20 rounds ask for under 200 bytes, which junk can often supply; the rest ask for
    // up to 199999, which mostly runs out of bits. Both branches below are meant to be reached.
    const uint32_t want = rng() % (round < 20 ? 200 : 200000);
    Expanded e = DecodeBytes(codec, more, want);
    if (e.status == 0) {
      EXPECT_EQ(want, e.res.written);
    } else {
      EXPECT_EQ(kCodecDamaged, e.status);
      EXPECT_LT(e.res.written, want);
    }
    EXPECT_EQ(Crc16Of(e.sink.data), e.res.crc16);
  }
}

// ---- The encoder on several threads --------------------------------------------

// Inputs for the threaded encoder; the chunk size and the worker count vary
// with them, chunks of less than and not a multiple of the ring size included.
struct ThreadedCase {
  std::string name;
  Bytes input;
  uint32_t chunk;
  unsigned workers;  // 0: as many as the machine gives
};

// The last word is cut so that the result has exactly n bytes, which the length cases depend on.
// The long blank string in the vocabulary gives matches of the full 60 bytes.
Bytes WordText(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  const char* vocab[] = {"begin ", "end;\r\n", "  if ", "then ", "x := x + 1", "writeln('", "');", "\t",
                         "procedure ", "                                                                  "};
  Bytes b;
  while (b.size() < n) {
    const char* w = vocab[rng() % 10];
    b.insert(b.end(), w, w + std::strlen(w));
  }
  b.resize(n);
  return b;
}

std::vector<ThreadedCase> ThreadedCases() {
  std::vector<ThreadedCase> v;
  // The corpus cases are left out when the corpus is empty; the generated ones that follow still
  // cover the threaded path.
  const Bytes pascal = lzhtest::PascalCorpus(4000000);
  if (!pascal.empty()) {
    v.push_back({"pascal, default chunks", pascal, Lh1Codec::kDefaultParallelChunk, 0});
    v.push_back({"pascal, chunks of 5000, 3 workers", pascal, 5000, 3});
    v.push_back({"pascal start, chunks of 1000, 1 worker", Bytes(pascal.begin(), pascal.begin() + 300000), 1000, 1});
  }
  v.push_back({"zeros", Bytes(200000, 0), 3001, 4});
  v.push_back({"blanks", Bytes(100000, ' '), 4096, 2});
  std::mt19937 rng(99);
  Bytes runs;  // runs of 1 to 300 equal bytes from a small alphabet
  while (runs.size() < 300000) runs.insert(runs.end(), 1 + rng() % 300, static_cast<uint8_t>("ab \n\0"[rng() % 5]));
  v.push_back({"runs", runs, 4096, 5});
  Bytes random(100000);
  for (auto& b : random) b = static_cast<uint8_t>(rng());
  v.push_back({"random, chunks of 256", random, 256, 8});
  // Lengths around the smallest threaded input (12288) and around chunk ends.
  for (size_t n : {12287, 12288, 12289, 15004, 15005, 15006, 15064, 15065, 15066, 18006, 16384, 20420}) {
    // With chunks of 3001 bytes, 15005 is exactly five chunks, 18006 six, and 15065 is five chunks
    // plus a lookahead of 60. Using n as the seed gives each length its own text.
    v.push_back({"words " + std::to_string(n), WordText(n, static_cast<uint32_t>(n)), 3001, 3});
  }
  return v;
}

TEST(Lh1Codec, ThreadedEncoderGivesThePlainEncodersBytes) {
  lzhtest::PlainLh1Encoder plain;
  for (const ThreadedCase& c : ThreadedCases()) {
    SCOPED_TRACE(c.name);
    // Each case has its own codec, as the chunk size and worker count are set on the object before
    // encoding.
    Lh1Codec codec;
    codec.SetEncoderThreads(0, c.chunk, c.workers);
    Packed p = EncodeBytes(codec, c.input);
    ASSERT_EQ(0, p.status);
    EXPECT_EQ(c.input.size(), p.res.unpacked);
    EXPECT_EQ(Crc16Of(c.input), p.res.crc16);
    EXPECT_EQ(p.sink.data.size(), p.res.packed);
    for (size_t i = 0; i + 1 < p.sink.blocks.size(); ++i) EXPECT_EQ(4096u, p.sink.blocks[i]);
    const Bytes expected = plain.Encode(c.input);
    ASSERT_EQ(expected.size(), p.sink.data.size());
    size_t first_diff = 0;
    while (first_diff < expected.size() && expected[first_diff] == p.sink.data[first_diff]) ++first_diff;
    EXPECT_EQ(expected.size(), first_diff) << "streams differ at byte " << first_diff;
    // The same codec again: the threads and the storage are reused.
    Packed again = EncodeBytes(codec, c.input);
    // A second run must give the same bytes, so whatever the workers kept from the first one may
    // not influence it.
    EXPECT_TRUE(again.sink.data == p.sink.data);
  }
}

// Everything a caller sees of an encoding: the threaded encoder must show
// the same, whatever fails or stops it, except how far ahead it reads.
struct Observed {
  uint16_t status = 0;
  EncodeResult res;
  MemorySink sink;
  std::vector<std::pair<uint32_t, uint32_t>> calls;  // (done, mark)
};

// read_fail and write_fail count calls from 0, while cancel_at counts hook calls from 1, so 1
// refuses the initial call at zero bytes. -1 switches each of them off. The fourth call changes
// the step, which both encoders must follow from the same point.
Observed EncodeObserved(Lh1Codec& codec, const Bytes& input, int read_fail, int write_fail, int cancel_at) {
  Observed o;
  MemorySource src{&input};
  src.fail_at_call = read_fail;
  src.fail_code = 154;
  o.sink.fail_at_call = write_fail;
  ProgressState ps;
  CodecProgress hook = [&](uint32_t done, uint32_t) {
    o.calls.emplace_back(done, ps.mark);
    if (o.calls.size() == 4) ps.step = 9000;
    return static_cast<int>(o.calls.size()) != cancel_at;
  };
  o.status = codec.Encode(src.Reader(), o.sink.Writer(), static_cast<uint32_t>(input.size()), &hook, ps, true, o.res);
  return o;
}

TEST(Lh1Codec, ThreadedEncoderFailsAndStopsAsTheSingleThreadedOne) {
  Bytes input = lzhtest::PascalCorpus(400000);
  // Without the corpus the comparison still runs, on generated text of the same length.
  if (input.empty()) input = WordText(400000, 7);
  Lh1Codec single;
  // The limit of UINT32_MAX keeps this codec on one thread; its results are the standard for the
  // threaded one.
  single.SetEncoderThreads(UINT32_MAX, 0, 1);
  struct Case {
    int read_fail, write_fail, cancel_at;
  };
  // The last case arms both a read and a write failure. The threaded encoder may read ahead, but
  // it must report the failure that the single-threaded order reaches first.
  const Case cases[] = {{-1, -1, -1}, {0, -1, -1}, {1, -1, -1},  {2, -1, -1}, {3, -1, -1},
                        {4, -1, -1},  {9, -1, -1}, {40, -1, -1}, {-1, 0, -1}, {-1, 5, -1},
                        {-1, -1, 1},  {-1, -1, 2}, {-1, -1, 7},  {-1, -1, 30}, {12, 3, -1}};
  for (uint32_t chunk : {1000u, 5000u, Lh1Codec::kDefaultParallelChunk}) {
    // One threaded codec runs through all cases of a chunk size, so each run after a failure or a
    // cancel also checks that the stopped run left nothing behind.
    Lh1Codec threaded;
    threaded.SetEncoderThreads(0, chunk, 3);
    for (const Case& c : cases) {
      SCOPED_TRACE("chunk " + std::to_string(chunk) + ", read fails at " + std::to_string(c.read_fail) +
                   ", write fails at " + std::to_string(c.write_fail) + ", cancel at " + std::to_string(c.cancel_at));
      const Observed a = EncodeObserved(single, input, c.read_fail, c.write_fail, c.cancel_at);
      const Observed b = EncodeObserved(threaded, input, c.read_fail, c.write_fail, c.cancel_at);
      EXPECT_EQ(a.status, b.status);
      EXPECT_EQ(a.res.packed, b.res.packed);
      EXPECT_EQ(a.res.unpacked, b.res.unpacked);
      EXPECT_EQ(a.res.crc16, b.res.crc16);
      EXPECT_EQ(a.sink.blocks, b.sink.blocks);
      EXPECT_TRUE(a.sink.data == b.sink.data);
      // Comparing the pairs checks the order, the counts and the marks of the hook calls, not just
      // how many there were.
      EXPECT_EQ(a.calls, b.calls);
    }
  }
}

// The worker count follows the processors the process may run on (its
// affinity mask, as under taskset), not the machine's count: one less than
// them, at most 8, none on a single processor.
TEST(Lh1Codec, WorkersFollowTheUsableProcessors) {
  EXPECT_EQ(0u, lh1::EncoderWorkers(0, 1, 8));
  EXPECT_EQ(1u, lh1::EncoderWorkers(0, 2, 8));
  // 9 processors less one is exactly the limit of 8; the next check, with 15, is where the limit
  // really cuts.
  EXPECT_EQ(8u, lh1::EncoderWorkers(0, 9, 8));
  EXPECT_EQ(8u, lh1::EncoderWorkers(0, 15, 8));
  // An explicit request wins over the processor count, even on a single processor.
  EXPECT_EQ(3u, lh1::EncoderWorkers(3, 1, 8));  // asked for
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(0, sched_getaffinity(0, sizeof(mine), &mine));
  EXPECT_EQ(static_cast<unsigned>(CPU_COUNT(&mine)), lh1::UsableCpus());
  // A successful query returns a mask with at least one processor set, so this search ends.
  // Processor 0 itself need not be in the mask.
  int first = 0;
  while (!CPU_ISSET(first, &mine)) ++first;
  unsigned seen = 0;
  // Passing 0 to sched_setaffinity changes the calling thread only, so the narrow mask ends with
  // this thread and later tests keep theirs. join comes before seen is read; if the mask could not
  // be set, seen stays 0 and the check fails.
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof(one), &one) == 0) seen = lh1::UsableCpus();
  }).join();
  EXPECT_EQ(1u, seen);
}

// The encoder stops at the size it was given: an input holding more bytes
// (a file that grew while it was read) ends the encoding at the block that
// passes the total, on one thread as on several.
TEST(Lh1Codec, InputLongerThanItsTotalIsAnError) {
  const Bytes text = WordText(300000, 5);
  struct Case {
    size_t have;
    uint32_t total;
    uint16_t status;
  };
  // The input arrives in blocks of 4096: with 9001 bytes for a total of 9000, the third block of
  // 809 passes the total. The pair 9000 and 9001 is the other direction, where a shorter input is
  // accepted and its real size reported.
  const Case cases[] = {{9000, 9000, 0},       {9001, 9000, kCodecInputGrew},       {8192, 8192, 0},
                        {8193, 8192, kCodecInputGrew}, {8192, 8191, kCodecInputGrew}, {9000, 9001, 0},
                        {300000, 300000, 0},   {300000, 299999, kCodecInputGrew},   {300000, 100000, kCodecInputGrew}};
  Lh1Codec single;
  single.SetEncoderThreads(UINT32_MAX, 0, 1);
  Lh1Codec threaded;
  threaded.SetEncoderThreads(0, 1000, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.have) + " bytes, total " + std::to_string(c.total));
    const Bytes input(text.begin(), text.begin() + static_cast<long>(c.have));
    Packed got[2];
    Lh1Codec* codecs[2] = {&single, &threaded};
    for (int k = 0; k < 2; ++k) {
      MemorySource src{&input};
      ProgressState ps;
      got[k].status = codecs[k]->Encode(src.Reader(), got[k].sink.Writer(), c.total, nullptr, ps, false, got[k].res);
    }
    EXPECT_EQ(c.status, got[0].status);
    // Bytes past the total must not be counted, even though the block holding them was read.
    EXPECT_LE(got[0].res.unpacked, c.total);
    if (c.status == 0) {
      EXPECT_EQ(c.have, got[0].res.unpacked);
    }
    // Stopping at the same block on both codecs means equal counts, CRC and output, including what
    // was written before the error.
    EXPECT_EQ(got[0].status, got[1].status);
    EXPECT_EQ(got[0].res.unpacked, got[1].res.unpacked);
    EXPECT_EQ(got[0].res.packed, got[1].res.packed);
    EXPECT_EQ(got[0].res.crc16, got[1].res.crc16);
    EXPECT_TRUE(got[0].sink.data == got[1].sink.data);
  }
}

// A hook that sets a huge progress step makes the mark stop at the largest
// count, not wrap round to call the hook at every symbol.
TEST(Lh1Codec, ProgressMarkDoesNotWrap) {
  Lh1Codec codec;
  const Bytes input = WordText(120000, 3);
  MemorySource src{&input};
  MemorySink sink;
  ProgressState ps;
  int calls = 0;
  CodecProgress hook = [&](uint32_t, uint32_t) {
    // The mark is already 4096 during the first call. Adding the huge step at the second call
    // would wrap to 4095 and trigger the hook again and again; held at the maximum, it is never
    // passed, so two calls remain.
    if (++calls == 1) ps.step = 0xFFFFFFFFu;
    return true;
  };
  EncodeResult res;
  ASSERT_EQ(0, codec.Encode(src.Reader(), sink.Writer(), static_cast<uint32_t>(input.size()), &hook, ps, false, res));
  EXPECT_EQ(2, calls);
  EXPECT_EQ(0xFFFFFFFFu, ps.mark);
}

// ---- An independent decoder --------------------------------------------------

TEST(Lh1Codec, IndependentDecoderExpandsOurStreams) {
  // The external tool is optional: when the shell does not find it, the test is skipped and not
  // failed.
  if (std::system("command -v lhasa >/dev/null 2>&1") != 0) GTEST_SKIP() << "lhasa is not installed";
  const Bytes pascal = lzhtest::PascalCorpus(1500000);
  if (pascal.empty()) GTEST_SKIP() << "Free Pascal sources not installed under " << lzhtest::kFpcSourceDir;
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char dir_template[] = "/tmp/kelp-codec-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir_template));
  const std::string dir = dir_template;
  Lh1Codec codec;
  // The whole corpus, and a few single snippets of it.
  std::vector<Bytes> inputs = {pascal, Bytes(pascal.begin(), pascal.begin() + 3000),
                               Bytes(pascal.begin() + 777777, pascal.begin() + 777777 + 24098)};
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(i);
    const Bytes& input = inputs[i];
    Packed p = EncodeBytes(codec, input);
    ASSERT_EQ(0, p.status);
    const std::string archive = dir + "/t" + std::to_string(i) + ".lzh";
    // The archive header carries the unpacked size and CRC that the encoder reported, so the tool
    // checks those figures along with the stream.
    ASSERT_TRUE(lzhtest::WriteWholeFile(
        archive, lzhtest::MakeLevel0Archive("SNIPPET.PAS", "-lh1-", p.sink.data, p.res.unpacked, p.res.crc16)));
    const std::string expanded = dir + "/out" + std::to_string(i);
    const std::string cmd = "lhasa pq '" + archive + "' > '" + expanded + "'";
    EXPECT_EQ(0, std::system(cmd.c_str()));
    Bytes got;
    ASSERT_TRUE(lzhtest::ReadWholeFile(expanded, got));
    EXPECT_EQ(input.size(), got.size());
    EXPECT_TRUE(input == got);
    const std::string test_cmd = "lhasa tq '" + archive + "' >/dev/null 2>&1";  // its own CRC check
    // The exit status shows whether the tool accepted the archive, so this covers the stored CRC
    // separately from the comparison of the expanded bytes.
    EXPECT_EQ(0, std::system(test_cmd.c_str()));
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace kelp
