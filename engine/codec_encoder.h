// The lh1 encoder: input in blocks, the single-threaded match finder that
// runs a little ahead of the coder, the bit output, and the one coding loop
// that both the single-threaded and the threaded finder feed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/codec.h"
#include "engine/codec_io.h"
#include "engine/codec_params.h"
#include "engine/codec_state.h"

namespace kelp::lh1 {

// The encoder's input: blocks read through the CodecIo (CRC-16 over each),
// or, once, what the threaded encoder read ahead before it found the input
// too short for it, served again block by block, then its end or its error.
struct EncoderInput {
  EncoderInput(Lh1State& s, CodecIo& io) : s_(s), io_(io) {}

  int GetByte() {
    if (pos_ < have_) return s_.in[pos_++];
    return Refill();
  }
  void Replay(const uint8_t* data, size_t len, uint16_t status) {
    replay_ = data;
    replay_len_ = len;
    replay_pos_ = 0;
    replay_status_ = status;
  }

 private:
  int Refill();

  Lh1State& s_;
  CodecIo& io_;
  size_t pos_ = 0, have_ = 0;
  bool end_ = false;
  const uint8_t* replay_ = nullptr;
  size_t replay_len_ = 0, replay_pos_ = 0;
  uint16_t replay_status_ = 0;
};

// The single-threaded match finder, running ahead of the coder.  Step t
// (t >= 1) removes the oldest string, stores the next input byte and inserts
// the string at the new coding position; once the input is over it only
// removes and inserts while look-ahead remains.  Its result, kept in
// results[t mod kResultRing], is the match that insert found.  Step 0 is the
// first insert.  The sequence of tree operations depends on the input alone,
// so the coder can read the result of any step it lands on.  The finder stays
// at most kFindAhead + 2 steps ahead: well inside the ring of results, and far
// from overwriting bytes that the coder's strings still use.
struct RingFinder {
  RingFinder(Lh1State& s, EncoderInput& input) : s_(s), input_(input) {}

  // Inserts the 60 strings before the coding position and the one at it;
  // `look` bytes of look-ahead were read.
  void Begin(int look);
  // Makes sure step `upto` has a result.
  void Reached(uint64_t upto) { FindSteps(upto); }
  uint32_t ResultAt(uint64_t t) const { return s_.results[t & (kResultRing - 1)]; }
  // Steps up to t that stored an input byte.
  uint64_t ReadSteps(uint64_t t) const { return input_over_ && input_steps_ < t ? input_steps_ : t; }

 private:
  void FindSteps(uint64_t upto);
  uint32_t Insert(int r);
  void PutByteAt(int s, int c) {
    s_.text[s] = static_cast<uint8_t>(c);
    if (s < kMirror) s_.text[s + kRingSize] = static_cast<uint8_t>(c);
  }

  Lh1State& s_;
  EncoderInput& input_;
  uint64_t computed_ = 0;     // steps with a result
  uint64_t input_steps_ = 0;  // steps that stored an input byte, final once input_over_
  bool input_over_ = false;
  bool finder_done_ = false;
  int fs_ = 0, fr_ = 0;  // oldest and coding positions
  int look_ = 0;         // look-ahead once the input is over
};

class Encoder {
 public:
  Encoder(Lh1State& s, CodecIo& io, ProgressState& ps) : s_(s), io_(io), ps_(ps), input_(s, io) {}

  // The whole stream with the single-threaded finder.
  void Run();
  // The packed count, the bytes consumed and the CRC-16 so far.
  void Result(EncodeResult& res) const;

  // --- for the threaded encoder (codec_parallel.cpp)
  EncoderInput& Input() { return input_; }
  CodecIo& Io() { return io_; }
  // Starts coding (a fresh Huffman tree) with `first` bytes of look-ahead read.
  void BeginCoding(uint32_t first) {
    s_.tree.Reset();
    first_ = consumed_ = first;
    len_ = static_cast<int>(first);
    step_ = 0;
  }
  uint64_t Step() const { return step_; }
  // Codes the steps the finder has results for, from the current one up to
  // `end` (the coder lands on some and skips the rest of each match).
  // False when the stream is over or stopped (status set).
  template <class Finder>
  bool Code(Finder& finder, uint64_t end);
  // Pads the pending bits to whole bytes and writes the buffer.
  void FlushBits();

 private:
  void PutBits(uint32_t code, int len);
  void PutSymbol(int c);
  void PutPosition(unsigned p);
  void WriteOut(size_t n);

  Lh1State& s_;
  CodecIo& io_;
  ProgressState& ps_;
  EncoderInput input_;

  uint64_t acc_ = 0;  // pending bits in the low nbits_
  int nbits_ = 0;
  size_t out_n_ = 0;
  uint64_t packed_ = 0;  // bytes emitted, the pad byte included

  uint64_t step_ = 0;      // the coder's step
  int len_ = 0;            // look-ahead left
  uint32_t first_ = 0;     // bytes read before the first step
  uint32_t consumed_ = 0;  // bytes read by the steps up to the coder's
};

template <class Finder>
bool Encoder::Code(Finder& finder, uint64_t end) {
  uint64_t t = step_;
  int len = len_;
  bool go = true;
  while (t < end) {
    const uint32_t m = finder.ResultAt(t);
    int match_len = MatchLength(m);
    if (match_len > len) match_len = len;
    if (match_len <= kThreshold) {
      match_len = 1;
      PutSymbol(MatchByte(m));
    } else {
      PutSymbol(MatchSymbol(match_len));
      PutPosition(MatchPosition(m));
    }
    t += static_cast<uint64_t>(match_len);
    finder.Reached(t);
    if (io_.status != 0) {
      go = false;
      break;
    }
    // Bytes read so far by the steps up to t, and the look-ahead left.
    const uint64_t read_steps = finder.ReadSteps(t);
    consumed_ = first_ + static_cast<uint32_t>(read_steps);
    len = static_cast<int>(first_) - static_cast<int>(t - read_steps);
    if (!io_.PassMark(ps_, consumed_) || len <= 0) {
      go = false;
      break;
    }
  }
  step_ = t;
  len_ = len;
  return go;
}

}  // namespace kelp::lh1
