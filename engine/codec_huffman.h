// The adaptive Huffman tree of the 314 symbols, the same in the encoder and
// the decoder.
//
// freq[] is non-decreasing by node index (with a sentinel behind the root);
// the two children of an inner node are son[n] and son[n] + 1; son[n] >=
// kTreeNodes marks a leaf of symbol son[n] - kTreeNodes.  prnt[] holds the
// parent of every node and, at kTreeNodes + symbol, the node of each leaf.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/codec_params.h"

namespace kelp::lh1 {

struct HuffTree {
  uint16_t freq[kTreeNodes + 1];
  uint16_t prnt[kTreeNodes + kSymbols];
  uint16_t son[kTreeNodes];

  // The standard start: every symbol counted once, leaves paired bottom-up in
  // symbol order.
  void Reset();
  // Halves the counts and builds the inner nodes again (at kMaxFreq).
  void Rebuild();
  // Counts one more occurrence of sym.
  inline void Update(int sym);
  // The code of sym: the path from the root to its leaf, an odd node a 1
  // bit, in the low `len` bits of the answer (len is at most kSymbols).
  inline uint64_t CodeOf(int sym, int& len) const;
};

// Every node on sym's path to the root gains one; a node whose count now
// exceeds its right neighbour's trades places with the last node of its old
// count.
__attribute__((always_inline)) inline void HuffTree::Update(int sym) {
  if (freq[kRootNode] == kMaxFreq) Rebuild();
  int c = prnt[sym + kTreeNodes];
  do {
    const unsigned k = ++freq[c];
    if (k > freq[c + 1]) {
      // The nodes behind c are sorted; find the last one with a count below k
      // (all of them hold k - 1), galloping then bisecting.
      int lo = c + 1;  // freq[lo] < k
      int step = 1;
      int hi = lo + 1;
      while (freq[hi] < k) {
        lo = hi;
        step <<= 1;
        hi = std::min(lo + step, kTreeNodes);
      }
      // freq[lo] < k <= freq[hi]
      while (hi - lo > 1) {
        const int mid = (lo + hi) >> 1;
        if (freq[mid] < k) lo = mid; else hi = mid;
      }
      const int l = lo;
      freq[c] = freq[l];
      freq[l] = static_cast<uint16_t>(k);

      const int i = son[c];
      prnt[i] = static_cast<uint16_t>(l);
      if (i < kTreeNodes) prnt[i + 1] = static_cast<uint16_t>(l);

      const int j = son[l];
      son[l] = static_cast<uint16_t>(i);

      prnt[j] = static_cast<uint16_t>(c);
      if (j < kTreeNodes) prnt[j + 1] = static_cast<uint16_t>(c);
      son[c] = static_cast<uint16_t>(j);

      c = l;
    }
  } while ((c = prnt[c]) != 0);
}

inline uint64_t HuffTree::CodeOf(int sym, int& len) const {
  uint64_t code = 0;
  len = 0;
  int k = prnt[sym + kTreeNodes];
  do {
    code |= static_cast<uint64_t>(k & 1) << len;
    ++len;
  } while ((k = prnt[k]) != kRootNode);
  return code;
}

}  // namespace kelp::lh1
