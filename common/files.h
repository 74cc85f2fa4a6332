// The open-file manager: up to 50 files held open at once, found by the name
// the caller gave, the least recently used one closed when room is needed.
// Every failed open, create or close fills GlobalErrorInfo() and ends in
// ReportError (the error window; the program ends).
//
// Callers get shared references to the manager's file objects: a file the
// manager reuses continues where it stands, and a file the manager has
// closed (evicted) answers 103 "file not open" to every further call instead
// of reading some other file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/dos.h"

namespace kelp {

// A text file: reads lines ended by CR LF or a lone LF (a byte 1A hex ends
// the file, as on DOS), writes through a buffer.  Calls answer DOS codes;
// a file that is not open answers 103.
class TextFile {
 public:
  TextFile() = default;
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Opens an existing file for reading.
  uint16_t OpenRead(const std::string& path);
  // Creates (or truncates) a file for writing.
  uint16_t Create(const std::string& path);
  // Opens an existing file for writing at its end.
  uint16_t Append(const std::string& path);

  // The next line without its end.  At the end of the file: 0 and an empty
  // line (Eof() is true).
  uint16_t ReadLine(std::string& line);
  // True when no line is left to read (or the file is not open for reading).
  bool Eof();

  uint16_t Write(std::string_view text);
  // The text and CR LF.
  uint16_t WriteLine(std::string_view text);
  // Writes buffered output to the file.
  uint16_t Flush();
  // Flushes and closes; the first error wins.
  uint16_t Close();

  bool IsOpen() const { return file_.IsOpen(); }
  bool IsWriting() const { return writing_; }
  const std::string& Path() const { return file_.Path(); }

 private:
  uint16_t Fill();

  DosFile file_;
  bool writing_ = false;
  bool at_end_ = false;  // the file has no more bytes to give
  std::string buf_;
  size_t pos_ = 0;
};

// An untyped file: records of a fixed size on a DosFile.
class UntypedFile {
 public:
  // Opens an existing file for reading and writing.
  uint16_t Open(const std::string& path, uint32_t record_size);
  // Creates (or truncates) a file for reading and writing.
  uint16_t Create(const std::string& path, uint32_t record_size);

  // Reads up to count records; done (when given) receives the whole records
  // read.  Without done, fewer than count records is 100.
  uint16_t BlockRead(void* buf, size_t count, size_t* done = nullptr);
  // Writes count records; fewer is 101.
  uint16_t BlockWrite(const void* buf, size_t count);
  // Positions in records.
  uint16_t Seek(int64_t record);
  uint16_t FilePos(int64_t& record) const;
  uint16_t FileSize(int64_t& records) const;
  uint16_t Truncate();
  uint16_t Close();

  bool IsOpen() const { return file_.IsOpen(); }
  uint32_t RecordSize() const { return record_size_; }
  const std::string& Path() const { return file_.Path(); }
  DosFile& File() { return file_; }

 private:
  DosFile file_;
  uint32_t record_size_ = 128;
};

using TextFileRef = std::shared_ptr<TextFile>;
using UntypedFileRef = std::shared_ptr<UntypedFile>;

constexpr int kMaxOpenFiles = 50;

// Sets the manager up (closing whatever it holds): no slots, a spare slot for
// the case that memory runs out.  The other calls set it up themselves when
// this has not run.
void InitFileManager();

// Opens a text file for reading, or reuses the open slot of that name; t
// refers to the slot's file either way.
void OpenTextfile(const std::string& name, TextFileRef& t);
// Opens an existing untyped file for reading and writing, or reuses the open
// slot of that name (which keeps its position and record size).
void OpenUntypefile(const std::string& name, UntypedFileRef& f, uint32_t record_size);
// Closes the slot of that name, if any, then creates or truncates the file.
void RewriteUntypedfile(const std::string& name, UntypedFileRef& f, uint32_t record_size);
// Closes the slot of that name; a name that is not open is ignored.
void Closefile(const std::string& name);
// Closes every slot, most recently opened first.
void CloseAllFiles();

// The names of the open slots, most recently opened first.
std::vector<std::string> OpenFileNames();

}  // namespace kelp
