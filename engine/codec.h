// The adaptive-Huffman LZ codec of "-kp1-" entries (the lh1 bit stream):
// LZSS over a 4096-byte ring with a binary-tree match finder, literals and
// match lengths sent through an adaptive Huffman tree of 314 symbols, match
// positions through a fixed prefix code for their upper 6 bits plus 6 verbatim
// bits.  The stream has no end symbol: the decoder is told the unpacked size.
//
// The codec works on callbacks, one call per block of at most a few KB, so the
// same code serves files, memory sinks and tests:
//   CodecRead   fills buf with up to n bytes and sets got; a short count means
//               end of input; a non-zero answer is a read error, passed through.
//   CodecWrite  takes n bytes; a non-zero answer (101 for a short write) is
//               passed through.
//   CodecProgress (done, total) answers false to cancel: status 2926.
//
// An Lh1Codec owns its working storage (about 100 KB), allocated once in the
// constructor and reused for every file of a rewrite or an extraction.  When
// that allocation fails, Valid() is false and every call answers 8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace kelp {

using CodecRead = std::function<uint16_t(uint8_t* buf, size_t n, size_t& got)>;
using CodecWrite = std::function<uint16_t(const uint8_t* buf, size_t n)>;
using CodecProgress = std::function<bool(uint32_t done, uint32_t total)>;

// The encoder's progress mark; the hook may change `step` while running.
struct ProgressState {
  uint32_t mark = 0;
  uint32_t step = 4096;
};

struct EncodeResult {
  uint32_t packed = 0;    // bytes of packed stream written (pad byte included);
                          // 0xFFFFFFFF for a stream of 4 GiB - 1 bytes or more
  uint32_t unpacked = 0;  // bytes read from the input
  uint16_t crc16 = 0;     // CRC-16 of the input
};

struct DecodeResult {
  uint32_t written = 0;  // bytes handed to the sink
  uint16_t crc16 = 0;    // CRC-16 of those bytes
};

inline constexpr uint16_t kCodecOk = 0;
inline constexpr uint16_t kCodecNoMemory = 8;
inline constexpr uint16_t kCodecShortRead = 100;
inline constexpr uint16_t kCodecShortWrite = 101;
inline constexpr uint16_t kCodecCancelled = 2926;
// The packed data ends before the unpacked size is reached: a damaged entry.
inline constexpr uint16_t kCodecDamaged = 19969;
// The input holds more bytes than the total it was encoded with (a file that
// grew while it was read).
inline constexpr uint16_t kCodecInputGrew = 9970;

struct Lh1State;
struct Lh1Parallel;

class Lh1Codec {
 public:
  Lh1Codec();
  ~Lh1Codec();
  Lh1Codec(const Lh1Codec&) = delete;
  Lh1Codec& operator=(const Lh1Codec&) = delete;

  // False when the working storage could not be allocated.
  bool Valid() const { return state_ != nullptr; }

  // Encodes the whole input (read in 4096-byte blocks until a short block)
  // into the packed stream; the CRC-16 is taken over the input as it is read.
  // An input longer than `total` bytes is not encoded further: the block that
  // passes `total` ends the encoding with status 9970, as a read error would.
  // An empty input gives an empty stream.  progress may be null.  When
  // call_initial is true, progress(0, total) is called before anything is
  // read.  Then, whenever the bytes consumed exceed ps.mark, ps.mark advances
  // by ps.step and progress(consumed, total) is called.  Output goes out in
  // blocks of 4096 bytes and once at the end.
  // The mark never wraps: it stops at 0xFFFFFFFF.
  // Status: 0, the read or write error, 9970, 2926 when progress answered false.
  uint16_t Encode(const CodecRead& in, const CodecWrite& out, uint32_t total, const CodecProgress* progress,
                  ProgressState& ps, bool call_initial, EncodeResult& res);

  // Expands exactly `unpacked` bytes of a packed stream of `packed` bytes.
  // Input is read in blocks of at most 4096 bytes and never past `packed`
  // bytes.  A stream that needs more bits than its packed bytes hold (cut,
  // corrupt, or with a size that lies) stops at the symbol that needs them,
  // with status 19969 (as after a read error, the bytes still buffered are
  // not flushed).  Bytes of the stream left unused at the end are ignored.  Output goes to the sink
  // whenever more than 4095 bytes are buffered (never more than 4155 per
  // call) and once at the end; each flush updates the CRC-16, adds to written
  // and then calls progress(written, unpacked).
  // Status: 0, the read or write error, 19969, 2926 when progress answered
  // false.
  uint16_t Decode(const CodecRead& in, uint32_t packed, uint32_t unpacked, const CodecWrite& out,
                  const CodecProgress* progress, DecodeResult& res);

  // Copies `size` stored bytes from in to out in blocks of at most 4096,
  // with the CRC-16 and progress of Decode.  Status as Decode, and 100 when
  // the input ends before `size` bytes (what was read is still written).
  uint16_t CopyStored(const CodecRead& in, uint32_t size, const CodecWrite& out, const CodecProgress* progress,
                      DecodeResult& res);

  // How Encode spreads its work over threads.  An input whose total is at
  // least `threshold` bytes (and which turns out longer than 12 KB) has its
  // match finder run on `workers` threads (0: one less than the processors
  // the process may run on, at most 8; none on a single processor), `chunk`
  // positions at a time (at least 256), while this thread codes the chunk
  // before; the input is then read up to a chunk ahead.  The
  // packed stream, the progress calls and the statuses are the same either
  // way.  The threads are started at the first such input and kept.
  static constexpr uint32_t kDefaultParallelThreshold = 256 * 1024;
  static constexpr uint32_t kDefaultParallelChunk = 512 * 1024;
  void SetEncoderThreads(uint32_t threshold, uint32_t chunk, unsigned workers);

 private:
  std::unique_ptr<Lh1State> state_;
  std::unique_ptr<Lh1Parallel> parallel_;
};

}  // namespace kelp
