// The lh1 codec: encoder (binary-tree match finder + adaptive Huffman coder),
// decoder, and the stored-copy path.  See codec.h for the contract.
//
// The encoder yields exactly the bytes of the reference encoder of the stream (the tests
// compare it with a plain transcription, tests/engine/codec_reference.h) but is
// organised for speed: the match finder runs a little ahead of the coder and
// stores one result per position, inserts into two different trees walk down
// together, compares go by 64-bit words, and bits leave through a 64-bit
// accumulator.  Details that shape the output: the ring starts with blanks at
// 0..4035 and zeros behind them, including the 59-byte mirror behind position
// 4095 (as a static buffer would); among equally long matches on the search
// path the nearest wins; a 60-byte match replaces the old node.
//
// For large inputs the match finder's trees are spread over worker threads
// (each keeps a share of the 256 trees and runs every step of a chunk on
// them), while the calling thread codes the chunk before; see RunParallel.
#include "engine/codec.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "engine/crc.h"

namespace kelp {

namespace {

constexpr int kRingSize = 4096;                               // sliding dictionary
constexpr int kRingMask = kRingSize - 1;
constexpr int kMaxMatch = 60;                                 // look-ahead, longest match
constexpr int kThreshold = 2;                                 // longer matches are coded
constexpr int kStartPos = kRingSize - kMaxMatch;              // first coding position, 4036
constexpr int kSymbols = 256 - kThreshold + kMaxMatch;        // 314
constexpr int kTreeNodes = 2 * kSymbols - 1;                  // 627
constexpr int kRootNode = kTreeNodes - 1;                     // 626
constexpr unsigned kMaxFreq = 0x8000;                         // rebuild the tree at this root count
constexpr int kNil = kRingSize;                               // null link of the match finder
constexpr size_t kBlock = 4096;                               // input and output block size
constexpr size_t kDecodeOutSize = kBlock + kMaxMatch;         // 4156: flush above 4095
constexpr int kMirror = kMaxMatch - 1;                        // 59 bytes mirrored behind the ring
constexpr int kLoadPad = 16;                                  // slack for 8-byte loads past the mirror

// ---- Fixed position code ----------------------------------------------------

// Upper 6 bits of a match position: code length by upper value (3..8 bits),
// codes assigned in increasing order, left-aligned in a byte.
struct PositionTables {
  uint8_t len[64];
  uint8_t code[64];
  uint8_t upper_by_byte[256];  // decoder: upper value for a first byte
  uint8_t len_by_byte[256];    // decoder: code length for a first byte
};

constexpr PositionTables MakePositionTables() {
  PositionTables t{};
  int u = 0;
  const int counts[6] = {1, 3, 8, 12, 24, 16};  // values with lengths 3, 4, 5, 6, 7, 8
  unsigned next = 0;
  for (int k = 0; k < 6; ++k) {
    for (int m = 0; m < counts[k]; ++m, ++u) {
      const int len = 3 + k;
      t.len[u] = static_cast<uint8_t>(len);
      t.code[u] = static_cast<uint8_t>(next);
      const unsigned span = 1u << (8 - len);
      for (unsigned b = next; b < next + span; ++b) {
        t.upper_by_byte[b] = static_cast<uint8_t>(u);
        t.len_by_byte[b] = static_cast<uint8_t>(len);
      }
      next += span;
    }
  }
  return t;
}

constexpr PositionTables kPos = MakePositionTables();
static_assert(kPos.code[1] == 0x20 && kPos.code[4] == 0x50 && kPos.code[5] == 0x58 && kPos.code[63] == 0xFF);

inline uint64_t LoadBig64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// ---- Adaptive Huffman tree ------------------------------------------------

// freq[] is non-decreasing by node index (with a 0xFFFF sentinel behind the
// root); the two children of an inner node are son[n] and son[n] + 1; son[n]
// >= kTreeNodes marks a leaf of symbol son[n] - kTreeNodes.  prnt[] holds the
// parent of every node and, at kTreeNodes + symbol, the node of each leaf.
struct HuffTree {
  uint16_t freq[kTreeNodes + 1];
  uint16_t prnt[kTreeNodes + kSymbols];
  uint16_t son[kTreeNodes];

  void Reset();
  void Rebuild();
  inline void Update(int sym);
};

// The standard start: every symbol has count 1, leaves paired bottom-up in
// symbol order.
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
  t.freq[kTreeNodes] = 0xFFFF;
  t.prnt[kRootNode] = 0;
  return t;
}

const HuffTree& InitialTree() {
  static const HuffTree tree = MakeInitialTree();
  return tree;
}

void HuffTree::Reset() { std::memcpy(this, &InitialTree(), sizeof(HuffTree)); }

// Halves the leaf counts (rounding up) and builds the inner nodes again from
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

// Counts one more occurrence of sym: every node on its path to the root gains
// one; a node whose count now exceeds its right neighbour's trades places with
// the last node of its old count.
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

}  // namespace

// ---- Working storage --------------------------------------------------------

struct Lh1State {
  HuffTree tree;

  // Encoder: ring with the mirror of its first 59 bytes behind it, and the
  // match finder's trees (one per first byte; roots at kRingSize + 1 + byte).
  uint8_t text[kRingSize + kMirror + kLoadPad];
  uint16_t child[2 * (kRingSize + 257)];  // left child at 2n, right child at 2n + 1
  uint16_t dad[kRingSize + 1];
  uint64_t nodekey[kRingSize];  // bytes 1..8 of each string in the tree, as a big-endian word

  // Match results of the steps the match finder is ahead of the coder.
  uint32_t results[4096];

  // Decoder ring.
  uint8_t ring[kRingSize];

  uint8_t in[kBlock + 8];
  uint8_t out[kDecodeOutSize + 8];
};

Lh1Codec::Lh1Codec() : state_(new (std::nothrow) Lh1State) {
  if (state_) std::memset(state_.get(), 0, sizeof(Lh1State));
}


namespace {

inline bool CallProgress(const CodecProgress* progress, uint32_t done, uint32_t total) {
  return progress == nullptr || !*progress || (*progress)(done, total);
}

// ---- Encoder ------------------------------------------------------------------

void RemoveNode(uint16_t* child, uint16_t* dad, int p);

class Encoder {
 public:
  Encoder(Lh1State& s, const CodecRead& in, const CodecWrite& out, uint32_t total)
      : s_(s), in_(in), out_(out), total_(total) {}

  uint16_t Run(uint32_t total, const CodecProgress* progress, ProgressState& ps, EncodeResult& res);
  // The same stream with the match finder on the pool's threads.
  uint16_t RunParallel(Lh1Parallel& par, uint32_t total, const CodecProgress* progress, ProgressState& ps,
                       EncodeResult& res);

 private:
  int GetByte() {
    if (in_pos_ < in_have_) return s_.in[in_pos_++];
    return Refill();
  }
  int Refill();
  uint16_t ReadInput(uint8_t* buf, size_t& got);
  // One descent of the match finder: the string at r on its way down the
  // tree of its first byte.
  struct Descent {
    uint64_t k0;    // bytes 1..8 of the string, big-endian
    unsigned r;     // the string's position
    unsigned slot;  // child link to follow: 2 * node + (1 for right)
    unsigned best;  // (length << 12) | (4095 - position): longer, then nearer, is larger
  };
  void InitTree();
  void StartDescent(Descent& d, int r);
  bool StepDescent(Descent& d);
  unsigned InsertNode(int r);
  void InsertPair(int r1, int r2, unsigned& m1, unsigned& m2);
  void DeleteNode(int p);
  void PutByteAt(int s, int c);
  void FindSteps(uint64_t upto);
  void PutBits(uint32_t code, int len);
  void EncodeChar(int c);
  void EncodePosition(unsigned p);
  void FlushBits();
  void WriteOut(size_t n);

  Lh1State& s_;
  const CodecRead& in_;
  const CodecWrite& out_;
  const uint32_t total_;
  uint16_t status_ = 0;
  uint16_t crc_ = 0;
  uint64_t taken_ = 0;  // bytes read from the input

  size_t in_pos_ = 0, in_have_ = 0;
  bool in_end_ = false;
  // Input read ahead by RunParallel before it handed a short input back to
  // Run: served again block by block, then its end or its read error.
  const uint8_t* replay_ = nullptr;
  size_t replay_len_ = 0, replay_pos_ = 0;
  uint16_t replay_status_ = 0;

  uint64_t acc_ = 0;  // pending bits in the low nbits_
  int nbits_ = 0;
  size_t out_n_ = 0;
  uint64_t packed_ = 0;

  // Match finder, running ahead of the coder.  Step t (t >= 1) removes the
  // oldest string, stores the next input byte and inserts the string at the
  // new coding position; once the input is over it only removes and inserts
  // while look-ahead remains.  Its result, kept in results_[t & kResultMask],
  // is the match found by that insert: (length << 12) | (4095 - position),
  // and the byte at the coding position in bits 24..31.  Step 0 is the first
  // insert.  The sequence of tree operations depends on the input alone, so
  // the coder can read the result of any step it lands on.  The finder stays
  // at most kFindAhead + 2 steps ahead: well inside the ring of results, and
  // far from overwriting bytes that the coder's strings still use.
  static constexpr uint32_t kResultRing = sizeof(Lh1State::results) / sizeof(uint32_t);
  static constexpr uint32_t kResultMask = kResultRing - 1;
  static constexpr uint32_t kFindAhead = 1024;
  uint32_t* const results_ = s_.results;
  uint64_t computed_ = 0;     // steps with a result
  uint64_t input_steps_ = 0;  // steps that stored an input byte, final once input_over_
  bool input_over_ = false;
  bool finder_done_ = false;
  int fs_ = 0, fr_ = 0;       // finder's oldest and coding positions
  int look_ = 0;              // finder's look-ahead once the input is over
};

// Reads one block of at most kBlock bytes; an input that passes the total
// it was given is an error at the block that passes it.
uint16_t Encoder::ReadInput(uint8_t* buf, size_t& got) {
  got = 0;
  const uint16_t st = in_(buf, kBlock, got);
  if (st != 0) return st;
  got = std::min(got, kBlock);
  taken_ += got;
  return taken_ > total_ ? kCodecInputGrew : 0;
}

// The next progress mark; it stops at the largest count instead of wrapping.
inline void AdvanceMark(ProgressState& ps) {
  ps.mark = ps.mark > UINT32_MAX - ps.step ? UINT32_MAX : ps.mark + ps.step;
}

int Encoder::Refill() {
  if (in_end_) return -1;
  size_t got = 0;
  uint16_t st = 0;
  if (replay_ == nullptr) {
    st = ReadInput(s_.in, got);
  } else if (replay_pos_ < replay_len_) {
    got = std::min(kBlock, replay_len_ - replay_pos_);
    std::memcpy(s_.in, replay_ + replay_pos_, got);
    replay_pos_ += got;
  } else {
    st = replay_status_;
  }
  if (st != 0) {
    status_ = st;
    in_end_ = true;
    return -1;
  }
  got = std::min(got, kBlock);
  if (got < kBlock) in_end_ = true;
  crc_ = Crc16(crc_, s_.in, got);
  in_have_ = got;
  in_pos_ = 0;
  if (got == 0) return -1;
  return s_.in[in_pos_++];
}

void Encoder::InitTree() {
  for (int i = kRingSize + 1; i <= kRingSize + 256; ++i) s_.child[2 * i + 1] = kNil;
  for (int i = 0; i < kRingSize; ++i) s_.dad[i] = kNil;
}

// The match finder: one binary search tree of strings per first byte,
// ordered by their first 60 bytes.  Inserting the string at r walks down its
// tree and gives the longest match of 3 or more bytes met on the way (distance
// - 1 as the position), the nearest of the equally long ones; a string equal
// in all 60 bytes replaces the old node.
//
// Compares go 8 bytes at a time as big-endian words (first differing byte by
// counting leading zeros, order by a word compare); the first word of every
// string in the tree is kept beside it (a string's bytes do not change while
// it is in the tree); the child is picked by index instead of by branch.  Two
// inserts into different trees can walk down together, so that the processor
// overlaps their chains of dependent loads.
__attribute__((always_inline)) inline void Encoder::StartDescent(Descent& d, int r) {
  const uint8_t* const key = &s_.text[r];
  d.k0 = LoadBig64(key + 1);
  d.r = static_cast<unsigned>(r);
  d.slot = 2 * (kRingSize + 1 + key[0]) + 1;  // the root's right link
  d.best = 0;
  s_.child[2 * r] = s_.child[2 * r + 1] = kNil;
  s_.nodekey[r] = d.k0;
}

// One level down; false when the string has found its place.
__attribute__((always_inline)) inline bool Encoder::StepDescent(Descent& d) {
  uint16_t* const child = s_.child;
  uint16_t* const dad = s_.dad;
  const unsigned p = child[d.slot];
  if (p == kNil) {
    child[d.slot] = static_cast<uint16_t>(d.r);
    dad[d.r] = static_cast<uint16_t>(d.slot >> 1);
    return false;
  }
  const uint64_t b0 = s_.nodekey[p];
  unsigned i;  // index of the first differing byte
  unsigned dir;
  if (__builtin_expect(d.k0 != b0, 1)) {
    dir = d.k0 > b0 ? 1u : 0u;
    i = 1 + (static_cast<unsigned>(__builtin_clzll(d.k0 ^ b0)) >> 3);
  } else {
    // Bytes 1..8 agree: go on with 9..16, ..., 49..56, then 57..59.
    const uint8_t* const key = &s_.text[d.r];
    const uint8_t* const node = &s_.text[p];
    uint64_t a = 0, b = 0;
    for (i = 9;; i += 8) {
      a = LoadBig64(key + i);
      b = LoadBig64(node + i);
      if (i == 57) {
        a &= 0xFFFFFF0000000000ull;
        b &= 0xFFFFFF0000000000ull;
      }
      if (a != b || i == 57) break;
    }
    if (a == b) {
      // All 60 bytes agree: r takes p's place.
      const unsigned r = d.r;
      d.best = (static_cast<unsigned>(kMaxMatch) << 12) | ((p - r) & kRingMask);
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
  const unsigned cand = (i << 12) | ((p - d.r) & kRingMask);
  d.best = cand > d.best ? cand : d.best;
  return true;
}

// Inserts the string at r; answers its match (length 0 when below 3) with the
// byte at r in bits 24..31.
unsigned Encoder::InsertNode(int r) {
  Descent d;
  StartDescent(d, r);
  while (StepDescent(d)) {
  }
  const unsigned m = (d.best >> 12) > static_cast<unsigned>(kThreshold) ? d.best : 0;
  return m | (static_cast<unsigned>(s_.text[r]) << 24);
}

// Inserts two strings whose first bytes differ.
void Encoder::InsertPair(int r1, int r2, unsigned& m1, unsigned& m2) {
  Descent a, b;
  StartDescent(a, r1);
  StartDescent(b, r2);
  bool more_a = true, more_b = true;
  while (more_a && more_b) {
    more_a = StepDescent(a);
    more_b = StepDescent(b);
  }
  while (more_a) more_a = StepDescent(a);
  while (more_b) more_b = StepDescent(b);
  m1 = ((a.best >> 12) > static_cast<unsigned>(kThreshold) ? a.best : 0) | (static_cast<unsigned>(s_.text[r1]) << 24);
  m2 = ((b.best >> 12) > static_cast<unsigned>(kThreshold) ? b.best : 0) | (static_cast<unsigned>(s_.text[r2]) << 24);
}

void Encoder::DeleteNode(int p) { RemoveNode(s_.child, s_.dad, p); }

// Takes the string at p out of its tree (nothing when it is not in one).
void RemoveNode(uint16_t* const child, uint16_t* const dad, int p) {
  if (dad[p] == kNil) return;
  auto L = [child](int n) -> uint16_t& { return child[2 * n]; };
  auto R = [child](int n) -> uint16_t& { return child[2 * n + 1]; };
  int q;
  if (R(p) == kNil) {
    q = L(p);
  } else if (L(p) == kNil) {
    q = R(p);
  } else {
    q = L(p);
    if (R(q) != kNil) {
      do {
        q = R(q);
      } while (R(q) != kNil);
      R(dad[q]) = L(q);
      dad[L(q)] = dad[q];
      L(q) = L(p);
      dad[L(p)] = static_cast<uint16_t>(q);
    }
    R(q) = R(p);
    dad[R(p)] = static_cast<uint16_t>(q);
  }
  const int up = dad[p];
  dad[q] = static_cast<uint16_t>(up);
  child[2 * up + (R(up) == p ? 1 : 0)] = static_cast<uint16_t>(q);
  dad[p] = kNil;
}

void Encoder::WriteOut(size_t n) {
  if (n == 0 || status_ != 0) return;
  const uint16_t st = out_(s_.out, n);
  if (st != 0) status_ = st;
}

// Appends len (0..32) bits, most significant first.
inline void Encoder::PutBits(uint32_t code, int len) {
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

// Sends the code of symbol c (the path from the root to its leaf; an odd node
// is a 1 bit) and counts the symbol.
void Encoder::EncodeChar(int c) {
  const uint16_t* prnt = s_.tree.prnt;
  uint64_t code = 0;
  int len = 0;
  int k = prnt[c + kTreeNodes];
  do {
    code |= static_cast<uint64_t>(k & 1) << len;
    ++len;
  } while ((k = prnt[k]) != kRootNode);
  if (len > 32) {
    PutBits(static_cast<uint32_t>(code >> 32), len - 32);
    len = 32;
  }
  PutBits(static_cast<uint32_t>(code), len);
  s_.tree.Update(c);
}

void Encoder::EncodePosition(unsigned p) {
  const unsigned u = p >> 6;
  const int len = kPos.len[u];
  PutBits(((static_cast<uint32_t>(kPos.code[u]) >> (8 - len)) << 6) | (p & 0x3F), len + 6);
}

// Pads the pending bits with zeros to whole bytes and writes the buffer.
void Encoder::FlushBits() {
  while (nbits_ >= 8) {
    nbits_ -= 8;
    s_.out[out_n_++] = static_cast<uint8_t>(acc_ >> nbits_);
    ++packed_;
  }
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

inline void Encoder::PutByteAt(int s, int c) {
  s_.text[s] = static_cast<uint8_t>(c);
  if (s < kMirror) s_.text[s + kRingSize] = static_cast<uint8_t>(c);
}

// Runs match-finder steps until step `upto` has a result (and a little
// further, in one go), or until the last step.
void Encoder::FindSteps(uint64_t upto) {
  const uint64_t target = uint64_t{upto} + kFindAhead;
  while (computed_ <= upto || (computed_ < target && !finder_done_ && !input_over_)) {
    if (finder_done_) return;
    const uint64_t t = computed_;
    if (!input_over_) {
      const int c1 = GetByte();
      if (c1 < 0) {
        input_over_ = true;
        input_steps_ = t - 1;
        continue;
      }
      const int c2 = GetByte();
      const int s1 = fs_, s2 = (fs_ + 1) & kRingMask;
      const int r1 = (fr_ + 1) & kRingMask, r2 = (fr_ + 2) & kRingMask;
      const uint8_t tree1 = s_.text[r1];
      if (c2 >= 0 && tree1 != s_.text[r2] && (s_.dad[s2] == kNil || s_.text[s2] != tree1)) {
        // Steps t and t + 1 touch different trees: both removals first, then
        // both inserts together.
        DeleteNode(s1);
        PutByteAt(s1, c1);
        DeleteNode(s2);
        PutByteAt(s2, c2);
        InsertPair(r1, r2, results_[t & kResultMask], results_[(t + 1) & kResultMask]);
        fs_ = (fs_ + 2) & kRingMask;
        fr_ = r2;
        computed_ = t + 2;
        continue;
      }
      DeleteNode(s1);
      PutByteAt(s1, c1);
      fs_ = s2;
      fr_ = r1;
      results_[t & kResultMask] = InsertNode(r1);
      computed_ = t + 1;
      if (c2 < 0) {
        input_over_ = true;
        input_steps_ = t;
        continue;
      }
      DeleteNode(s2);
      PutByteAt(s2, c2);
      fs_ = (fs_ + 1) & kRingMask;
      fr_ = r2;
      results_[(t + 1) & kResultMask] = InsertNode(r2);
      computed_ = t + 2;
    } else {
      DeleteNode(fs_);
      fs_ = (fs_ + 1) & kRingMask;
      fr_ = (fr_ + 1) & kRingMask;
      results_[t & kResultMask] = 0;
      if (--look_ > 0) {
        results_[t & kResultMask] = InsertNode(fr_);
      } else {
        finder_done_ = true;
      }
      computed_ = t + 1;
    }
  }
}

uint16_t Encoder::Run(uint32_t total, const CodecProgress* progress, ProgressState& ps, EncodeResult& res) {
  uint8_t* const text = s_.text;
  s_.tree.Reset();
  InitTree();
  std::memset(text, ' ', kStartPos);
  std::memset(text + kStartPos, 0, sizeof(s_.text) - kStartPos);

  int len = 0;
  int c;
  while (len < kMaxMatch && (c = GetByte()) >= 0) text[kStartPos + len++] = static_cast<uint8_t>(c);
  const uint32_t first = static_cast<uint32_t>(len);
  uint32_t consumed = first;

  if (status_ == 0 && len > 0) {
    fs_ = 0;
    fr_ = kStartPos;
    look_ = len;
    for (int i = 1; i <= kMaxMatch; ++i) InsertNode(kStartPos - i);
    results_[0] = InsertNode(kStartPos);
    computed_ = 1;
    uint64_t t = 0;  // the coder's step
    do {
      const uint32_t m = results_[t & kResultMask];
      int match_len = static_cast<int>((m >> 12) & 0xFFF);
      if (match_len > len) match_len = len;
      if (match_len <= kThreshold) {
        match_len = 1;
        EncodeChar(static_cast<int>(m >> 24));
      } else {
        EncodeChar(255 - kThreshold + match_len);
        EncodePosition(static_cast<unsigned>(kRingMask - (m & kRingMask)));
      }
      t += static_cast<uint64_t>(match_len);
      FindSteps(t);
      if (status_ != 0) break;
      // Bytes read so far by the steps up to t, and the look-ahead left.
      const uint64_t read_steps = input_over_ ? std::min(t, input_steps_) : t;
      consumed = first + static_cast<uint32_t>(read_steps);
      len = static_cast<int>(first) - static_cast<int>(t - read_steps);
      if (consumed > ps.mark) {
        AdvanceMark(ps);
        if (!CallProgress(progress, consumed, total)) {
          status_ = kCodecCancelled;
          break;
        }
      }
    } while (len > 0 && status_ == 0);
  }
  if (status_ == 0) FlushBits();
  res.packed = static_cast<uint32_t>(std::min<uint64_t>(packed_, UINT32_MAX));
  res.unpacked = consumed;
  res.crc16 = crc_;
  return status_;
}

// ---- Match finder on several threads --------------------------------------------
//
// The trees evolve from the input alone: step t removes the string at stream
// index t - 1 and inserts the one at kStartPos + t, where the stream is the
// 4036 blanks of the ring's start followed by the input, and each operation
// touches only the tree of the string's first byte.  So every tree can be
// kept by one worker, in its own copy of the link arrays, which goes through
// all steps of a chunk and does the inserts of its trees (removals of strings
// it does not hold find them absent).  A worker reads strings from a linear
// window on the stream: a node at ring position p seen from the string at
// stream index a (ring position r) is the one at a - ((r - p) mod 4096).
// Once the input is over the ring stops changing, and the 60 bytes behind
// the last one read back as the ring held them: the bytes 4096 before (the
// input is at least 12 KB long here, so neither the initial blanks nor the
// zeroed mirror can show up there).

// The trees of one worker.
struct FinderTrees {
  uint16_t child[2 * (kRingSize + 257)];
  uint16_t dad[kRingSize + 1];
  uint64_t nodekey[kRingSize];
  bool owned[256];
  uint64_t levels[256];  // descent levels per owned tree, for balancing the work
  double seconds;        // time spent in Find since the last balancing

  void Reset() {
    std::memset(levels, 0, sizeof(levels));
    seconds = 0;
    for (int i = kRingSize + 1; i <= kRingSize + 256; ++i) child[2 * i + 1] = kNil;
    for (int i = 0; i <= kRingSize; ++i) dad[i] = kNil;
  }

  // Inserts the string at key (ring position r); answers as Encoder::InsertNode.
  // The nodes lie before it in the stream, or, for the first strings (kFirst),
  // all at their own ring position.
  // One descent: the string at key (ring position r) on its way down.
  struct Walk {
    const uint8_t* key;
    uint64_t k0;  // bytes 1..8 of the string, big-endian
    unsigned r;
    unsigned slot;   // child link to follow
    unsigned best;   // as Encoder::Descent::best
    unsigned depth;  // levels so far
  };

  void Begin(Walk& w, const uint8_t* key, unsigned r) {
    w.key = key;
    w.k0 = LoadBig64(key + 1);
    w.r = r;
    w.slot = 2 * (kRingSize + 1 + key[0]) + 1;
    w.best = 0;
    w.depth = 1;
    child[2 * r] = child[2 * r + 1] = kNil;
    nodekey[r] = w.k0;
  }

  // One level down; false when the string has found its place.  The nodes
  // lie before the string in the stream, or, for the first strings (kFirst),
  // all at their own ring position.
  template <bool kFirst>
  __attribute__((always_inline)) inline bool Step(Walk& w) {
    const unsigned r = w.r;
    const unsigned p = child[w.slot];
    if (p == kNil) {
      child[w.slot] = static_cast<uint16_t>(r);
      dad[r] = static_cast<uint16_t>(w.slot >> 1);
      return false;
    }
    const uint64_t b0 = nodekey[p];
    unsigned i;
    unsigned dir;
    if (__builtin_expect(w.k0 != b0, 1)) {
      dir = w.k0 > b0 ? 1u : 0u;
      i = 1 + (static_cast<unsigned>(__builtin_clzll(w.k0 ^ b0)) >> 3);
    } else {
      const uint8_t* const key = w.key;
      const uint8_t* const node = kFirst ? key + (static_cast<int>(p) - static_cast<int>(r))
                                         : key - ((r - p) & kRingMask);
      uint64_t a = 0, b = 0;
      for (i = 9;; i += 8) {
        a = LoadBig64(key + i);
        b = LoadBig64(node + i);
        if (i == 57) {
          a &= 0xFFFFFF0000000000ull;
          b &= 0xFFFFFF0000000000ull;
        }
        if (a != b || i == 57) break;
      }
      if (a == b) {
        // All 60 bytes agree: r takes p's place.
        w.best = (static_cast<unsigned>(kMaxMatch) << 12) | ((p - r) & kRingMask);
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
    w.slot = 2 * p + dir;
    const unsigned cand = (i << 12) | ((p - r) & kRingMask);
    w.best = cand > w.best ? cand : w.best;
    ++w.depth;
    return true;
  }

  // The match of a finished walk, as Encoder::InsertNode answers it.
  unsigned End(const Walk& w) {
    levels[w.key[0]] += w.depth;
    const unsigned m = (w.best >> 12) > static_cast<unsigned>(kThreshold) ? w.best : 0;
    return m | (static_cast<unsigned>(w.key[0]) << 24);
  }

  template <bool kFirst>
  unsigned Insert(const uint8_t* key, unsigned r) {
    Walk w;
    Begin(w, key, r);
    while (Step<kFirst>(w)) {
    }
    return End(w);
  }

  // Two strings of different trees walk down together.
  void InsertPair(const uint8_t* key1, unsigned r1, const uint8_t* key2, unsigned r2, uint32_t& m1, uint32_t& m2) {
    Walk a, b;
    Begin(a, key1, r1);
    Begin(b, key2, r2);
    bool more_a = true, more_b = true;
    while (more_a && more_b) {
      more_a = Step<false>(a);
      more_b = Step<false>(b);
    }
    while (more_a) more_a = Step<false>(a);
    while (more_b) more_b = Step<false>(b);
    m1 = End(a);
    m2 = End(b);
  }

  // Hands tree b with all its nodes to `to`.
  void MoveTree(int b, FinderTrees& to) {
    const unsigned root = kRingSize + 1 + static_cast<unsigned>(b);
    uint16_t stack[kRingSize];
    int top = 0;
    const unsigned first = child[2 * root + 1];
    to.child[2 * root + 1] = static_cast<uint16_t>(first);
    child[2 * root + 1] = kNil;
    if (first != kNil) stack[top++] = static_cast<uint16_t>(first);
    while (top > 0) {
      const unsigned p = stack[--top];
      const unsigned l = child[2 * p], r = child[2 * p + 1];
      to.child[2 * p] = static_cast<uint16_t>(l);
      to.child[2 * p + 1] = static_cast<uint16_t>(r);
      to.dad[p] = dad[p];
      to.nodekey[p] = nodekey[p];
      dad[p] = kNil;
      if (l != kNil) stack[top++] = static_cast<uint16_t>(l);
      if (r != kNil) stack[top++] = static_cast<uint16_t>(r);
    }
    to.levels[b] = levels[b];
    levels[b] = 0;
    owned[b] = false;
    to.owned[b] = true;
  }

  void TimedFind(const uint8_t* win, uint64_t base, uint32_t t0, uint32_t t1, uint32_t* res) {
    const auto start = std::chrono::steady_clock::now();
    Find(win, base, t0, t1, res);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  // Steps t0..t1-1 (t1 at most the input length); win[j - base] is stream
  // byte j.  Stores the result of every insert it owns at res[t - t0].
  void Find(const uint8_t* win, uint64_t base, uint32_t t0, uint32_t t1, uint32_t* res) {
    if (t0 == 0 && owned[static_cast<uint8_t>(' ')]) {
      for (int i = 1; i <= kMaxMatch; ++i) Insert<true>(win + (kStartPos - i - base), kStartPos - i);
    }
    for (uint32_t t = t0; t < t1; ++t) {
      const int gone = static_cast<int>((t - 1) & kRingMask);
      if (t > 0 && dad[gone] != kNil) RemoveNode(child, dad, gone);
      const uint64_t a = kStartPos + static_cast<uint64_t>(t);
      const uint8_t* const key = win + (a - base);
      if (!owned[key[0]]) continue;
      const unsigned r = static_cast<unsigned>(a & kRingMask);
      if (t + 1 < t1 && owned[key[1]] && key[1] != key[0]) {
        // Steps t and t + 1 both insert here, into different trees: when the
        // removal of step t + 1 is not from the first one, both removals
        // first, then both inserts together.
        const int gone2 = static_cast<int>(t & kRingMask);
        if (dad[gone2] == kNil || win[t - base] != key[0]) {
          if (dad[gone2] != kNil) RemoveNode(child, dad, gone2);
          InsertPair(key, r, key + 1, (r + 1) & kRingMask, res[t - t0], res[t + 1 - t0]);
          ++t;
          continue;
        }
      }
      res[t - t0] = Insert<false>(key, r);
    }
  }
};

// Runs one job on every worker at a time.
class WorkerPool {
 public:
  ~WorkerPool() { Stop(); }

  // Starts n threads; false (and none running) when that fails.
  bool Start(unsigned n) {
    try {
      for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this, i] { Loop(i); });
    } catch (...) {
      Stop();
      return false;
    }
    return true;
  }
  unsigned Size() const { return static_cast<unsigned>(threads_.size()); }

  // Calls job(i) on worker i, for every worker; returns at once.
  void Run(std::function<void(unsigned)> job) {
    std::lock_guard<std::mutex> lock(mu_);
    job_ = std::move(job);
    pending_ = Size();
    ++generation_;
    wake_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    done_.wait(lock, [this] { return pending_ == 0; });
  }

 private:
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }
  void Loop(unsigned i) {
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mu_);
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
      }
      job_(i);
      std::lock_guard<std::mutex> lock(mu_);
      if (--pending_ == 0) done_.notify_all();
    }
  }

  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable wake_, done_;
  std::function<void(unsigned)> job_;
  uint64_t generation_ = 0;
  unsigned pending_ = 0;
  bool stop_ = false;
};

}  // namespace

struct Lh1Parallel {
  uint32_t threshold = Lh1Codec::kDefaultParallelThreshold;
  uint32_t chunk = Lh1Codec::kDefaultParallelChunk;
  unsigned workers = 0;
  std::unique_ptr<WorkerPool> pool;
  std::vector<std::unique_ptr<FinderTrees>> trees;
  std::vector<uint8_t> window;
  std::vector<uint32_t> results[2];
  std::vector<uint16_t> block_crc;

  // Makes the pool and the storage ready; false when it cannot.
  bool Prepare() {
    try {
      if (!pool) {
        unsigned n = workers;
        if (n == 0) {
          const unsigned hw = std::thread::hardware_concurrency();
          if (hw < 2) return false;
          n = std::min(hw - 1, 8u);
        }
        auto p = std::make_unique<WorkerPool>();
        if (!p->Start(n)) return false;
        pool = std::move(p);
      }
      while (trees.size() < pool->Size() + 1) trees.push_back(std::make_unique<FinderTrees>());
      window.resize(static_cast<size_t>(chunk) + kStartPos + 4 * kBlock + 1024);
      results[0].resize(chunk);
      results[1].resize(chunk);
    } catch (...) {
      return false;
    }
    return true;
  }
};

namespace {

uint16_t Encoder::RunParallel(Lh1Parallel& par, uint32_t total, const CodecProgress* progress, ProgressState& ps,
                              EncodeResult& res) {
  // Stream bytes up to kStartPos + (input read) are in the window from base;
  // once the input is over, 64 more follow as the ring holds them.
  constexpr uint32_t kMinInput = 3 * kBlock;
  constexpr uint32_t kReadAhead = 2048;  // beyond a chunk's last step
  constexpr int kTail = 64;
  const uint32_t chunk = par.chunk;
  uint8_t* const win = par.window.data();
  uint64_t base = 0;
  uint64_t have = kStartPos;
  uint64_t n = 0;  // input length, once `ended`
  bool ended = false;
  uint16_t read_error = 0;
  bool stopped_by_read_error = false;
  std::vector<uint16_t>& block_crc = par.block_crc;  // CRC-16 after every block read
  block_crc.clear();
  std::memset(win, ' ', kStartPos);
  auto read_to = [&](uint64_t need) {
    while (!ended && have <= need) {
      uint8_t* const at = win + (have - base);
      size_t got = 0;
      const uint16_t st = ReadInput(at, got);
      if (st != 0) {
        read_error = st;
        ended = true;
        break;
      }
      got = std::min(got, kBlock);
      crc_ = Crc16(crc_, at, got);
      block_crc.push_back(crc_);
      have += got;
      if (got < kBlock) ended = true;
    }
    if (ended && n == 0) {
      n = have - kStartPos;
      if (n >= kMinInput) {
        for (uint64_t j = have; j < have + kTail; ++j) win[j - base] = win[j - kRingSize - base];
      }
    }
  };

  read_to(kStartPos + kMinInput - 1);
  if (ended && (read_error != 0 || n < kMinInput)) {
    // Short, or failed early: the single-threaded path on what was read.
    replay_ = win + kStartPos;
    replay_len_ = static_cast<size_t>(have - kStartPos);
    replay_status_ = read_error;
    crc_ = 0;
    return Run(total, progress, ps, res);
  }

  // Trees to finders (the workers, and this thread after coding a chunk),
  // the most frequent first bytes first, each to the least loaded finder;
  // coding counts as about a tenth of the inserts.
  WorkerPool& pool = *par.pool;
  const unsigned workers = pool.Size();
  const unsigned finders = workers + 1;
  {
    uint64_t count[256] = {};
    for (uint64_t j = kStartPos; j < have; ++j) ++count[win[j]];
    count[static_cast<uint8_t>(' ')] += kMaxMatch;
    int order[256];
    for (int b = 0; b < 256; ++b) order[b] = b;
    std::stable_sort(order, order + 256, [&](int x, int y) { return count[x] > count[y]; });
    std::vector<uint64_t> load(finders, 0);
    load[workers] = (have - kStartPos) / 10;
    for (unsigned w = 0; w < finders; ++w) {
      std::memset(par.trees[w]->owned, 0, sizeof(par.trees[w]->owned));
      par.trees[w]->Reset();
    }
    for (int b : order) {
      const unsigned w = static_cast<unsigned>(std::min_element(load.begin(), load.end()) - load.begin());
      par.trees[w]->owned[b] = true;
      load[w] += count[b] + 1;
    }
  }

  // With a read error after byte X, the single-threaded finder meets it in
  // the pair of steps starting at the odd step c <= X - 59, which it runs as
  // soon as the coder's step reaches c - 1023.
  uint64_t error_step = ~uint64_t{0};
  auto note_error = [&] {
    if (read_error != 0 && error_step == ~uint64_t{0}) {
      const uint64_t f = n - 59;
      const uint64_t c = (f & 1) ? f : f - 1;
      error_step = c - (kFindAhead - 1);
    }
  };

  s_.tree.Reset();
  const uint32_t first = kMaxMatch;
  uint32_t consumed = first;
  uint32_t t = 0;  // the coder's step
  int len = kMaxMatch;
  auto code = [&](uint32_t c0, uint32_t c1, const uint32_t* r) -> bool {
    while (t < c1) {
      const uint32_t m = r[t - c0];
      int match_len = static_cast<int>((m >> 12) & 0xFFF);
      if (match_len > len) match_len = len;
      if (match_len <= kThreshold) {
        match_len = 1;
        EncodeChar(static_cast<int>(m >> 24));
      } else {
        EncodeChar(255 - kThreshold + match_len);
        EncodePosition(static_cast<unsigned>(kRingMask - (m & kRingMask)));
      }
      t += static_cast<uint32_t>(match_len);
      if (t >= error_step) {
        status_ = read_error;
        stopped_by_read_error = true;
      }
      if (status_ != 0) return false;
      const uint32_t read_steps = ended ? std::min<uint32_t>(t, static_cast<uint32_t>(n - kMaxMatch)) : t;
      consumed = first + read_steps;
      len = static_cast<int>(first) - static_cast<int>(t - read_steps);
      if (consumed > ps.mark) {
        AdvanceMark(ps);
        if (!CallProgress(progress, consumed, total)) {
          status_ = kCodecCancelled;
          return false;
        }
      }
      if (len <= 0) return false;
    }
    return true;
  };
  auto chunk_end = [&](uint32_t from) -> uint32_t {
    const uint64_t e = static_cast<uint64_t>(from) + chunk;
    return static_cast<uint32_t>(ended ? std::min(e, n) : e);
  };
  std::vector<FinderTrees*> trees;
  for (unsigned w = 0; w < finders; ++w) trees.push_back(par.trees[w].get());
  auto launch = [&](uint32_t f0, uint32_t f1, uint32_t* out) {
    const uint64_t b = base;
    FinderTrees* const* const tp = trees.data();
    pool.Run([=](unsigned w) { tp[w]->TimedFind(win, b, f0, f1, out); });
  };

  // After every round the trees are dealt out again by their measured work
  // (levels descended, decaying), this thread's coding time counted as its
  // load to start with, at the finders' average time per level.
  auto balance = [&](double coder_seconds) {
    double seconds = 0;
    uint64_t levels = 0;
    uint64_t cost[256];
    unsigned owner[256];
    for (unsigned w = 0; w < finders; ++w) {
      seconds += trees[w]->seconds;
      trees[w]->seconds = 0;
      for (int b = 0; b < 256; ++b) {
        if (!trees[w]->owned[b]) continue;
        owner[b] = w;
        cost[b] = trees[w]->levels[b] + 1;
        levels += cost[b];
      }
    }
    if (seconds <= 0) return;
    int order[256];
    for (int b = 0; b < 256; ++b) order[b] = b;
    std::stable_sort(order, order + 256, [&](int x, int y) { return cost[x] > cost[y]; });
    std::vector<double> load(finders, 0);
    load[workers] = coder_seconds * static_cast<double>(levels) / seconds;
    for (int b : order) {
      const unsigned w = static_cast<unsigned>(std::min_element(load.begin(), load.end()) - load.begin());
      if (w != owner[b]) trees[owner[b]]->MoveTree(b, *trees[w]);
      load[w] += static_cast<double>(cost[b]);
      trees[w]->levels[b] /= 2;
    }
  };

  read_to(kStartPos + static_cast<uint64_t>(chunk) + kReadAhead);
  note_error();
  uint32_t c0 = 0, c1 = chunk_end(0);
  launch(c0, c1, par.results[0].data());
  trees[workers]->TimedFind(win, base, c0, c1, par.results[0].data());
  pool.Wait();
  for (unsigned k = 0;; ++k) {
    const uint32_t f0 = c1;
    uint32_t f1 = 0;
    const bool more = !(ended && f0 >= n);
    if (more) {
      // Keep from a little before the oldest string still in a tree.
      const uint64_t keep = f0 > 128 ? f0 - 128 : 0;
      if (keep > base) {
        const uint64_t end = have + (ended ? kTail : 0);
        std::memmove(win, win + (keep - base), static_cast<size_t>(end - keep));
        base = keep;
      }
      read_to(kStartPos + static_cast<uint64_t>(f0) + chunk + kReadAhead);
      note_error();
      f1 = chunk_end(f0);
      launch(f0, f1, par.results[(k + 1) & 1].data());
    }
    const auto coding = std::chrono::steady_clock::now();
    const bool go = code(c0, c1, par.results[k & 1].data());
    const double coder_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - coding).count();
    if (more) {
      trees[workers]->TimedFind(win, base, f0, f1, par.results[(k + 1) & 1].data());
      pool.Wait();
      if (go) balance(coder_seconds);
    }
    if (!go || !more) break;
    c0 = f0;
    c1 = f1;
  }

  if (status_ != 0 && !stopped_by_read_error) {
    // Stopped by the sink or the progress hook: the CRC-16 of the blocks the
    // single-threaded finder had read by then, steps up to the odd one at or
    // past t + kFindAhead, which read input bytes up to 58 + that step.
    const uint64_t target = static_cast<uint64_t>(t) + kFindAhead;
    const uint64_t c = (target & 1) ? target : target + 1;
    const uint64_t blocks = std::min<uint64_t>((58 + c) / kBlock + 1, block_crc.size());
    crc_ = block_crc[blocks - 1];
  }
  if (status_ == 0) FlushBits();
  res.packed = static_cast<uint32_t>(std::min<uint64_t>(packed_, UINT32_MAX));
  res.unpacked = consumed;
  res.crc16 = crc_;
  return status_;
}

// ---- Decoder ------------------------------------------------------------------

class Decoder {
 public:
  Decoder(Lh1State& s, const CodecRead& in, const CodecWrite& out, const CodecProgress* progress, uint32_t total,
          uint32_t packed = 0)
      : s_(s), in_(in), out_(out), progress_(progress), total_(total), in_left_(packed) {}

  uint16_t Run(DecodeResult& res);
  // Flushes n bytes of the output buffer: CRC, sink, count, progress.
  bool Flush(size_t n);

  uint16_t status_ = 0;
  uint16_t crc_ = 0;
  uint32_t written_ = 0;

 private:
  void Fill(uint64_t& bits, int& nbits);
  bool ReadBlock();

  Lh1State& s_;
  const CodecRead& in_;
  const CodecWrite& out_;
  const CodecProgress* progress_;
  uint32_t total_;

  size_t in_pos_ = 0, in_have_ = 0;
  bool in_end_ = false;
  uint32_t in_left_;  // packed bytes not yet read
  // Zero bits at the bottom of the bit register that are not input, put
  // there once the stream is over: a symbol that uses one needs more input
  // than the packed size holds.
  int pad_ = 0;
};

bool Decoder::Flush(size_t n) {
  if (n == 0) return true;
  crc_ = Crc16(crc_, s_.out, n);
  const uint16_t st = out_(s_.out, n);
  if (st != 0) {
    status_ = st;
    return false;
  }
  written_ += static_cast<uint32_t>(n);
  if (!CallProgress(progress_, written_, total_)) {
    status_ = kCodecCancelled;
    return false;
  }
  return true;
}

bool Decoder::ReadBlock() {
  if (in_end_ || in_left_ == 0) return false;
  const size_t want = std::min<size_t>(kBlock, in_left_);
  size_t got = 0;
  const uint16_t st = in_(s_.in, want, got);
  if (st != 0) {
    status_ = st;
    in_end_ = true;
    return false;
  }
  got = std::min(got, want);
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

uint16_t Decoder::Run(DecodeResult& res) {
  HuffTree& tree = s_.tree;
  uint8_t* const ring = s_.ring;
  uint8_t* const out = s_.out;
  tree.Reset();
  std::memset(ring, ' ', kStartPos);
  std::memset(ring + kStartPos, 0, kRingSize - kStartPos);
  unsigned r = kStartPos;
  size_t on = 0;
  uint32_t produced = 0;
  const uint32_t total = total_;
  uint64_t bits = 0;  // next bit at bit 63; bits below the valid ones are 0
  int nbits = 0;

  while (produced < total) {
    if (nbits < 48) {
      Fill(bits, nbits);
      if (status_ != 0) break;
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
      status_ = kCodecDamaged;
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
      const int nb = kPos.len_by_byte[first] + 6;
      const unsigned p = (static_cast<unsigned>(kPos.upper_by_byte[first]) << 6) |
                         (static_cast<unsigned>(bits >> (64 - nb)) & 0x3F);
      bits <<= nb;
      nbits -= nb;
      if (__builtin_expect(nbits < pad_, 0)) {
        status_ = kCodecDamaged;
        break;
      }
      unsigned from = (r - p - 1) & kRingMask;
      uint32_t n = c - 255 + kThreshold;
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
      if (!Flush(on)) break;
      on = 0;
    }
  }
  if (status_ == 0) Flush(on);
  res.written = written_;
  res.crc16 = crc_;
  return status_;
}

}  // namespace

// ---- Public entry points ------------------------------------------------------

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
  if (call_initial && !CallProgress(progress, 0, total)) return kCodecCancelled;
  Encoder enc(*state_, in, out, total);
  if (total >= (parallel_ ? parallel_->threshold : kDefaultParallelThreshold)) {
    if (!parallel_) parallel_.reset(new (std::nothrow) Lh1Parallel);
    if (parallel_ && parallel_->Prepare()) return enc.RunParallel(*parallel_, total, progress, ps, res);
  }
  return enc.Run(total, progress, ps, res);
}

uint16_t Lh1Codec::Decode(const CodecRead& in, uint32_t packed, uint32_t unpacked, const CodecWrite& out,
                          const CodecProgress* progress, DecodeResult& res) {
  res = {};
  if (!state_) return kCodecNoMemory;
  Decoder dec(*state_, in, out, progress, unpacked, packed);
  return dec.Run(res);
}

uint16_t Lh1Codec::CopyStored(const CodecRead& in, uint32_t size, const CodecWrite& out,
                              const CodecProgress* progress, DecodeResult& res) {
  res = {};
  if (!state_) return kCodecNoMemory;
  Decoder dec(*state_, in, out, progress, size);
  uint32_t left = size;
  while (left > 0 && dec.status_ == 0) {
    const size_t want = std::min<size_t>(left, kBlock);
    size_t got = 0;
    const uint16_t st = in(state_->out, want, got);
    if (st != 0) {
      dec.status_ = st;
      break;
    }
    got = std::min(got, want);
    if (!dec.Flush(got)) break;
    left -= static_cast<uint32_t>(got);
    if (got < want) {
      dec.status_ = kCodecShortRead;
      break;
    }
  }
  res.written = dec.written_;
  res.crc16 = dec.crc_;
  return dec.status_;
}

}  // namespace kelp
