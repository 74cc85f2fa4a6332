#include "archiver/header.h"

#include "common/dos.h"
#include "common/files.h"

namespace kelp {

namespace {

std::string Cut(std::string s, size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

}  // namespace

void FinishDialogFields(SnippetFields& fields) {
  fields.keys = Cut(DeriveKeywords(fields.keys), kHeaderFieldMax);
}

HeaderOutcome PrepareSnippetFile(const std::string& path, HeaderFields& header,
                                 const HeaderPrompts& prompts, uint16_t& status) {
  status = 0;
  header.crc32 = 0;
  header.fields.from = header.default_from;
  header.fields.subject.clear();
  header.fields.keys.clear();

  TextFile in;
  if ((status = in.OpenRead(path)) != 0) return HeaderOutcome::Skip;
  uint8_t attr = 0;
  GetAttributes(path, attr);

  // The rewritten file goes to a private directory beside the file, then
  // replaces it in one rename.
  std::string dir = DirPart(path);
  TempDir work;
  if ((status = work.Make(dir.empty() ? CurrentDir() : dir, "$$FM$$")) != 0) return HeaderOutcome::Skip;
  std::string base, ext;
  SplitExtension(NamePart(path), base, ext);
  std::string work_path = JoinPath(work.Path(), base + ".___");
  TextFile out;
  if ((status = out.Create(work_path)) != 0) return HeaderOutcome::Skip;

  std::string line;
  if ((status = in.ReadLine(line)) != 0) return HeaderOutcome::Skip;
  line = Cut(line, kHeaderLineMax);
  SnippetFields parsed;
  if (ParseHeaderLine(line, parsed)) {
    header.fields.from = Cut(parsed.from, kHeaderFieldMax);
    header.fields.subject = Cut(parsed.subject, kHeaderFieldMax);
    header.fields.keys = Cut(parsed.keys, kHeaderFieldMax);
  } else {
    if ((status = out.WriteLine(line)) != 0) return HeaderOutcome::Skip;
    header.fields.subject = Cut(NamePart(path), kHeaderFieldMax);
    SnippetFields edited = header.fields;
    if (!prompts.dialog || !prompts.dialog(NamePart(path), edited)) {
      in.Close();
      out.Close();
      work.Remove();
      bool quit = prompts.confirm_quit && prompts.confirm_quit();
      return quit ? HeaderOutcome::Quit : HeaderOutcome::Skip;
    }
    header.fields.from = Cut(edited.from, kHeaderFieldMax);
    header.fields.subject = Cut(edited.subject, kHeaderFieldMax);
    header.fields.keys = edited.keys;
    FinishDialogFields(header.fields);
  }
  if (header.default_from.empty()) header.default_from = header.fields.from;

  while (!in.Eof()) {
    if ((status = in.ReadLine(line)) != 0) return HeaderOutcome::Skip;
    if ((status = out.WriteLine(Cut(line, kHeaderLineMax))) != 0) return HeaderOutcome::Skip;
  }
  in.Close();
  if ((status = out.Close()) != 0) return HeaderOutcome::Skip;
  if (attr & kAttrReadOnly) SetAttributes(work_path, attr);
  if ((status = RenameFile(work_path, path)) != 0) return HeaderOutcome::Skip;

  if ((status = FileSnippetCrc32(path, header.crc32)) != 0) return HeaderOutcome::Skip;
  return HeaderOutcome::Ready;
}

void FillHeaderFields(EntryHeader& entry, const HeaderFields& header, std::string_view packet) {
  entry.attribute = 0;
  entry.author.Set(header.fields.from);
  entry.subject.Set(header.fields.subject);
  entry.keywords.Set(header.fields.keys);
  entry.snippet_crc32 = header.crc32;
  entry.packet_name.Set(NamePart(FromDosPath(packet)));
}

}  // namespace kelp
