// Compressing the small files of an add on worker threads, ahead of the
// rewrite that stores them.
//
// The rewrite stores one file at a time between calls the caller sees
// (OnOkToCompress, OnSourceStart, OnShowEntry, the progress calls,
// OnHeaderFields, OnEntryDone), and those calls may change a file or say
// where its text starts.  So the workers only guess: each reads a file the
// add will come to, takes its text to start at 0 (or, when a source-start
// hook is set and the first line holds "KELP=", behind that line) and
// encodes it into memory, noting every write and every progress check the
// encoder made.  When the rewrite reaches the file it runs every hook as
// before, reads the text itself (as the encoder would), and uses the
// worker's result only when that text is byte for byte the one the worker
// encoded: then it plays the writes and the progress calls back in their
// order, with the engine's own progress state and hook, so that the packet,
// the statuses and every call are those of encoding on the spot.  A wrong
// guess costs only the worker's time; the file is encoded on the spot.
//
// Memory stays bounded: a window of files in flight (a few per worker) and
// a budget of bytes; a file the budget cannot take, and every file of
// kMaxAheadSize bytes or more (the threaded encoder's), is left to the
// rewrite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/dos.h"
#include "engine/codec.h"

namespace kelp {

// One file as a worker encoded it.
struct PackedFile {
  uint64_t start = 0;            // where the text was taken to start
  std::vector<uint8_t> text;     // the whole file
  std::vector<uint8_t> packed;   // the packed stream
  // The bytes consumed at each progress check, as steps from the one before
  // (a step is at most one match long).
  std::vector<uint8_t> checks;
  // The encoder's writes: the number of checks made before each, its bytes.
  std::vector<std::pair<uint32_t, uint32_t>> writes;
  EncodeResult result;
  uint32_t snippet_crc = 0xFFFFFFFFu;  // the snippet CRC-32 register after the text

  uint32_t Total() const { return static_cast<uint32_t>(text.size() - start); }
};

class AddPipeline {
 public:
  static constexpr uint32_t kMaxAheadSize = Lh1Codec::kDefaultParallelThreshold;

  // Workers for `count` files whose paths path_of(i) gives (called on this
  // thread only); header_lines: the text may start behind a header line.
  // Null where nothing is gained: fewer than two files, a single processor,
  // threads refused.
  static std::unique_ptr<AddPipeline> Start(size_t count, std::function<std::string(size_t)> path_of,
                                            bool header_lines);
  ~AddPipeline();
  AddPipeline(const AddPipeline&) = delete;
  AddPipeline& operator=(const AddPipeline&) = delete;

  // The worker's result for file i (waiting for it), null when it has none.
  // Calls go with rising i; files passed over are dropped, and the files
  // after i are handed to the workers as the window allows.
  std::unique_ptr<PackedFile> Take(size_t i);

  struct Shared;

 private:
  AddPipeline() = default;
  void Fill();
  void Drop(size_t i);

  std::unique_ptr<Shared> s_;
  std::function<std::string(size_t)> path_of_;
  size_t count_ = 0;
  size_t next_issue_ = 0;  // the first file not yet handed out
  size_t taken_ = 0;       // the first file neither taken nor dropped
};

// The text of `src` from its current position (`start` bytes into the file;
// `total` bytes by its size) encoded into `out` as EncodeFile does it, with
// the same writes, progress calls (through the engine's hook and progress
// state), statuses and results.  With `ahead` (a worker's result for this
// file) the text is read and compared first; when it is the one encoded
// there, the worker's encoding is played back, else the text is encoded
// here.  `scratch` holds the text read.
[[nodiscard]] uint16_t EncodeSource(Lh1Codec& codec, const PackedFile* ahead, uint64_t start, DosFile& src,
                                    uint32_t total, DosFile& out, std::vector<uint8_t>& scratch, uint32_t& packed,
                                    uint32_t& unpacked, uint16_t& crc16, uint32_t* snippet_crc);

}  // namespace kelp
