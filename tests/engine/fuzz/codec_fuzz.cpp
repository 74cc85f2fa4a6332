// Fuzz target of the lh1 codec.  Input: byte 0 selects the read block
// pattern, bytes 1..3 give the unpacked size (up to 128 KB), the rest is a packed
// stream.  The stream is expanded (every run must end with exactly the
// unpacked size, or as damaged with less, in blocks of at most 4155 bytes,
// with a CRC-16 of what was written, reading nothing behind the stream), and the same bytes are encoded (the stream must equal the plain
// encoder's) and expanded back.  The threaded encoder (small chunks whose
// size byte 0 picks) must give the same stream, status and counts.
//
//   CXX=clang++ cmake -S . -B build/fuzz -DKELP_FUZZ=ON -DKELP_BENCH=OFF
//   cmake --build build/fuzz --target codec_fuzz
//   build/fuzz/tests/engine/fuzz/codec_fuzz -max_total_time=300 -max_len=20000
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/codec.h"
#include "engine/crc.h"
#include "tests/engine/codec_reference.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Source {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  unsigned pattern;
  kelp::CodecRead Reader() {
    return [this](uint8_t* buf, size_t n, size_t& got) -> uint16_t {
      // Some patterns answer fewer bytes than asked before the end (a short
      // block is the end of input to the codec).
      size_t want = n;
      if ((pattern & 3) == 1) want = n / 2 + 1;
      got = std::min(want, size - pos);
      if (got) std::memcpy(buf, data + pos, got);
      pos += got;
      return 0;
    };
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static kelp::Lh1Codec codec;
  const unsigned pattern = data[0];
  const uint32_t unpacked = (static_cast<uint32_t>(data[1]) | (data[2] << 8) | (data[3] << 16)) & 0x1FFFF;
  const uint8_t* stream = data + 4;
  const size_t n = size - 4;

  std::vector<uint8_t> out;
  kelp::CodecWrite sink = [&](const uint8_t* b, size_t len) -> uint16_t {
    Check(len > 0 && len <= 4155);
    out.insert(out.end(), b, b + len);
    return 0;
  };

  Source src{stream, n, 0, pattern};
  kelp::DecodeResult dr;
  const uint16_t st = codec.Decode(src.Reader(), static_cast<uint32_t>(n), unpacked, sink, nullptr, dr);
  Check(st == 0 || st == kelp::kCodecDamaged);
  Check(st == 0 ? dr.written == unpacked : dr.written < unpacked);
  Check(out.size() == dr.written && src.pos <= n);
  Check(dr.crc16 == kelp::Crc16(0, out.data(), out.size()));

  // Encode the stream bytes and expand them again.
  std::vector<uint8_t> packed;
  kelp::CodecWrite psink = [&](const uint8_t* b, size_t len) -> uint16_t {
    packed.insert(packed.end(), b, b + len);
    return 0;
  };
  Source plain{stream, n, 0, 0};
  kelp::ProgressState ps;
  kelp::EncodeResult er;
  Check(codec.Encode(plain.Reader(), psink, static_cast<uint32_t>(n), nullptr, ps, false, er) == 0);
  Check(er.unpacked == n && er.packed == packed.size());
  static kelp::lzhtest::PlainLh1Encoder plain_encoder;  // the same bytes as the plain transcription
  Check(plain_encoder.Encode(std::vector<uint8_t>(stream, stream + n)) == packed);
  {
    static kelp::Lh1Codec threaded;
    threaded.SetEncoderThreads(0, 256 + (pattern >> 2) * 97, 1 + (pattern >> 6));
    std::vector<uint8_t> packed2;
    kelp::CodecWrite sink2 = [&](const uint8_t* b, size_t len) -> uint16_t {
      packed2.insert(packed2.end(), b, b + len);
      return 0;
    };
    Source again{stream, n, 0, 0};
    kelp::ProgressState ps2;
    kelp::EncodeResult er2;
    Check(threaded.Encode(again.Reader(), sink2, static_cast<uint32_t>(n), nullptr, ps2, false, er2) == 0);
    Check(packed2 == packed && er2.packed == er.packed && er2.unpacked == er.unpacked && er2.crc16 == er.crc16);
  }
  out.clear();
  Source back{packed.data(), packed.size(), 0, 0};
  Check(codec.Decode(back.Reader(), er.packed, static_cast<uint32_t>(n), sink, nullptr, dr) == 0);
  Check(out.size() == n && (n == 0 || std::memcmp(out.data(), stream, n) == 0));
  return 0;
}
