// The match finder's store: one binary search tree of strings per first
// byte, ordered by their first 60 bytes, over the 4096 ring positions.
// Inserting the string at r walks down its tree and finds the longest match
// of 3 or more bytes met on the way (distance - 1 as the position), the
// nearest of the equally long ones; a string equal in all 60 bytes replaces
// the old node.  Both finders use it: the single-threaded one over the ring,
// and each worker of the threaded one over its share of the trees.
//
// Compares go 8 bytes at a time as big-endian words (first differing byte by
// counting leading zeros, order by a word compare); the first word of every
// string in a tree is kept beside it (a string's bytes do not change while it
// is in the tree); the child is picked by index instead of by branch.  Two
// inserts into different trees can walk down together, so that the processor
// overlaps their chains of dependent loads.
#pragma once

#include <cstdint>

#include "engine/codec_params.h"

namespace kelp::lh1 {

// Where the bytes of the node at ring position p lie, seen from the string
// being inserted (at key, ring position r).
enum class NodeBytes {
  kAtRingPosition,  // key + (p - r): the ring with its mirror, or a buffer laid out like it
  kBehindInStream,  // key - ((r - p) mod 4096): a linear window on the stream
};

// One descent: a string on its way down the tree of its first byte.
struct Descent {
  const uint8_t* key;
  uint64_t k0;     // bytes 1..8 of the string, big-endian
  unsigned r;      // the string's ring position
  unsigned slot;   // child link to follow: 2 * node + (1 for right)
  unsigned best;   // best match so far, as a match result's low 24 bits
  unsigned depth;  // levels so far (counted when asked)
};

struct MatchTree {
  // Left child of n at 2n, right child at 2n + 1; the roots are nodes
  // kRingSize + 1 + first byte, whose right link holds the tree.
  uint16_t child[2 * (kRingSize + 1 + kRoots)];
  uint16_t dad[kRingSize + 1];
  uint64_t nodekey[kRingSize];

  // Every tree empty.
  void Reset();
  bool Holds(int p) const { return dad[p] != kNil; }
  // Takes the string at p out of its tree (nothing when it is not in one).
  void Remove(int p);
  // Hands the tree of first byte b with all its nodes to `to`.
  void MoveTree(int b, MatchTree& to);
  // Inserts the 60 strings that start in the blanks before the first coding
  // position (ring positions 4035 down to 3976, into an empty blank tree),
  // leaving the tree that 60 single inserts leave.  at[k] is the byte at ring
  // position kStartPos + k (k < 60), blanks lie before it.
  void InsertFillStrings(const uint8_t* at);

  inline void Start(Descent& d, const uint8_t* key, unsigned r);
  // One level down; false when the string has found its place.
  template <NodeBytes kAt, bool kCount>
  inline bool Step(Descent& d);
  // The match result of a finished descent.
  static uint32_t Answer(const Descent& d) {
    const uint32_t m = (d.best >> kMatchLengthShift) > static_cast<unsigned>(kThreshold) ? d.best : 0;
    return m | (static_cast<uint32_t>(d.key[0]) << 24);
  }
  // Inserts one string, or two of different trees walking down together.
  template <NodeBytes kAt, bool kCount>
  inline void Insert(Descent& d, const uint8_t* key, unsigned r);
  template <NodeBytes kAt, bool kCount>
  inline void InsertPair(Descent& a, const uint8_t* key1, unsigned r1, Descent& b, const uint8_t* key2, unsigned r2);
};

__attribute__((always_inline)) inline void MatchTree::Start(Descent& d, const uint8_t* key, unsigned r) {
  d.key = key;
  d.k0 = LoadBig64(key + 1);
  d.r = r;
  d.slot = 2 * (kRingSize + 1 + key[0]) + 1;  // the root's right link
  d.best = 0;
  d.depth = 1;
  child[2 * r] = child[2 * r + 1] = kNil;
  nodekey[r] = d.k0;
}

template <NodeBytes kAt, bool kCount>
__attribute__((always_inline)) inline bool MatchTree::Step(Descent& d) {
  const unsigned r = d.r;
  const unsigned p = child[d.slot];
  if (p == kNil) {
    child[d.slot] = static_cast<uint16_t>(r);
    dad[r] = static_cast<uint16_t>(d.slot >> 1);
    return false;
  }
  const uint64_t b0 = nodekey[p];
  unsigned i;  // index of the first differing byte
  unsigned dir;
  if (__builtin_expect(d.k0 != b0, 1)) {
    dir = d.k0 > b0 ? 1u : 0u;
    i = 1 + (static_cast<unsigned>(__builtin_clzll(d.k0 ^ b0)) >> 3);
  } else {
    // Bytes 1..8 agree: go on with 9..16, ..., 49..56, then 57..59.
    const uint8_t* const key = d.key;
    const uint8_t* const node = kAt == NodeBytes::kAtRingPosition
                                    ? key + (static_cast<int>(p) - static_cast<int>(r))
                                    : key - ((r - p) & kRingMask);
    constexpr unsigned kLastWord = kMaxMatch - 3;          // bytes 57..64, of which 57..59 count
    constexpr uint64_t kLastBytes = 0xFFFFFF0000000000ull;
    uint64_t a = 0, b = 0;
    for (i = 9;; i += 8) {
      a = LoadBig64(key + i);
      b = LoadBig64(node + i);
      if (i == kLastWord) {
        a &= kLastBytes;
        b &= kLastBytes;
      }
      if (a != b || i == kLastWord) break;
    }
    if (a == b) {
      // All 60 bytes agree: r takes p's place.
      d.best = (static_cast<unsigned>(kMaxMatch) << kMatchLengthShift) | ((p - r) & kRingMask);
      const unsigned up = dad[p];
      const unsigned left = child[2 * p];
      const unsigned right = child[2 * p + 1];
      dad[r] = static_cast<uint16_t>(up);
      child[2 * r] = static_cast<uint16_t>(left);
      child[2 * r + 1] = static_cast<uint16_t>(right);
      dad[left] = static_cast<uint16_t>(r);
      dad[right] = static_cast<uint16_t>(r);
      child[2 * up + (child[2 * up + 1] == p ? 1 : 0)] = static_cast<uint16_t>(r);
      dad[p] = kNil;
      return false;
    }
    dir = a > b ? 1u : 0u;
    i += static_cast<unsigned>(__builtin_clzll(a ^ b)) >> 3;
  }
  d.slot = 2 * p + dir;
  // 4095 - (distance - 1) is (p - r) mod 4096.
  const unsigned cand = (i << kMatchLengthShift) | ((p - r) & kRingMask);
  d.best = cand > d.best ? cand : d.best;
  if (kCount) ++d.depth;
  return true;
}

template <NodeBytes kAt, bool kCount>
inline void MatchTree::Insert(Descent& d, const uint8_t* key, unsigned r) {
  Start(d, key, r);
  while (Step<kAt, kCount>(d)) {
  }
}

template <NodeBytes kAt, bool kCount>
inline void MatchTree::InsertPair(Descent& a, const uint8_t* key1, unsigned r1, Descent& b, const uint8_t* key2,
                                  unsigned r2) {
  Start(a, key1, r1);
  Start(b, key2, r2);
  bool more_a = true, more_b = true;
  while (more_a && more_b) {
    more_a = Step<kAt, kCount>(a);
    more_b = Step<kAt, kCount>(b);
  }
  while (more_a) more_a = Step<kAt, kCount>(a);
  while (more_b) more_b = Step<kAt, kCount>(b);
}

}  // namespace kelp::lh1
