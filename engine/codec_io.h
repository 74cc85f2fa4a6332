// The caller's side of one run of the codec: its callbacks, the status, the
// CRC-16, the counts and the progress calls, kept here once for the encoder,
// the decoder and the stored copy (defined with the facade, codec.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/codec.h"
#include "engine/codec_params.h"
#include "engine/crc.h"

namespace kelp::lh1 {

struct CodecIo {
  CodecIo(const CodecRead& in_, const CodecWrite& out_, const CodecProgress* progress_, uint32_t total_)
      : in(in_), out(out_), progress(progress_), total(total_) {}

  const CodecRead& in;
  const CodecWrite& out;
  const CodecProgress* progress;  // may be null or empty
  const uint32_t total;           // input size (encoder) or unpacked size (decoder)

  uint16_t status = 0;  // the first failure; every path stops at it
  uint16_t crc = 0;     // CRC-16 of the input read (encoder) or the output delivered
  uint64_t taken = 0;   // bytes read from `in`
  uint64_t written = 0; // bytes handed to `out` by Deliver

  // Asks `in` for up to n bytes; got is at most n.  Answers the read status.
  uint16_t Read(uint8_t* buf, size_t n, size_t& got);
  // The encoder's read of one block: an input that passes `total` is an
  // error (kCodecInputGrew) at the block that passes it.
  uint16_t ReadWithinTotal(uint8_t* buf, size_t& got);
  void AddToCrc(const uint8_t* buf, size_t n) { crc = Crc16(crc, buf, n); }
  // Hands n bytes to `out`; false (and the status set) when it fails.
  bool Write(const uint8_t* buf, size_t n);
  // progress(done, total); false (status 2926) when it answers false.
  bool Report(uint32_t done);
  // The encoder's progress: when `consumed` has passed the mark, the mark
  // advances by the step (stopping at 0xFFFFFFFF) and Report(consumed).
  bool PassMark(ProgressState& ps, uint32_t consumed) {
    if (consumed <= ps.mark) return true;
    ps.mark = ps.mark > UINT32_MAX - ps.step ? UINT32_MAX : ps.mark + ps.step;
    return Report(consumed);
  }
  // The decoder's and the stored copy's flush: CRC-16, `out`, the count of
  // bytes written, then Report(written).
  bool Deliver(const uint8_t* buf, size_t n);
};

}  // namespace kelp::lh1
