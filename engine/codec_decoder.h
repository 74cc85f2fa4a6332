// The lh1 decoder, and the copy of a stored entry through the same output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/codec_io.h"
#include "engine/codec_params.h"
#include "engine/codec_state.h"

namespace kelp::lh1 {

class Decoder {
 public:
  // Reads at most `packed` bytes of stream through io; io.total is the
  // unpacked size.
  Decoder(Lh1State& s, CodecIo& io, uint32_t packed) : s_(s), io_(io), in_left_(packed) {}

  // Expands io.total bytes, or stops at the first failure.
  void Run();

 private:
  void Fill(uint64_t& bits, int& nbits);
  bool ReadBlock();

  Lh1State& s_;
  CodecIo& io_;
  size_t in_pos_ = 0, in_have_ = 0;
  bool in_end_ = false;
  uint32_t in_left_;  // packed bytes not yet read
  // Zero bits at the bottom of the bit register that are not input, put
  // there once the stream is over: a symbol that uses one needs more input
  // than the packed size holds.
  int pad_ = 0;
};

// Copies `size` stored bytes in blocks of at most kBlock through io.Deliver;
// an input that ends early is a short read, after what it held was written.
void CopyStoredBytes(Lh1State& s, CodecIo& io, uint32_t size);

}  // namespace kelp::lh1
