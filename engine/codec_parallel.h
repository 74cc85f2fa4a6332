// The threaded encoder: the match finder's trees spread over worker
// threads, chunk by chunk, while the calling thread codes the chunk before.
//
// The trees evolve from the input alone: step t removes the string at stream
// index t - 1 and inserts the one at kStartPos + t, where the stream is the
// 4036 blanks of the ring's start followed by the input, and each operation
// touches only the tree of the string's first byte.  So every tree can be
// kept by one finder, in its own copy of the link arrays, which goes through
// all steps of a chunk and does the inserts of its trees (removals of strings
// it does not hold find them absent).  A finder reads strings from a linear
// window on the stream: a node at ring position p seen from the string at
// stream index a (ring position r) is the one at a - ((r - p) mod 4096).
// Once the input is over the ring stops changing, and the 60 bytes behind
// the last one read back as the ring held them: the bytes 4096 before (the
// input is at least 12 KB long here, so neither the initial blanks nor the
// zeroed mirror can show up there).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/codec.h"
#include "engine/codec_match_tree.h"
#include "engine/codec_pool.h"

namespace kelp {

namespace lh1 {

// The trees of one finder: those it owns, and the work they cost.
struct FinderTrees {
  MatchTree tree;
  bool owned[kRoots];
  uint64_t levels[kRoots];  // descent levels per owned tree, for balancing the work
  double seconds;           // time spent in Find since the last balancing

  void Reset();
  // Hands tree b with its nodes and its measured work to `to`.
  void MoveTree(int b, FinderTrees& to);
  // Steps t0..t1-1 (t1 at most the input length); win[j - base] is stream
  // byte j.  Stores the result of every insert it owns at res[t - t0].
  void Find(const uint8_t* win, uint64_t base, uint64_t t0, uint64_t t1, uint32_t* res);
  void TimedFind(const uint8_t* win, uint64_t base, uint64_t t0, uint64_t t1, uint32_t* res);
};

class Encoder;

}  // namespace lh1

// The pool and the storage of the threaded encoder, kept by an Lh1Codec
// from its first large input on.
struct Lh1Parallel {
  uint32_t threshold = Lh1Codec::kDefaultParallelThreshold;
  uint32_t chunk = Lh1Codec::kDefaultParallelChunk;
  unsigned workers = 0;  // 0: as the processors allow
  std::unique_ptr<lh1::WorkerPool> pool;
  std::vector<std::unique_ptr<lh1::FinderTrees>> trees;
  std::vector<uint8_t> window;
  std::vector<uint32_t> results[2];
  std::vector<uint16_t> block_crc;

  // Makes the pool and the storage ready; false when it cannot.
  bool Prepare();
  // The whole stream of enc's input, with the same bytes, statuses, counts
  // and progress calls as enc.Run().
  void Encode(lh1::Encoder& enc);
};

}  // namespace kelp
