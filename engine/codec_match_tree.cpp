// The match trees' removals, reset and hand-over; inserts are inline in the
// header.
#include "engine/codec_match_tree.h"

namespace kelp::lh1 {

void MatchTree::Reset() {
  for (int i = kRingSize + 1; i <= kRingSize + kRoots; ++i) child[2 * i + 1] = kNil;
  for (int i = 0; i <= kRingSize; ++i) dad[i] = kNil;
}

void MatchTree::Remove(int p) {
  if (dad[p] == kNil) return;
  auto L = [this](int n) -> uint16_t& { return child[2 * n]; };
  auto R = [this](int n) -> uint16_t& { return child[2 * n + 1]; };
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

// With b the blanks at the start of at[0..59] and x the byte behind them,
// the string s_i at kStartPos - i is i + b blanks and then x.  Two of them,
// s_i and s_j with i < j, first differ at byte i + b, where s_i holds x and
// s_j a blank: every string goes the same way past all earlier ones (left
// when x is above a blank), a chain.  A string of 60 blanks (i + b >= 60)
// takes the place of the one before it; the last of them, s_60, stays at the
// chain's end.
void MatchTree::InsertFillStrings(const uint8_t* at) {
  int b = 0;
  while (b < kMaxMatch && at[b] == kFill) ++b;
  const unsigned dir = b < kMaxMatch && at[b] > kFill ? 0u : 1u;
  unsigned slot = 2 * (kRingSize + 1 + kFill) + 1;  // the blank tree's root link
  for (int i = 1; i <= kMaxMatch; ++i) {
    const unsigned r = static_cast<unsigned>(kStartPos - i);
    child[2 * r] = child[2 * r + 1] = kNil;
    nodekey[r] = LoadBig64(at - i + 1);
    if (i + b < kMaxMatch || i == kMaxMatch) {
      child[slot] = static_cast<uint16_t>(r);
      dad[r] = static_cast<uint16_t>(slot >> 1);
      slot = 2 * r + dir;
    } else {
      dad[r] = kNil;  // taken over by the next string of 60 blanks
    }
  }
}

void MatchTree::MoveTree(int b, MatchTree& to) {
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
}

}  // namespace kelp::lh1
