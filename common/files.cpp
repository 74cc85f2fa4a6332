/*
 * Reads and writes text files by line and untyped files by record on top of DosFile, and keeps a
 * table of open files looked up by name. An open call first searches the table; on a miss it
 * obtains a slot, which may close the least recently used file, opens a new file object and links
 * the slot in only when that worked. Closefile is the one way out of the table, used by eviction,
 * by reopening under another kind and by CloseAllFiles. The table is a single global without a
 * lock, and errors go through the global error record.
 */
#include "common/files.h"

#include <list>
#include <new>

#include "common/errors.h"

namespace kelp {

// ---- TextFile ----------------------------------------------------------------

namespace {
// Both the size of one read and the fill level at which buffered output is written.
constexpr size_t kTextBufferSize = 4096;
constexpr char kEndOfFile = '\x1A';
constexpr size_t kMaxSource = 79;
}  // namespace

// The result of this last flush is lost; a writer that needs it must call Close itself.
TextFile::~TextFile() { Close(); }

// The file held before is closed first, so it is gone even when the new open fails.
uint16_t TextFile::OpenRead(const std::string& path) {
  Close();
  uint16_t rc = file_.Open(path, OpenMode::Read);
  writing_ = false;
  at_end_ = false;
  buf_.clear();
  pos_ = 0;
  return rc;
}

uint16_t TextFile::Create(const std::string& path) {
  Close();
  uint16_t rc = file_.Create(path);
  writing_ = rc == 0;
  buf_.clear();
  pos_ = 0;
  return rc;
}

uint16_t TextFile::Append(const std::string& path) {
  Close();
  uint16_t rc = file_.Open(path, OpenMode::Write);
  int64_t size = 0;
  if (rc == 0) rc = file_.Size(size);
  if (rc == 0) rc = file_.Seek(size);
  // Size or Seek can fail with the file already open; closing it keeps the object from staying
  // open in neither mode.
  if (rc != 0) {
    file_.Close();
    return rc;
  }
  writing_ = true;
  buf_.clear();
  pos_ = 0;
  return 0;
}

uint16_t TextFile::Fill() {
  // Drops the bytes already consumed. Offsets counted from pos_ stay right across this move, which
  // ReadLine relies on for its search position.
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  if (at_end_) return 0;
  size_t old = buf_.size();
  buf_.resize(old + kTextBufferSize);
  size_t got = 0;
  uint16_t rc = file_.Read(buf_.data() + old, kTextBufferSize, got);
  buf_.resize(old + got);
  // Set on an error as well, so that the loop in Eof ends.
  if (rc != 0 || got == 0) at_end_ = true;
  // Only the new bytes need the search. With "ab", 1A hex, "cd" the buffer ends after "ab" and
  // nothing further is read.
  size_t eof = buf_.find(kEndOfFile, old);
  if (eof != std::string::npos) {
    buf_.resize(eof);
    at_end_ = true;
  }
  return rc;
}

bool TextFile::Eof() {
  if (!file_.IsOpen() || writing_) return true;
  while (pos_ >= buf_.size() && !at_end_) Fill();
  return pos_ >= buf_.size();
}

uint16_t TextFile::ReadLine(std::string& line) {
  line.clear();
  if (!file_.IsOpen() || writing_) return kDosFileNotOpen;
  // Bytes behind pos_ already searched: a long line is scanned once, in
  // linear time, however many fills it takes.
  size_t searched = 0;
  for (;;) {
    // For a line of 5000 bytes the first fill is searched to 4096 and the next search starts
    // there. A CR at the end of one fill stays buffered until its LF arrives, so a split pair is
    // still recognised.
    size_t lf = buf_.find('\n', pos_ + searched);
    if (lf != std::string::npos) {
      size_t end = lf;
      // The bound keeps an empty line from looking at the byte before it, which belongs to the
      // previous line or lies before the buffer.
      if (end > pos_ && buf_[end - 1] == '\r') --end;
      line.assign(buf_, pos_, end - pos_);
      pos_ = lf + 1;
      return 0;
    }
    searched = buf_.size() - pos_;
    if (at_end_) {
      line.assign(buf_, pos_, std::string::npos);
      pos_ = buf_.size();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return 0;
    }
    uint16_t rc = Fill();
    // The unfinished line stays in the buffer; as Fill has set at_end_, later calls deliver what
    // is left and then empty lines.
    if (rc != 0) return rc;
  }
}

uint16_t TextFile::Write(std::string_view text) {
  if (!file_.IsOpen() || !writing_) return kDosFileNotOpen;
  buf_.append(text);
  // A long text is buffered whole and goes out in one write. Shorter output waits, so a disk error
  // may show only in a later Write, Flush or Close.
  return buf_.size() >= kTextBufferSize ? Flush() : 0;
}

uint16_t TextFile::WriteLine(std::string_view text) {
  uint16_t rc = Write(text);
  return rc != 0 ? rc : Write("\r\n");
}

uint16_t TextFile::Flush() {
  if (!file_.IsOpen()) return kDosFileNotOpen;
  if (!writing_ || buf_.empty()) return 0;
  uint16_t rc = file_.Write(buf_.data(), buf_.size());
  // Cleared after a failure too, so a later Flush or Close does not write the same bytes again.
  buf_.clear();
  return rc;
}

uint16_t TextFile::Close() {
  if (!file_.IsOpen()) return 0;
  uint16_t rc = Flush();
  uint16_t rc2 = file_.Close();
  buf_.clear();
  pos_ = 0;
  writing_ = false;
  at_end_ = false;
  return rc != 0 ? rc : rc2;
}

// ---- UntypedFile -------------------------------------------------------------

uint16_t UntypedFile::Open(const std::string& path, uint32_t record_size) {
  if (file_.IsOpen()) file_.Close();
  // Never 0, since the position and size calls divide by it.
  record_size_ = record_size == 0 ? 1 : record_size;
  return file_.Open(path, OpenMode::ReadWrite);
}

uint16_t UntypedFile::Create(const std::string& path, uint32_t record_size) {
  if (file_.IsOpen()) file_.Close();
  record_size_ = record_size == 0 ? 1 : record_size;
  return file_.Create(path);
}

uint16_t UntypedFile::BlockRead(void* buf, size_t count, size_t* done) {
  if (done) *done = 0;
  if (!file_.IsOpen()) return kDosFileNotOpen;
  size_t want = count * record_size_, got = 0;
  auto* p = static_cast<char*>(buf);
  // One read may give fewer bytes than asked for; only an empty one means the end of the file.
  while (got < want) {
    size_t n = 0;
    uint16_t rc = file_.Read(p + got, want - got, n);
    if (rc != 0) return rc;
    if (n == 0) break;
    got += n;
  }
  size_t records = got / record_size_;
  // With records of 128 bytes, 3 wanted and 300 bytes left, 2 records count and the position moves
  // back by 44. The 44 bytes still lie in buf behind the whole records.
  if (got % record_size_ != 0) {
    // A partial record at the end is not delivered; step back before it.
    int64_t pos = 0;
    file_.Tell(pos);
    file_.Seek(pos - static_cast<int64_t>(got % record_size_));
  }
  if (done) *done = records;
  else if (records < count) return kDosShortRead;
  return 0;
}

uint16_t UntypedFile::BlockWrite(const void* buf, size_t count) {
  if (!file_.IsOpen()) return kDosFileNotOpen;
  return file_.Write(buf, count * record_size_);
}

uint16_t UntypedFile::Seek(int64_t record) {
  if (!file_.IsOpen()) return kDosFileNotOpen;
  return file_.Seek(record * record_size_);
}

uint16_t UntypedFile::FilePos(int64_t& record) const {
  record = 0;
  if (!file_.IsOpen()) return kDosFileNotOpen;
  int64_t pos = 0;
  uint16_t rc = file_.Tell(pos);
  record = pos / record_size_;
  return rc;
}

uint16_t UntypedFile::FileSize(int64_t& records) const {
  records = 0;
  if (!file_.IsOpen()) return kDosFileNotOpen;
  int64_t size = 0;
  uint16_t rc = file_.Size(size);
  // Rounds down: 300 bytes in records of 128 are 2 records.
  records = size / record_size_;
  return rc;
}

uint16_t UntypedFile::Truncate() {
  if (!file_.IsOpen()) return kDosFileNotOpen;
  return file_.Truncate();
}

uint16_t UntypedFile::Close() {
  if (!file_.IsOpen()) return 0;
  return file_.Close();
}

// ---- The manager -------------------------------------------------------------

namespace {

enum class SlotKind { Text = 0, Untyped = 1 };

// Only the reference that matches kind is set.
struct OpenFileSlot {
  std::string name;
  uint64_t stamp = 0;
  SlotKind kind = SlotKind::Text;
  TextFileRef text;
  UntypedFileRef untyped;
};

// The list keeps the order of opening, while the stamps record use; reusing a file renews its
// stamp but does not move its slot. The list owns its slots, which go back through Release.
struct Manager {
  bool ready = false;
  std::list<OpenFileSlot*> slots;  // most recently opened first
  int max_open = kMaxOpenFiles;
  uint64_t use_counter = 0;
  OpenFileSlot* spare = nullptr;
  bool spare_in_use = false;
};

Manager& M() {
  static Manager* m = new Manager;  // lives to the end: exit procedures close files late
  return *m;
}

void EnsureReady() {
  Manager& m = M();
  if (m.ready) return;
  m.slots.clear();
  m.max_open = kMaxOpenFiles;
  m.use_counter = 0;
  if (!m.spare) m.spare = new OpenFileSlot;
  m.spare_in_use = false;
  m.ready = true;
}

void Stamp(OpenFileSlot* slot) { slot->stamp = ++M().use_counter; }

// Names are compared byte for byte, so two spellings of one file take two slots.
std::list<OpenFileSlot*>::iterator FindSlot(const std::string& name) {
  Manager& m = M();
  for (auto it = m.slots.begin(); it != m.slots.end(); ++it)
    if ((*it)->name == name) return it;
  return m.slots.end();
}

// The slot must be out of the list by now. The spare is emptied and kept, since it has to be there
// when memory runs out.
void Release(OpenFileSlot* slot) {
  Manager& m = M();
  if (slot == m.spare) {
    *slot = OpenFileSlot{};
    m.spare_in_use = false;
  } else {
    delete slot;
  }
}

void CloseLeastRecentlyUsed() {
  Manager& m = M();
  if (m.slots.empty()) return;
  OpenFileSlot* oldest = m.slots.front();
  for (OpenFileSlot* s : m.slots)
    if (s->stamp < oldest->stamp) oldest = s;  // strict: ties keep the one nearest the head
  Closefile(oldest->name);
}

// Tries the heap, then the heap again after closing a file, then the one spare; with that taken
// too it throws. The slot returned is not in the list yet, so the caller must Link or Release it.
OpenFileSlot* ObtainSlot() {
  Manager& m = M();
  if (static_cast<int>(m.slots.size()) >= m.max_open) CloseLeastRecentlyUsed();
  auto* slot = new (std::nothrow) OpenFileSlot;
  if (slot) return slot;
  if (!m.slots.empty()) {
    CloseLeastRecentlyUsed();
    slot = new (std::nothrow) OpenFileSlot;
    if (slot) return slot;
  }
  if (!m.spare_in_use) {
    m.spare_in_use = true;
    return m.spare;
  }
  throw std::bad_alloc();
}

void SetErrorSource(const std::string& operation, const std::string& name) {
  ErrorInfo& info = GlobalErrorInfo();
  info.source = (operation + " - " + name).substr(0, kMaxSource);
  info.action = ActionText();
  // The DOS code does not travel here: OpenFailed and Closefile pass it through SetLastIoResult.
  info.code = 0;
}

// A failed open: the slot goes back, the failure is reported.
void OpenFailed(OpenFileSlot* slot, uint16_t rc) {
  Release(slot);
  SetLastIoResult(rc);
  ReportError(GlobalErrorInfo());
}

void Link(OpenFileSlot* slot, const std::string& name, SlotKind kind) {
  slot->name = name;
  slot->kind = kind;
  M().slots.push_front(slot);
  Stamp(slot);
}

void OpenUntyped(const std::string& name, UntypedFileRef& f, uint32_t record_size, bool create) {
  OpenFileSlot* slot = ObtainSlot();
  // Must follow ObtainSlot, because an eviction there runs Closefile, which overwrites the error
  // source.
  SetErrorSource(create ? "RewriteUntypedfile" : "OpenUntypefile", name);
  auto file = std::make_shared<UntypedFile>();
  uint16_t rc = create ? file->Create(name, record_size) : file->Open(name, record_size);
  if (rc != 0) return OpenFailed(slot, rc);
  SetLastIoResult(0);
  slot->untyped = file;
  Link(slot, name, SlotKind::Untyped);
  f = file;
}

}  // namespace

void InitFileManager() {
  Manager& m = M();
  if (m.ready) CloseAllFiles();
  m.ready = false;
  EnsureReady();
}

void OpenTextfile(const std::string& name, TextFileRef& t) {
  EnsureReady();
  auto it = FindSlot(name);
  if (it != M().slots.end() && (*it)->kind != SlotKind::Text) {
    Closefile(name);  // open under the other kind: open it anew as text
    // Closefile erased the element, so the old iterator must not be used again.
    it = M().slots.end();
  }
  if (it != M().slots.end()) {
    Stamp(*it);
    // The same object is shared, so a second opener goes on at the line where the first one
    // stopped.
    t = (*it)->text;
    return;
  }
  OpenFileSlot* slot = ObtainSlot();
  SetErrorSource("OpenTextfile", name);
  auto file = std::make_shared<TextFile>();
  uint16_t rc = file->OpenRead(name);
  if (rc != 0) return OpenFailed(slot, rc);
  SetLastIoResult(0);
  slot->text = file;
  Link(slot, name, SlotKind::Text);
  t = file;
}

void OpenUntypefile(const std::string& name, UntypedFileRef& f, uint32_t record_size) {
  EnsureReady();
  auto it = FindSlot(name);
  if (it != M().slots.end() && (*it)->kind != SlotKind::Untyped) {
    Closefile(name);
    it = M().slots.end();
  }
  if (it != M().slots.end()) {
    Stamp(*it);
    f = (*it)->untyped;
    return;
  }
  OpenUntyped(name, f, record_size, false);
}

void RewriteUntypedfile(const std::string& name, UntypedFileRef& f, uint32_t record_size) {
  EnsureReady();
  // Comes before the truncation, so buffered text is flushed to the old contents and earlier
  // references see a closed file.
  Closefile(name);
  OpenUntyped(name, f, record_size, true);
}

void Closefile(const std::string& name) {
  EnsureReady();
  SetErrorSource("Closefile", name);
  auto it = FindSlot(name);
  if (it == M().slots.end()) return;
  OpenFileSlot* slot = *it;
  // Unlinked before Close and ReportError, so that a CloseAllFiles run while the program ends does
  // not meet this slot again.
  M().slots.erase(it);
  uint16_t rc = slot->kind == SlotKind::Text ? (slot->text ? slot->text->Close() : 0)
                                             : (slot->untyped ? slot->untyped->Close() : 0);
  // The name may be the slot's own string, as in the eviction and CloseAllFiles, so it must not be
  // read after this.
  Release(slot);
  SetLastIoResult(rc);
  if (rc != 0) ReportError(GlobalErrorInfo());
}

void CloseAllFiles() {
  if (!M().ready) return;
  while (!M().slots.empty()) Closefile(M().slots.front()->name);
}

std::vector<std::string> OpenFileNames() {
  std::vector<std::string> names;
  for (const OpenFileSlot* s : M().slots) names.push_back(s->name);
  return names;
}

}  // namespace kelp
