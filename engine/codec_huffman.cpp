// Start and rebuild of the adaptive Huffman tree; the update is inline in
// the header.
#include "engine/codec_huffman.h"

#include <cstring>

namespace kelp::lh1 {

namespace {

HuffTree MakeInitialTree() {
  HuffTree t{};
  for (int i = 0; i < kSymbols; ++i) {
    t.freq[i] = 1;
    t.son[i] = static_cast<uint16_t>(i + kTreeNodes);
    t.prnt[i + kTreeNodes] = static_cast<uint16_t>(i);
  }
  for (int i = 0, j = kSymbols; j <= kRootNode; i += 2, ++j) {
    t.freq[j] = static_cast<uint16_t>(t.freq[i] + t.freq[i + 1]);
    t.son[j] = static_cast<uint16_t>(i);
    t.prnt[i] = t.prnt[i + 1] = static_cast<uint16_t>(j);
  }
  t.freq[kTreeNodes] = kFreqSentinel;
  t.prnt[kRootNode] = 0;
  return t;
}

}  // namespace

void HuffTree::Reset() {
  static const HuffTree initial = MakeInitialTree();
  std::memcpy(this, &initial, sizeof(HuffTree));
}

// Leaf counts become (f + 1) / 2; the inner nodes are built again from
// consecutive pairs, each new node placed by its count behind all nodes of
// equal count.
void HuffTree::Rebuild() {
  int j = 0;
  for (int i = 0; i < kTreeNodes; ++i) {
    if (son[i] >= kTreeNodes) {
      freq[j] = static_cast<uint16_t>((freq[i] + 1u) / 2);
      son[j] = son[i];
      ++j;
    }
  }
  for (int i = 0, n = kSymbols; n < kTreeNodes; i += 2, ++n) {
    const unsigned f = static_cast<unsigned>(freq[i]) + freq[i + 1];
    int k = n - 1;
    while (f < freq[k]) --k;
    ++k;
    std::memmove(&freq[k + 1], &freq[k], static_cast<size_t>(n - k) * sizeof(freq[0]));
    freq[k] = static_cast<uint16_t>(f);
    std::memmove(&son[k + 1], &son[k], static_cast<size_t>(n - k) * sizeof(son[0]));
    son[k] = static_cast<uint16_t>(i);
  }
  for (int i = 0; i < kTreeNodes; ++i) {
    const int k = son[i];
    if (k >= kTreeNodes) {
      prnt[k] = static_cast<uint16_t>(i);
    } else {
      prnt[k] = prnt[k + 1] = static_cast<uint16_t>(i);
    }
  }
}

}  // namespace kelp::lh1
