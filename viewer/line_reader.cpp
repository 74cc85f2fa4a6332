#include "viewer/line_reader.h"

#include <algorithm>
#include <bit>
#include <new>

#include "viewer/line_scan.h"

namespace kelp {

std::string LineReaderStatusText(int status) {
  switch (status) {
    case 0: return "Success";
    case 2: return "File not found.";
    case 3: return "Path not found.";
    case 4: return "Too many files opened.";
    case 5: return "File access denied.";
    case 6: return "Invalid file handle.";
    case 100: return "Attempted to read past End Of File.";
    case 101: return "Disk write error.";
    case 102: return "File not assigned.";
    case 103: return "File not opened.";
    case 104: return "File not open for input.";
    case 200: return "Divide by zero.  Buffersize = 0?";
    case -1: return "End Of File.";
    default: return "IOerror " + std::to_string(status);
  }
}

namespace {

constexpr size_t kScanChunk = 256 * 1024;
constexpr uint8_t kCr = 0x0D, kLf = 0x0A, kEofMark = 0x1A;

// What the pass that builds the index knows between its pieces.
struct IndexScan {
  int64_t block;               // B
  int64_t next_boundary = 0;   // the next block boundary that wants an entry
  int64_t ends = 0;            // line ends so far
  int64_t last_end = -1;       // position of the last one
  explicit IndexScan(int64_t b) : block(b), next_boundary(b) {}
};

// Counts the line ends of a piece of the file at `base` and makes an entry
// for every block boundary passed: the first line that starts at or after it.
KELP_SCAN_CLONES void ScanForIndex(const uint8_t* data, size_t n, int next, int64_t base, IndexScan& s,
                                   std::vector<LineIndexEntry>& index) {
  ForEachEndGroup(data, n, next, base, [&](int64_t group, uint64_t mask) KELP_SCAN_VISITOR {
    while (s.next_boundary - 1 < group + 64) {
      int64_t t = s.next_boundary - 1;
      uint64_t m = t > group ? mask & (~0ULL << (t - group)) : mask;
      if (!m) break;
      int bit = std::countr_zero(m);
      int64_t e = group + bit;
      uint64_t upto = bit == 63 ? ~0ULL : (1ULL << (bit + 1)) - 1;
      index.push_back({s.ends + std::popcount(mask & upto) + 1, e + 1});
      s.next_boundary = ((e + 1) / s.block + 1) * s.block;
    }
    s.ends += std::popcount(mask);
    s.last_end = group + 63 - std::countl_zero(mask);
  });
}

}  // namespace

LineReader::OpenResult LineReader::Open(const std::string& path, size_t buffer_size) {
  Close();
  path_ = path;
  status_ = 0;
  if (buffer_size == 0) {
    status_ = kLineNoBuffer;
    return OpenResult::Failed;
  }
  if (buffer_size <= 255) return OpenResult::NoMemory;
  try {
    buffer_.assign(buffer_size, 0);
  } catch (const std::bad_alloc&) {
    return OpenResult::NoMemory;
  }
  uint16_t st = file_.Open(path, OpenMode::Read);
  if (st != 0) {
    status_ = st;
    return OpenResult::Failed;
  }
  path_ = file_.Path();
  try {
    st = BuildIndex();
  } catch (const std::bad_alloc&) {
    Close();
    return OpenResult::NoMemory;
  }
  if (st != 0) {
    status_ = st;
    return OpenResult::Failed;
  }
  // Back to the start.
  pos_ = 0;
  current_ = 0;
  line_offset_ = 0;
  line_.clear();
  return OpenResult::Opened;
}

void LineReader::Close() {
  file_.Close();
  buffer_.clear();
  buffer_.shrink_to_fit();
  index_.clear();
  index_.shrink_to_fit();
  block_ = -1;
  filled_ = 0;
  pos_ = 0;
  current_ = 0;
  line_count_ = 0;
  line_.clear();
}

uint16_t LineReader::BuildIndex() {
  uint16_t st = file_.Size(file_size_);
  if (st == 0) st = file_.GetDosTime(dos_time_);
  if (st != 0) return st;
  text_size_ = file_size_;
  if (file_size_ > 0) {
    uint8_t last = 0;
    size_t got = 0;
    st = ReadAt(file_size_ - 1, &last, 1, got);
    if (st != 0) return st;
    if (got == 1 && last == kEofMark) --text_size_;
  }

  const int64_t block = static_cast<int64_t>(buffer_.size());
  index_.clear();
  index_.push_back({1, 0});
  IndexScan scan{block};
  std::vector<uint8_t> chunk(kScanChunk + 1);
  int64_t at = 0;
  while (at < text_size_) {
    size_t want = static_cast<size_t>(std::min<int64_t>(kScanChunk + 1, text_size_ - at));
    size_t got = 0;
    st = ReadAt(at, chunk.data(), want, got);
    if (st != 0) return st;
    if (got == 0) break;  // shorter than it said: what is there counts
    size_t n = std::min(got, kScanChunk);
    int next = got > n ? chunk[n] : -1;
    ScanForIndex(chunk.data(), n, next, at, scan, index_);
    at += static_cast<int64_t>(n);
  }
  const int64_t ends = scan.ends, last_end = scan.last_end, next_boundary = scan.next_boundary;
  text_size_ = std::min(text_size_, at);
  line_count_ = ends + (last_end + 1 < text_size_ ? 1 : 0);
  // Blocks behind the last line start point at the end of the text.
  if (next_boundary <= file_size_ && index_.back().line != line_count_ + 1)
    index_.push_back({line_count_ + 1, text_size_});
  return 0;
}

uint16_t LineReader::ReadAt(int64_t offset, void* data, size_t n, size_t& got) {
  got = 0;
  uint16_t st = file_.Seek(offset);
  if (st == 0) st = file_.Read(data, n, got);
  block_ = -1;  // the file position moved: the buffer is loaded anew
  return st;
}

bool LineReader::Changed() const {
  int64_t size = 0;
  uint32_t time = 0;
  if (file_.Size(size) != 0 || file_.GetDosTime(time) != 0) return true;
  return size != file_size_ || time != dos_time_;
}

bool LineReader::LoadBlock(int64_t k) {
  const int64_t block = static_cast<int64_t>(buffer_.size());
  size_t got = 0;
  uint16_t st = file_.Seek(k * block);
  if (st == 0) st = file_.Read(buffer_.data(), buffer_.size(), got);
  if (st != 0) {
    block_ = -1;
    filled_ = 0;
    status_ = st;
    return false;
  }
  block_ = k;
  filled_ = got;
  return true;
}

int LineReader::PeekByte() {
  if (pos_ >= text_size_) return -1;
  const int64_t block = static_cast<int64_t>(buffer_.size());
  int64_t k = pos_ / block;
  if (block_ != k && !LoadBlock(k)) return -1;
  size_t at = static_cast<size_t>(pos_ - k * block);
  if (at >= filled_) {
    status_ = kLinePastEnd;  // the file is shorter than it was
    return -1;
  }
  return buffer_[at];
}

bool LineReader::ReadNextLine() {
  line_.clear();
  if (pos_ >= text_size_) {
    status_ = kLineEof;
    return false;
  }
  line_offset_ = pos_;
  const int64_t block = static_cast<int64_t>(buffer_.size());
  for (;;) {
    if (PeekByte() < 0) {
      if (status_ != 0) return false;
      break;  // the last line, without an end
    }
    // Take the run up to the next CR or LF in this block.
    const int64_t start = block_ * block;
    size_t at = static_cast<size_t>(pos_ - start);
    size_t end = std::min(filled_, static_cast<size_t>(text_size_ - start));
    const uint8_t* b = buffer_.data();
    size_t j = at;
    while (j < end && b[j] != kCr && b[j] != kLf) ++j;
    size_t keep = std::min(j - at, kLineLimit - std::min(kLineLimit, line_.size()));
    line_.append(reinterpret_cast<const char*>(b + at), keep);
    pos_ = start + static_cast<int64_t>(j);
    if (j < end) {
      uint8_t c = b[j];
      ++pos_;
      if (c == kCr && PeekByte() == kLf) ++pos_;
      if (status_ == kLinePastEnd) status_ = 0;  // the end of the file right after the CR
      break;
    }
  }
  ++current_;
  return true;
}

void LineReader::GotoLine(int64_t n) {
  if (n < 1 || n > line_count_) {
    status_ = kLinePastEnd;
    return;
  }
  if (n == current_ && current_ > 0) return;
  if (n != current_ + 1) {
    // The first entry (from entry 1 on) whose line is n or more; the one
    // before it starts at or before line n.
    auto it = std::lower_bound(index_.begin() + 1, index_.end(), n,
                               [](const LineIndexEntry& e, int64_t line) { return e.line < line; });
    const LineIndexEntry& from = *(it - 1);
    pos_ = from.offset;
    current_ = from.line - 1;
  }
  while (current_ < n)
    if (!ReadNextLine()) {
      if (status_ == kLineEof) status_ = kLinePastEnd;
      return;
    }
}

}  // namespace kelp
