// The codec's working storage, allocated once per Lh1Codec and reused for
// every file.
#pragma once

#include <cstdint>

#include "engine/codec_huffman.h"
#include "engine/codec_match_tree.h"
#include "engine/codec_params.h"

namespace kelp {

struct Lh1State {
  lh1::HuffTree tree;

  // Encoder: the ring with the mirror of its first 59 bytes behind it, and
  // the single-threaded match finder's trees over it.
  uint8_t text[lh1::kRingSize + lh1::kMirror + lh1::kLoadPad];
  lh1::MatchTree finder;
  // Match results of the steps the finder is ahead of the coder.
  uint32_t results[lh1::kResultRing];

  // Decoder ring.
  uint8_t ring[lh1::kRingSize];

  uint8_t in[lh1::kBlock + 8];
  uint8_t out[lh1::kDecodeOutSize + 8];
};

}  // namespace kelp
