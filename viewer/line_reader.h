// LineReader: a buffered line reader over a text file of any size, with a
// sparse index of line starts, so that any line can be reached without
// holding the file in memory.
//
// Lines end at a CR (a LF right after it belongs to it) or at a lone LF; the
// last line needs no end; an empty remainder is no line; a 1A byte that is
// the file's last byte is dropped.  A line keeps its first kLineLimit
// characters.
//
// Opening reads the whole file once to count its lines and to make the
// index: entry 0 is line 1 at offset 0, and for every further block of B
// bytes of the file an entry names the first line that starts in or after
// it (its number and offset).  The index grows as the file needs (8 bytes a
// line number and 8 an offset for every B bytes).  Going to line n then
// takes one positioning and at most about a block of sequential reads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/dos.h"

namespace kelp {

struct LineIndexEntry {
  int64_t line = 0;    // 1-based line number
  int64_t offset = 0;  // file offset of the line's first character
  bool operator==(const LineIndexEntry&) const = default;
};

// Status values besides the DOS codes.
inline constexpr int kLineEof = -1;          // end of file
inline constexpr int kLinePastEnd = 100;     // read past the end
inline constexpr int kLineNoBuffer = 200;    // buffer size 0

// The status texts of the viewer's messages.
std::string LineReaderStatusText(int status);

class LineReader {
 public:
  static constexpr size_t kDefaultBufferSize = 8192;
  // Characters a line keeps (the viewer shows and searches the first 255 of
  // them; printing and the ANSI show use the whole kept line).
  static constexpr size_t kLineLimit = 65536;

  LineReader() = default;
  ~LineReader() { Close(); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  enum class OpenResult { Opened, Failed, NoMemory };
  // Opens the file and builds the index.  Failed: status() tells why (the
  // file does not exist...).  NoMemory: the buffer or the index could not be
  // had.  The buffer is `buffer_size` bytes; it must exceed 255.
  OpenResult Open(const std::string& path, size_t buffer_size = kDefaultBufferSize);
  void Close();
  bool IsOpen() const { return file_.IsOpen(); }

  // Reads the line after the current one.  false at the end of the text
  // (status -1) or on a read error (status: the DOS code).
  bool ReadNextLine();
  // Makes line n the current line; beyond the line count the status becomes
  // 100 and nothing else happens.
  void GotoLine(int64_t n);

  const std::string& Line() const { return line_; }
  int64_t CurrentLineNumber() const { return current_; }
  // Offset of the current line's first character.
  int64_t LineOffset() const { return line_offset_; }
  // Offset where the next line starts.
  int64_t NextOffset() const { return pos_; }
  int64_t LineCount() const { return line_count_; }
  int status() const { return status_; }
  void ClearStatus() { status_ = 0; }

  const std::vector<LineIndexEntry>& Index() const { return index_; }
  const std::string& FileName() const { return path_; }
  size_t BufferSize() const { return buffer_.size(); }
  // Bytes of text (the file without a final 1A byte) as found when opened.
  int64_t TextSize() const { return text_size_; }

  // True when the file on disk is no longer the one that was opened: its
  // size or modification time changed.
  bool Changed() const;

  // Reads raw bytes at an offset without touching the line buffer (for the
  // search's pass over the file).  Returns the DOS code.
  uint16_t ReadAt(int64_t offset, void* data, size_t n, size_t& got);

 private:
  uint16_t BuildIndex();
  // Positions the reader so that the next line read starts at `offset`.
  bool PositionAt(int64_t offset);
  // Makes the buffer hold block k; false on a read error or past the end.
  bool LoadBlock(int64_t k);
  // The byte at pos_ (loading blocks as needed), or -1 at the end.
  int PeekByte();

  std::string path_;
  DosFile file_;
  std::vector<uint8_t> buffer_;
  int64_t block_ = -1;   // the block the buffer holds, -1 none
  size_t filled_ = 0;    // bytes of that block in the buffer
  int64_t pos_ = 0;      // file offset of the next byte to read
  int status_ = 0;
  std::string line_;
  int64_t current_ = 0;  // number of the current line, 0 before the first
  int64_t line_offset_ = 0;
  int64_t line_count_ = 0;
  int64_t text_size_ = 0;
  int64_t file_size_ = 0;
  uint32_t dos_time_ = 0;
  std::vector<LineIndexEntry> index_;
};

}  // namespace kelp
