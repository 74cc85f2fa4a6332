#include "archiver/header.h"

#include <algorithm>
#include <vector>

#include "common/dos.h"
#include "engine/crc.h"
#include "engine/policy.h"

namespace kelp {

namespace {

constexpr uint8_t kCtrlZ = 0x1A;
constexpr size_t kBlock = 1 << 16;

std::string Cut(std::string s, size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

// Writes the text with CR LF line ends into `out` while the snippet CRC-32 is
// computed over what is written.  Line ends: LF, CR LF and a CR that ends
// the file become CR LF; a lone CR inside a line is a character.  A last line
// without an end gets one.  Nothing else is added or dropped.
class LineEndWriter {
 public:
  explicit LineEndWriter(DosFile& out) : out_(out) { buf_.reserve(kBlock * 2 + 2); }

  uint16_t Put(const uint8_t* p, size_t n) {
    for (size_t k = 0; k < n; ++k) {
      const uint8_t c = p[k];
      if (pending_cr_) {
        pending_cr_ = false;
        buf_.push_back('\r');
        if (c == '\n') {
          buf_.push_back('\n');
          open_line_ = false;
          continue;
        }
      }
      if (c == '\r') {
        pending_cr_ = true;
        open_line_ = true;
      } else if (c == '\n') {
        buf_.push_back('\r');
        buf_.push_back('\n');
        open_line_ = false;
      } else {
        buf_.push_back(static_cast<char>(c));
        open_line_ = true;
      }
      if (buf_.size() >= kBlock)
        if (uint16_t st = Drain()) return st;
    }
    return 0;
  }

  uint16_t Finish() {
    if (pending_cr_ || open_line_) {
      buf_ += "\r\n";
      pending_cr_ = open_line_ = false;
    }
    return Drain();
  }

  uint32_t Crc() const { return crc_; }

 private:
  uint16_t Drain() {
    if (buf_.empty()) return 0;
    crc_ = Crc32(crc_, reinterpret_cast<const uint8_t*>(buf_.data()), buf_.size());
    uint16_t st = out_.Write(buf_.data(), buf_.size());
    buf_.clear();
    return st;
  }

  DosFile& out_;
  std::string buf_;
  bool pending_cr_ = false;  // a CR whose next byte is not known yet
  bool open_line_ = false;   // bytes written since the last line end
  uint32_t crc_ = 0xFFFFFFFFu;
};

// The text of a file: its bytes up to `end` (a 1A as the last byte is not
// part of it).  The first line is read up to kHeaderLineMax characters.
struct TextSource {
  DosFile file;
  int64_t end = 0;
  std::string first;            // the first line (without its end), cut
  int64_t first_end = -1;       // offset behind the first line's LF; -1: not found yet
  int64_t first_read = 0;       // bytes of the file read for the first line

  uint16_t Open(const std::string& path) {
    if (uint16_t st = file.Open(path, OpenMode::Read)) return st;
    if (uint16_t st = file.Size(end)) return st;
    if (end > 0) {
      uint8_t last = 0;
      if (uint16_t st = file.Seek(end - 1)) return st;
      if (uint16_t st = file.ReadExact(&last, 1)) return st;
      if (last == kCtrlZ) --end;
    }
    // The first line: as much of it as the header test looks at.
    uint8_t buf[kHeaderLineMax + 2];
    size_t want = static_cast<size_t>(std::min<int64_t>(end, sizeof buf)), got = 0;
    if (uint16_t st = file.Seek(0)) return st;
    if (uint16_t st = file.Read(buf, want, got)) return st;
    first_read = static_cast<int64_t>(got);
    size_t n = 0;
    while (n < got && buf[n] != '\n') ++n;
    if (n < got) first_end = static_cast<int64_t>(n) + 1;
    else if (static_cast<int64_t>(got) == end) first_end = end;  // the whole text is one line
    size_t len = n;
    if (first_end >= 0 && len > 0 && buf[len - 1] == '\r') --len;
    first.assign(reinterpret_cast<const char*>(buf), std::min(len, kHeaderLineMax));
    return 0;
  }

  // Finds the end of a first line longer than the part read.
  uint16_t FindFirstEnd(const std::function<bool()>& cancelled) {
    if (first_end >= 0) return 0;
    std::vector<uint8_t> buf(kBlock);
    int64_t pos = first_read;
    if (uint16_t st = file.Seek(pos)) return st;
    while (pos < end) {
      if (cancelled && cancelled()) return kStatusCancelled;
      size_t want = static_cast<size_t>(std::min<int64_t>(end - pos, kBlock)), got = 0;
      if (uint16_t st = file.Read(buf.data(), want, got)) return st;
      if (got == 0) break;
      auto* lf = std::find(buf.data(), buf.data() + got, '\n');
      if (lf != buf.data() + got) {
        first_end = pos + (lf - buf.data()) + 1;
        return 0;
      }
      pos += static_cast<int64_t>(got);
    }
    first_end = end;
    return 0;
  }

  // Copies [from, end) through the writer.
  uint16_t CopyFrom(int64_t from, LineEndWriter& w, const std::function<bool()>& cancelled) {
    std::vector<uint8_t> buf(kBlock);
    if (uint16_t st = file.Seek(from)) return st;
    int64_t pos = from;
    while (pos < end) {
      if (cancelled && cancelled()) return kStatusCancelled;
      size_t want = static_cast<size_t>(std::min<int64_t>(end - pos, kBlock)), got = 0;
      if (uint16_t st = file.Read(buf.data(), want, got)) return st;
      if (got == 0) return kDosShortRead;  // the file got shorter meanwhile
      if (uint16_t st = w.Put(buf.data(), got)) return st;
      pos += static_cast<int64_t>(got);
    }
    return 0;
  }
};

}  // namespace

void FinishDialogFields(SnippetFields& fields) {
  fields.keys = Cut(DeriveKeywords(fields.keys), kHeaderFieldMax);
}

HeaderOutcome PrepareSnippetFile(const std::string& path, HeaderFields& header,
                                 const HeaderPrompts& prompts, uint16_t& status,
                                 const std::string& scratch_dir) {
  status = 0;
  header.crc32 = 0;
  header.fields.from = header.default_from;
  header.fields.subject.clear();
  header.fields.keys.clear();

  TextSource in;
  if ((status = in.Open(path)) != 0) return HeaderOutcome::Skip;
  uint8_t attr = 0;
  GetAttributes(path, attr);

  SnippetFields parsed;
  const bool has_header = ParseHeaderLine(in.first, parsed);
  if (has_header) {
    header.fields.from = Cut(parsed.from, kHeaderFieldMax);
    header.fields.subject = Cut(parsed.subject, kHeaderFieldMax);
    header.fields.keys = Cut(parsed.keys, kHeaderFieldMax);
  } else {
    header.fields.subject = Cut(NamePart(path), kHeaderFieldMax);
    SnippetFields edited = header.fields;
    if (!prompts.dialog || !prompts.dialog(NamePart(path), edited)) {
      bool quit = prompts.confirm_quit && prompts.confirm_quit();
      return quit ? HeaderOutcome::Quit : HeaderOutcome::Skip;
    }
    header.fields.from = Cut(edited.from, kHeaderFieldMax);
    header.fields.subject = Cut(edited.subject, kHeaderFieldMax);
    header.fields.keys = edited.keys;
    FinishDialogFields(header.fields);
  }
  if (header.default_from.empty()) header.default_from = header.fields.from;

  // The rewritten file goes to a private directory beside the file, then
  // replaces it in one rename: a failed write leaves the file as it was.
  std::string dir = DirPart(path);
  TempDir work;
  if (scratch_dir.empty() && (status = work.Make(dir.empty() ? CurrentDir() : dir, "$$FM$$")) != 0)
    return HeaderOutcome::Skip;
  std::string base, ext;
  SplitExtension(NamePart(path), base, ext);
  const std::string work_path = JoinPath(scratch_dir.empty() ? work.Path() : scratch_dir, base + ".___");
  DeleteFile(work_path);  // left by an earlier failed step in the same scratch directory
  DosFile out;
  if ((status = out.CreateNew(work_path)) != 0) return HeaderOutcome::Skip;

  // Everything but the header line is kept, whatever the length of a line.
  int64_t from = 0;
  if (has_header) {
    if ((status = in.FindFirstEnd(prompts.cancelled)) != 0) return HeaderOutcome::Skip;
    from = in.first_end;
  }
  LineEndWriter writer(out);
  status = in.CopyFrom(from, writer, prompts.cancelled);
  if (status == 0) status = writer.Finish();
  in.file.Close();
  if (status == 0) status = out.Close();
  if (attr & kAttrReadOnly) SetAttributes(work_path, attr);
  if (status == 0) status = RenameFile(work_path, path);
  if (status != 0) {
    out.Close();
    DeleteFile(work_path);
    return HeaderOutcome::Skip;
  }
  header.crc32 = writer.Crc();
  return HeaderOutcome::Ready;
}

uint16_t ReplaceFileContent(const std::string& prepared, const std::string& target,
                            const std::string& scratch_dir) {
  DosFile in;
  uint32_t stamp = 0;
  if (uint16_t st = in.Open(prepared, OpenMode::Read)) return st;
  if (uint16_t st = in.GetDosTime(stamp)) return st;
  const std::string backup = JoinPath(scratch_dir, NamePart(target) + ".old");
  if (uint16_t st = CopyFile(target, backup)) {
    DeleteFile(backup);
    return st;
  }
  DosFile out;
  if (uint16_t st = out.Open(target, OpenMode::Write)) {
    DeleteFile(backup);
    return st;
  }
  auto copy = [&](DosFile& from) -> uint16_t {
    std::vector<uint8_t> buf(kBlock);
    if (uint16_t st = from.Seek(0)) return st;
    if (uint16_t st = out.Seek(0)) return st;
    for (;;) {
      size_t got = 0;
      if (uint16_t st = from.Read(buf.data(), buf.size(), got)) return st;
      if (got == 0) break;
      if (uint16_t st = out.Write(buf.data(), got)) return st;
    }
    return out.Truncate();
  };
  uint16_t st = copy(in);
  if (st == 0) st = out.SetDosTime(stamp);
  if (st == 0) st = out.Close();
  if (st != 0 && out.IsOpen()) {
    // The old content goes back over the blocks it had.
    DosFile old;
    uint32_t old_stamp = 0;
    if (old.Open(backup, OpenMode::Read) == 0 && old.GetDosTime(old_stamp) == 0 && copy(old) == 0)
      out.SetDosTime(old_stamp);
    out.Close();
  }
  DeleteFile(backup);
  return st;
}

void FillHeaderFields(EntryHeader& entry, const HeaderFields& header, std::string_view packet) {
  FillEntryFields(entry, header.fields, header.crc32, packet);
}

}  // namespace kelp
