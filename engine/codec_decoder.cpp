// The lh1 decoder and the stored copy.
#include "engine/codec_decoder.h"

#include <algorithm>
#include <cstring>

#include "engine/codec_huffman.h"
#include "engine/codec_position.h"

namespace kelp::lh1 {

bool Decoder::ReadBlock() {
  if (in_end_ || in_left_ == 0) return false;
  const size_t want = std::min<size_t>(kBlock, in_left_);
  size_t got = 0;
  const uint16_t st = io_.Read(s_.in, want, got);
  if (st != 0) {
    io_.status = st;
    in_end_ = true;
    return false;
  }
  in_left_ -= static_cast<uint32_t>(got);
  if (got < want) in_end_ = true;
  in_pos_ = 0;
  in_have_ = got;
  return got > 0;
}

// Tops the bit register up to at least 57 bits; past the end of the stream
// it is topped up with zero bits, counted in pad_.  The register lives in the
// caller's locals (kept in registers across the byte stores of the decoding
// loop).
inline void Decoder::Fill(uint64_t& bits, int& nbits) {
  while (nbits <= 56) {
    if (in_have_ - in_pos_ >= 8) {
      const int take = (63 - nbits) >> 3;
      bits |= LoadBig64(&s_.in[in_pos_]) >> nbits;
      // Clear what lies below the bytes taken (kept zero by the invariant).
      const int valid = nbits + take * 8;
      bits &= ~uint64_t{0} << (64 - valid);
      in_pos_ += static_cast<size_t>(take);
      nbits = valid;
      return;
    }
    if (in_pos_ < in_have_) {
      bits |= static_cast<uint64_t>(s_.in[in_pos_++]) << (56 - nbits);
      nbits += 8;
      continue;
    }
    if (!ReadBlock()) {
      pad_ += 64 - nbits;  // the register below the valid bits is zero
      nbits = 64;
      return;
    }
  }
}

void Decoder::Run() {
  HuffTree& tree = s_.tree;
  uint8_t* const ring = s_.ring;
  uint8_t* const out = s_.out;
  tree.Reset();
  std::memset(ring, kFill, kStartPos);
  std::memset(ring + kStartPos, 0, kRingSize - kStartPos);
  unsigned r = kStartPos;
  size_t on = 0;
  uint32_t produced = 0;
  const uint32_t total = io_.total;
  uint64_t bits = 0;  // next bit at bit 63; bits below the valid ones are 0
  int nbits = 0;

  while (produced < total) {
    if (nbits < 48) {
      Fill(bits, nbits);
      if (io_.status != 0) break;
    }
    unsigned c = tree.son[kRootNode];
    while (c < static_cast<unsigned>(kTreeNodes)) {
      if (__builtin_expect(nbits == 0, 0)) Fill(bits, nbits);
      c += static_cast<unsigned>(bits >> 63);
      bits <<= 1;
      --nbits;
      c = tree.son[c];
    }
    if (__builtin_expect(nbits < pad_, 0)) {
      io_.status = kCodecDamaged;
      break;
    }
    c -= kTreeNodes;
    tree.Update(static_cast<int>(c));
    if (c < 256) {
      out[on++] = static_cast<uint8_t>(c);
      ring[r] = static_cast<uint8_t>(c);
      r = (r + 1) & kRingMask;
      ++produced;
    } else {
      if (nbits < 14) Fill(bits, nbits);
      const unsigned first = static_cast<unsigned>(bits >> 56);
      const int nb = kPositionCode.len_by_byte[first] + kPositionLowBits;
      const unsigned p = (static_cast<unsigned>(kPositionCode.upper_by_byte[first]) << kPositionLowBits) |
                         (static_cast<unsigned>(bits >> (64 - nb)) & ((1u << kPositionLowBits) - 1));
      bits <<= nb;
      nbits -= nb;
      if (__builtin_expect(nbits < pad_, 0)) {
        io_.status = kCodecDamaged;
        break;
      }
      unsigned from = (r - p - 1) & kRingMask;
      uint32_t n = c - MatchSymbol(0);
      n = std::min(n, total - produced);
      uint8_t* o = out + on;
      if (from + n <= kRingSize && r + n <= kRingSize && (from + n <= r || r + n <= from)) {
        // No wrap and no overlap: a plain copy.
        std::memcpy(o, ring + from, n);
        std::memcpy(ring + r, o, n);
        r = (r + n) & kRingMask;
      } else {
        for (uint32_t k = 0; k < n; ++k) {
          const uint8_t b = ring[from];
          from = (from + 1) & kRingMask;
          o[k] = b;
          ring[r] = b;
          r = (r + 1) & kRingMask;
        }
      }
      on += n;
      produced += n;
    }
    if (on > kBlock - 1) {
      if (!io_.Deliver(out, on)) break;
      on = 0;
    }
  }
  if (io_.status == 0) io_.Deliver(out, on);
}

void CopyStoredBytes(Lh1State& s, CodecIo& io, uint32_t size) {
  uint32_t left = size;
  while (left > 0 && io.status == 0) {
    const size_t want = std::min<size_t>(left, kBlock);
    size_t got = 0;
    const uint16_t st = io.Read(s.out, want, got);
    if (st != 0) {
      io.status = st;
      break;
    }
    if (!io.Deliver(s.out, got)) break;
    left -= static_cast<uint32_t>(got);
    if (got < want) {
      io.status = kCodecShortRead;
      break;
    }
  }
}

}  // namespace kelp::lh1
