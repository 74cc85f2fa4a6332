// The lh1 codec's facade: the Lh1Codec calls, and the one place where the
// caller's callbacks, the CRC-16, the counts and the progress are handled
// (CodecIo).  The parts:
//   codec_params.h      the stream's parameters and the match result word
//   codec_position.h    the fixed code of match positions
//   codec_huffman.*     the adaptive Huffman tree of encoder and decoder
//   codec_match_tree.*  the match finder's trees, used by both finders
//   codec_encoder.*     input, single-threaded finder, bit output, the coding loop
//   codec_pool.*        worker threads and the processor count
//   codec_parallel.*    the threaded finder and its chunk pipeline
//   codec_decoder.*     the decoder and the stored copy
//
// The encoder yields exactly the bytes of the reference encoder of the
// stream (the tests compare it with a plain transcription,
// tests/engine/codec_reference.h) but is organised for speed: the match
// finder runs a little ahead of the coder and stores one result per
// position, inserts into two different trees walk down together, compares go
// by 64-bit words, and bits leave through a 64-bit accumulator.  Details that
// shape the output: the ring starts with blanks at 0..4035 and zeros behind
// them, including the 59-byte mirror behind position 4095 (as a static buffer
// would); among equally long matches on the search path the nearest wins; a
// 60-byte match replaces the old node.
#include "engine/codec.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/codec_decoder.h"
#include "engine/codec_encoder.h"
#include "engine/codec_io.h"
#include "engine/codec_parallel.h"
#include "engine/codec_state.h"

namespace kelp {

// ---- The caller's side ------------------------------------------------------------

namespace lh1 {

uint16_t CodecIo::Read(uint8_t* buf, size_t n, size_t& got) {
  got = 0;
  const uint16_t st = in(buf, n, got);
  if (st != 0) return st;
  got = std::min(got, n);
  taken += got;
  return 0;
}

uint16_t CodecIo::ReadWithinTotal(uint8_t* buf, size_t& got) {
  const uint16_t st = Read(buf, kBlock, got);
  if (st != 0) return st;
  return taken > total ? kCodecInputGrew : 0;
}

bool CodecIo::Write(const uint8_t* buf, size_t n) {
  const uint16_t st = out(buf, n);
  if (st == 0) return true;
  status = st;
  return false;
}

bool CodecIo::Report(uint32_t done) {
  if (progress == nullptr || !*progress || (*progress)(done, total)) return true;
  status = kCodecCancelled;
  return false;
}

bool CodecIo::Deliver(const uint8_t* buf, size_t n) {
  if (n == 0) return true;
  AddToCrc(buf, n);
  if (!Write(buf, n)) return false;
  written += n;
  return Report(static_cast<uint32_t>(written));
}

}  // namespace lh1

// ---- Lh1Codec -------------------------------------------------------------------

Lh1Codec::Lh1Codec() : state_(new (std::nothrow) Lh1State) {
  if (state_) std::memset(state_.get(), 0, sizeof(Lh1State));
}

Lh1Codec::~Lh1Codec() = default;

void Lh1Codec::SetEncoderThreads(uint32_t threshold, uint32_t chunk, unsigned workers) {
  if (!parallel_) parallel_.reset(new (std::nothrow) Lh1Parallel);
  if (!parallel_) return;
  if (workers != parallel_->workers) parallel_->pool.reset();
  parallel_->threshold = threshold;
  parallel_->chunk = std::max<uint32_t>(chunk, 256);
  parallel_->workers = workers;
}

uint16_t Lh1Codec::Encode(const CodecRead& in, const CodecWrite& out, uint32_t total, const CodecProgress* progress,
                          ProgressState& ps, bool call_initial, EncodeResult& res) {
  res = {};
  if (!state_) return kCodecNoMemory;
  lh1::CodecIo io(in, out, progress, total);
  if (call_initial && !io.Report(0)) return io.status;
  lh1::Encoder enc(*state_, io, ps);
  bool threaded = false;
  if (total >= (parallel_ ? parallel_->threshold : kDefaultParallelThreshold)) {
    if (!parallel_) parallel_.reset(new (std::nothrow) Lh1Parallel);
    threaded = parallel_ && parallel_->Prepare();
  }
  if (threaded) {
    parallel_->Encode(enc);
  } else {
    enc.Run();
  }
  enc.Result(res);
  return io.status;
}

uint16_t Lh1Codec::Decode(const CodecRead& in, uint32_t packed, uint32_t unpacked, const CodecWrite& out,
                          const CodecProgress* progress, DecodeResult& res) {
  res = {};
  if (!state_) return kCodecNoMemory;
  lh1::CodecIo io(in, out, progress, unpacked);
  lh1::Decoder dec(*state_, io, packed);
  dec.Run();
  res.written = static_cast<uint32_t>(io.written);
  res.crc16 = io.crc;
  return io.status;
}

uint16_t Lh1Codec::CopyStored(const CodecRead& in, uint32_t size, const CodecWrite& out,
                              const CodecProgress* progress, DecodeResult& res) {
  res = {};
  if (!state_) return kCodecNoMemory;
  lh1::CodecIo io(in, out, progress, size);
  lh1::CopyStoredBytes(*state_, io, size);
  res.written = static_cast<uint32_t>(io.written);
  res.crc16 = io.crc;
  return io.status;
}

}  // namespace kelp
