// The lh1 encoder's input, single-threaded match finder and bit output.
#include "engine/codec_encoder.h"

#include <algorithm>
#include <cstring>

#include "engine/codec_position.h"

namespace kelp::lh1 {

// Answers the first byte of a fresh block, or -1 at the end or on an error, and keeps answering -1
// once end_ is set. A short block sets end_ at once, yet its bytes are still served before that
// -1.
int EncoderInput::Refill() {
  if (end_) return -1;
  size_t got = 0;
  uint16_t st = 0;
  if (replay_ == nullptr) {
    st = io_.ReadWithinTotal(s_.in, got);
  } else if (replay_pos_ < replay_len_) {
    got = std::min(kBlock, replay_len_ - replay_pos_);
    std::memcpy(s_.in, replay_ + replay_pos_, got);
    replay_pos_ += got;
  } else {
    st = replay_status_;
  }
  if (st != 0) {
    io_.status = st;
    end_ = true;
    return -1;
  }
  if (got < kBlock) end_ = true;
  io_.AddToCrc(s_.in, got);
  have_ = got;
  pos_ = 0;
  if (got == 0) return -1;
  return s_.in[pos_++];
}

// ---- Single-threaded match finder --------------------------------------------

uint32_t RingFinder::Insert(int r) {
  // The bytes from r on must already be in text, mirror included, because the descent reads
  // straight on from &s_.text[r] without wrapping.
  Descent d;
  s_.finder.Insert<NodeBytes::kAtRingPosition, false>(d, &s_.text[r], static_cast<unsigned>(r));
  return MatchTree::Answer(d);
}

void RingFinder::Begin(int look) {
  fs_ = 0;
  fr_ = kStartPos;
  look_ = look;
  s_.finder.InsertFillStrings(&s_.text[kStartPos]);
  s_.results[0] = Insert(kStartPos);
  computed_ = 1;
}

// Runs steps until step `upto` has a result (and a little further, in one
// go), or until the last step.
void RingFinder::FindSteps(uint64_t upto) {
  constexpr uint64_t kMask = kResultRing - 1;
  uint32_t* const results = s_.results;
  MatchTree& tree = s_.finder;
  const uint64_t target = upto + kFindAhead;
  // Steps up to `upto` are owed to the coder. Those beyond it are run only while input lasts, and
  // a pair may pass the target by one.
  while (computed_ <= upto || (computed_ < target && !finder_done_ && !input_over_)) {
    if (finder_done_) return;
    const uint64_t t = computed_;
    if (!input_over_) {
      const int c1 = input_.GetByte();
      if (c1 < 0) {
        // Step t stored nothing, so computed_ stays put and the same step is run again by the
        // removal-only branch.
        input_over_ = true;
        input_steps_ = t - 1;
        continue;
      }
      const int c2 = input_.GetByte();
      const int s1 = fs_, s2 = (fs_ + 1) & kRingMask;
      const int r1 = (fr_ + 1) & kRingMask, r2 = (fr_ + 2) & kRingMask;
      const uint8_t tree1 = s_.text[r1];
      // The pair must find what two single steps would. The strings at r1 and r2 need different
      // first bytes, and the string leaving s2 must not be in r1's tree, since step t may still
      // match it.
      if (c2 >= 0 && tree1 != s_.text[r2] && (!tree.Holds(s2) || s_.text[s2] != tree1)) {
        // Steps t and t + 1 touch different trees: both removals first, then
        // both inserts together.
        tree.Remove(s1);
        PutByteAt(s1, c1);
        tree.Remove(s2);
        PutByteAt(s2, c2);
        Descent a, b;
        tree.InsertPair<NodeBytes::kAtRingPosition, false>(a, &s_.text[r1], static_cast<unsigned>(r1), b,
                                                           &s_.text[r2], static_cast<unsigned>(r2));
        results[t & kMask] = MatchTree::Answer(a);
        results[(t + 1) & kMask] = MatchTree::Answer(b);
        fs_ = (fs_ + 2) & kRingMask;
        fr_ = r2;
        computed_ = t + 2;
        continue;
      }
      // The old string leaves its tree before its first byte is overwritten. Step t is finished
      // before s2 is touched.
      tree.Remove(s1);
      PutByteAt(s1, c1);
      fs_ = s2;
      fr_ = r1;
      results[t & kMask] = Insert(r1);
      computed_ = t + 1;
      if (c2 < 0) {
        input_over_ = true;
        input_steps_ = t;
        continue;
      }
      tree.Remove(s2);
      PutByteAt(s2, c2);
      fs_ = (fs_ + 1) & kRingMask;
      fr_ = r2;
      results[(t + 1) & kMask] = Insert(r2);
      computed_ = t + 2;
    } else {
      tree.Remove(fs_);
      fs_ = (fs_ + 1) & kRingMask;
      fr_ = (fr_ + 1) & kRingMask;
      // On the last step this 0 is only a placeholder: the coder lands there with no look-ahead
      // left and stops. With look_ at 3, two more strings are inserted and the third step ends the
      // finder.
      results[t & kMask] = 0;
      if (--look_ > 0) {
        results[t & kMask] = Insert(fr_);
      } else {
        finder_done_ = true;
      }
      computed_ = t + 1;
    }
  }
}

// ---- Bit output -----------------------------------------------------------------

void Encoder::WriteOut(size_t n) {
  // After a failure nothing more goes out, but PutBits still winds its buffer back, so it cannot
  // overrun before Code sees the status.
  if (n == 0 || io_.status != 0) return;
  io_.Write(s_.out, n);
}

// Appends len (0..32) bits, most significant first.
inline void Encoder::PutBits(uint32_t code, int len) {
  // Fewer than 32 bits are pending on entry, so at most 63 are in use. With 20 pending and 16
  // added, 32 go out and 4 stay. Bits already sent remain above nbits_ and are cut off by the
  // cast. The code must have no bits above len.
  acc_ = (acc_ << len) | code;
  nbits_ += len;
  if (nbits_ >= 32) {
    nbits_ -= 32;
    const uint32_t w = static_cast<uint32_t>(acc_ >> nbits_);
    uint8_t* o = &s_.out[out_n_];
    o[0] = static_cast<uint8_t>(w >> 24);
    o[1] = static_cast<uint8_t>(w >> 16);
    o[2] = static_cast<uint8_t>(w >> 8);
    o[3] = static_cast<uint8_t>(w);
    out_n_ += 4;
    packed_ += 4;
    if (out_n_ >= kBlock) {
      WriteOut(kBlock);
      out_n_ -= kBlock;
      std::memcpy(s_.out, s_.out + kBlock, out_n_);
    }
  }
}

// Sends the code of symbol c and counts the symbol.
void Encoder::PutSymbol(int c) {
  int len = 0;
  const uint64_t code = s_.tree.CodeOf(c, len);
  // A 40-bit code goes out as its top 8 bits, then its low 32.
  if (len > 32) {
    PutBits(static_cast<uint32_t>(code >> 32), len - 32);
    len = 32;
  }
  PutBits(static_cast<uint32_t>(code), len);
  // The count comes after the code is taken, as the decoder updates its tree only after reading
  // the symbol.
  s_.tree.Update(c);
}

void Encoder::PutPosition(unsigned p) {
  const PositionBits b = EncodePositionBits(p);
  PutBits(b.bits, b.count);
}

void Encoder::FlushBits() {
  while (nbits_ >= 8) {
    nbits_ -= 8;
    s_.out[out_n_++] = static_cast<uint8_t>(acc_ >> nbits_);
    ++packed_;
  }
  // With 13 bits pending, the loop sends 8 and the other 5 are moved up by 3, leaving three zero
  // bits at the bottom.
  if (nbits_ > 0) {
    s_.out[out_n_++] = static_cast<uint8_t>(acc_ << (8 - nbits_));
    ++packed_;
    nbits_ = 0;
  }
  // out_n_ < kBlock + 8 here; write in blocks of at most kBlock.
  if (out_n_ > kBlock) {
    WriteOut(kBlock);
    out_n_ -= kBlock;
    std::memmove(s_.out, s_.out + kBlock, out_n_);
  }
  WriteOut(out_n_);
  out_n_ = 0;
}

// ---- The stream ---------------------------------------------------------------

void Encoder::Run() {
  uint8_t* const text = s_.text;
  s_.finder.Reset();
  // The decoder fills its ring the same way, so matches may reach back into bytes that precede the
  // input.
  std::memset(text, kFill, kStartPos);
  std::memset(text + kStartPos, 0, sizeof(s_.text) - kStartPos);

  int len = 0;
  int c;
  while (len < kMaxMatch && (c = input_.GetByte()) >= 0) text[kStartPos + len++] = static_cast<uint8_t>(c);
  BeginCoding(static_cast<uint32_t>(len));
  if (io_.status == 0 && len > 0) {
    RingFinder finder(s_, input_);
    finder.Begin(len);
    // With no step limit, Code returns only when the look-ahead is used up or a status is set.
    Code(finder, UINT64_MAX);
  }
  if (io_.status == 0) FlushBits();
}

// After an early stop the CRC-16 may cover more bytes than unpacked tells: it is taken per block
// read, while consumed_ follows the coder's step.
void Encoder::Result(EncodeResult& res) const {
  res.packed = static_cast<uint32_t>(std::min<uint64_t>(packed_, UINT32_MAX));
  res.unpacked = consumed_;
  res.crc16 = io_.crc;
}

}  // namespace kelp::lh1
