// A plain, slow transcription of the lh1 encoder, one byte and one bit at a
// time: byte compares in the match finder, linear scans in the Huffman update.
// The tests compare the fast encoder of engine/codec.cpp with it on inputs
// that the reference fixtures (runs of zeros) do not cover.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace kelp::lzhtest {

// Encode slides a 4096-byte ring over the input. InsertNode leaves the longest match in
// match_length_ and match_position_, and EncodeChar and EncodePosition turn it into bits through
// PutBit. Encode resets the state it relies on, so one object can encode several inputs in turn.
class PlainLh1Encoder {
 public:
  std::vector<uint8_t> Encode(const std::vector<uint8_t>& input) {
    in_ = &input;
    in_pos_ = 0;
    out_.clear();
    bitbuf_ = 0;
    bitlen_ = 0;
    if (input.empty()) return out_;
    StartHuff();
    for (int i = N + 1; i <= N + 256; i++) rson_[i] = NIL;
    for (int i = 0; i < N; i++) dad_[i] = NIL;
    std::memset(text_, 0, sizeof text_);
    int s = 0, r = N - F, len = 0, c;
    for (int i = s; i < r; i++) text_[i] = ' ';
    for (len = 0; len < F && (c = Get()) >= 0; len++) text_[r + len] = static_cast<uint8_t>(c);
    // The 60 strings before r lie in the blanks, so the first input bytes can already match them.
    // r goes in last, because InsertNode overwrites the match result and the loop needs the one
    // for r.
    for (int i = 1; i <= F; i++) InsertNode(r - i);
    InsertNode(r);
    do {
      // Near the end the ring still holds older text behind the last byte, so a match is cut to
      // the len bytes that are real input.
      if (match_length_ > len) match_length_ = len;
      if (match_length_ <= THRESHOLD) {
        match_length_ = 1;
        EncodeChar(text_[r]);
      } else {
        EncodeChar(255 - THRESHOLD + match_length_);
        EncodePosition(match_position_);
      }
      int last = match_length_, i;
      for (i = 0; i < last && (c = Get()) >= 0; i++) {
        DeleteNode(s);
        text_[s] = static_cast<uint8_t>(c);
        // The first 59 bytes are mirrored behind the ring, which lets InsertNode compare 60 bytes
        // from position 4095 without wrapping.
        if (s < F - 1) text_[s + N] = static_cast<uint8_t>(c);
        s = (s + 1) & (N - 1);
        r = (r + 1) & (N - 1);
        InsertNode(r);
      }
      // The input has run out: the window still moves on for the rest of the coded match, and len
      // shrinks until the outer loop ends.
      while (i++ < last) {
        DeleteNode(s);
        s = (s + 1) & (N - 1);
        r = (r + 1) & (N - 1);
        if (--len) InsertNode(r);
      }
    } while (len > 0);
    if (bitlen_ > 0) out_.push_back(static_cast<uint8_t>(bitbuf_ << (8 - bitlen_)));
    return out_;
  }

 private:
  static constexpr int N = 4096, F = 60, THRESHOLD = 2, NIL = N;
  static constexpr int N_CHAR = 256 - THRESHOLD + F, T = N_CHAR * 2 - 1, R = T - 1;
  static constexpr unsigned MAX_FREQ = 0x8000;

  int Get() { return in_pos_ < in_->size() ? (*in_)[in_pos_++] : -1; }

  void PutBit(unsigned b) {
    bitbuf_ = (bitbuf_ << 1) | (b & 1);
    if (++bitlen_ == 8) {
      out_.push_back(static_cast<uint8_t>(bitbuf_));
      bitbuf_ = 0;
      bitlen_ = 0;
    }
  }

  // Each first byte has its own tree, rooted at N + 1 + byte, so comparing starts at index 1.
  // Among equally long matches the smallest distance wins, stored less one.
  void InsertNode(int r) {
    int i, p, cmp = 1;
    const uint8_t* key = &text_[r];
    p = N + 1 + key[0];
    rson_[r] = lson_[r] = NIL;
    match_length_ = 0;
    for (;;) {
      if (cmp >= 0) {
        if (rson_[p] != NIL) p = rson_[p];
        else { rson_[p] = r; dad_[r] = p; return; }
      } else {
        if (lson_[p] != NIL) p = lson_[p];
        else { lson_[p] = r; dad_[r] = p; return; }
      }
      for (i = 1; i < F; i++)
        if ((cmp = key[i] - text_[p + i]) != 0) break;
      if (i > THRESHOLD) {
        if (i > match_length_) {
          match_position_ = ((r - p) & (N - 1)) - 1;
          if ((match_length_ = i) >= F) break;
        }
        if (i == match_length_) {
          int c = ((r - p) & (N - 1)) - 1;
          if (c < match_position_) match_position_ = c;
        }
      }
    }
    // All 60 bytes agree, so r takes the old node's place and the older position leaves the tree.
    dad_[r] = dad_[p];
    lson_[r] = lson_[p];
    rson_[r] = rson_[p];
    dad_[lson_[p]] = r;
    dad_[rson_[p]] = r;
    if (rson_[dad_[p]] == p) rson_[dad_[p]] = r;
    else lson_[dad_[p]] = r;
    dad_[p] = NIL;
  }

  void DeleteNode(int p) {
    int q;
    if (dad_[p] == NIL) return;
    if (rson_[p] == NIL) q = lson_[p];
    else if (lson_[p] == NIL) q = rson_[p];
    else {
      // With two children, the largest node of the left subtree replaces p, which keeps the order.
      q = lson_[p];
      if (rson_[q] != NIL) {
        do { q = rson_[q]; } while (rson_[q] != NIL);
        rson_[dad_[q]] = lson_[q];
        dad_[lson_[q]] = dad_[q];
        lson_[q] = lson_[p];
        dad_[lson_[p]] = q;
      }
      rson_[q] = rson_[p];
      dad_[rson_[p]] = q;
    }
    dad_[q] = dad_[p];
    if (rson_[dad_[p]] == p) rson_[dad_[p]] = q;
    else lson_[dad_[p]] = q;
    dad_[p] = NIL;
  }

  void StartHuff() {
    int i, j;
    for (i = 0; i < N_CHAR; i++) {
      freq_[i] = 1;
      son_[i] = i + T;
      prnt_[i + T] = i;
    }
    i = 0;
    j = N_CHAR;
    while (j <= R) {
      freq_[j] = freq_[i] + freq_[i + 1];
      son_[j] = i;
      prnt_[i] = prnt_[i + 1] = j;
      i += 2;
      j++;
    }
    // This sentinel past the root stops the scan in Update. The 0 stored next ends its climb, as
    // node 0 is a leaf and no node's parent.
    freq_[T] = 0xFFFF;
    prnt_[R] = 0;
  }

  void Reconst() {
    int i, j, k;
    unsigned f;
    j = 0;
    for (i = 0; i < T; i++) {
      if (son_[i] >= T) {
        // Rounding up keeps a count of 1 at 1, so no leaf drops to zero.
        freq_[j] = (freq_[i] + 1) / 2;
        son_[j] = son_[i];
        j++;
      }
    }
    for (i = 0, j = N_CHAR; j < T; i += 2, j++) {
      k = i + 1;
      f = freq_[j] = freq_[i] + freq_[k];
      for (k = j - 1; f < freq_[k]; k--) {
      }
      k++;
      for (int m = j; m > k; m--) {
        freq_[m] = freq_[m - 1];
        son_[m] = son_[m - 1];
      }
      freq_[k] = f;
      son_[k] = i;
    }
    for (i = 0; i < T; i++) {
      if ((k = son_[i]) >= T) prnt_[k] = i;
      else prnt_[k] = prnt_[k + 1] = i;
    }
  }

  void Update(int c) {
    int i, j, l;
    unsigned k;
    if (freq_[R] == MAX_FREQ) Reconst();
    c = prnt_[c + T];
    do {
      k = ++freq_[c];
      // Counts must not decrease with the index, so the node swaps with the last one of smaller
      // count. At the start, coding symbol 0 raises node 0 to 2 and swaps it with node 313, since
      // node 314 already holds 2.
      if (k > freq_[l = c + 1]) {
        while (k > freq_[++l]) {
        }
        l--;
        freq_[c] = freq_[l];
        freq_[l] = k;
        i = son_[c];
        prnt_[i] = l;
        if (i < T) prnt_[i + 1] = l;
        j = son_[l];
        son_[l] = i;
        prnt_[j] = c;
        if (j < T) prnt_[j + 1] = c;
        son_[c] = j;
        c = l;
      }
    } while ((c = prnt_[c]) != 0);
  }

  void EncodeChar(int c) {
    std::vector<unsigned> path;  // bits from the leaf up
    int k = prnt_[c + T];
    do {
      path.push_back(k & 1);
    } while ((k = prnt_[k]) != R);
    for (size_t n = path.size(); n-- > 0;) PutBit(path[n]);
    // The tree changes after the bits are out, as a decoder can update its copy only once it knows
    // the symbol.
    Update(c);
  }

  void EncodePosition(int p) {
    static const int lens[6] = {1, 3, 8, 12, 24, 16};
    int u = p >> 6, len = 3, code = 0, v = 0;
    for (int g = 0; g < 6; ++g)
      for (int m = 0; m < lens[g]; ++m, ++v) {
        if (v == u) { len = 3 + g; goto found; }
        // code is the prefix, left-aligned in 8 bits. For p = 100, u is 1: value 0 adds 32, then
        // length 4 is found, which gives 0010 followed by the low six bits 100100.
        code += 1 << (8 - (3 + g));
      }
  found:
    for (int b = 7; b >= 8 - len; --b) PutBit(static_cast<unsigned>(code >> b));
    for (int b = 5; b >= 0; --b) PutBit(static_cast<unsigned>(p >> b));
  }

  const std::vector<uint8_t>* in_ = nullptr;
  size_t in_pos_ = 0;
  std::vector<uint8_t> out_;
  unsigned bitbuf_ = 0;
  int bitlen_ = 0;

  uint8_t text_[N + F - 1];
  int lson_[N + 1], rson_[N + 257], dad_[N + 1];
  int match_position_ = 0, match_length_ = 0;
  unsigned freq_[T + 1];
  int prnt_[T + N_CHAR], son_[T];
};

}  // namespace kelp::lzhtest
