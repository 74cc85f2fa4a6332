/*
 * Turns a message's text into a file or a clipboard sequence. A name is proposed from the text's
 * own declaration or from the stored entry name, and the write then takes one of three ways,
 * chosen by the mode and by whether the file exists. Changes to an existing file pass through one
 * helper that builds a new file beside it and renames that over the target. The ledger shared by
 * the whole run remembers the backups made, so overwriting one file twice keeps both earlier
 * contents.
 */
#include "reader/messages/message_files.h"

#include <cstdio>

#include "common/cp437.h"
#include "common/dos.h"
#include "common/errors.h"
#include "engine/entries.h"

namespace kelp {

namespace {

constexpr char kEndMark = '\x1A';
constexpr std::string_view kForbidden = ";:.,!@#$%^&*()=+<>|\"{}?[] \\";

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// The module name a line declares after `word` ("UNIT " or "PROGRAM "), or "".
std::string DeclaredName(std::string_view line, std::string_view word) {
  // The search runs on the upper-cased copy, but the name is cut from the original line at the
  // same offset, so its case survives: "unit Foo;" gives "Foo".
  std::string upper = UpperAscii(line);
  size_t at = upper.find(word);
  if (at == std::string::npos) return {};
  std::string rest = Trim(line.substr(at + word.size()));
  std::string first = rest.substr(0, rest.find(' '));
  // The word must end in ";" with something before it: "Foo;" passes, a lone ";" does not.
  // "Test(Output);" passes here and is refused below for its bracket.
  if (first.size() < 2 || first.back() != ';') return {};
  first.pop_back();
  if (first.find_first_of(kForbidden) != std::string::npos) return {};
  return first;
}

std::string FailureText(const std::string& path, uint16_t code) {
  return "ERROR writing " + NamePart(path) + " : " + Trim(ErrorText(code));
}

uint16_t ReadWhole(const std::string& path, std::string& out) {
  DosFile f;
  if (uint16_t st = f.Open(path, OpenMode::Read)) return st;
  int64_t size = 0;
  if (uint16_t st = f.Size(size)) return st;
  out.assign(static_cast<size_t>(size), '\0');
  return size ? f.ReadExact(out.data(), out.size()) : 0;
}

// Writes `bytes` beside `path` and renames the new file over it; the old
// file stays as it was on any failure.
uint16_t ReplaceFile(const std::string& path, std::string_view bytes) {
  std::string dir = DirPart(path);
  // The new file goes into the target's own directory so that the rename stays within one file
  // system. The process id keeps two running programs from sharing a name.
  std::string temp = JoinPath(dir, "." + NamePart(path) + ".kelp-new" + std::to_string(CurrentProcessId()));
  DosFile f;
  uint16_t st = f.CreateNew(temp);
  if (st == kDosFileExists) {
    DeleteFile(temp);  // a leftover of an earlier run of this process id
    st = f.CreateNew(temp);
  }
  if (st) return st;
  // Permissions are copied before the rename, because the new file then takes the old one's place.
  if (FileExists(path)) CopyPermissions(path, f);
  st = f.Write(bytes.data(), bytes.size());
  if (!st) st = f.Flush();
  // The close can fail too. The first error is the one kept, and only a fully written file reaches
  // the rename.
  uint16_t cl = f.Close();
  if (!st) st = cl;
  if (!st) st = RenameFile(temp, path);
  if (st) DeleteFile(temp);
  return st;
}

}  // namespace

std::string SuggestExtractName(std::string_view text, const std::string& extract_dir, std::string_view stored_name,
                               const std::string& text_ext) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    std::string name = DeclaredName(line, "UNIT ");
    // PROGRAM is tried only on a line without "UNIT ", so a unit line that gives no name is passed
    // over whole.
    if (name.empty() && UpperAscii(line).find("UNIT ") == std::string::npos) name = DeclaredName(line, "PROGRAM ");
    // With the extension "PAS", "unit MyLongUnit;" gives MYLONGUN.PAS.
    if (!name.empty()) return JoinPath(extract_dir, UpperAscii(name.substr(0, 8) + "." + text_ext));
    // CR LF, a lone CR and a lone LF each end one line.
    pos = end;
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
  }
  return JoinPath(extract_dir, SafeEntryFileName(stored_name));
}

bool ValidPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Read as unsigned so that bytes from 0x80 up are not taken for control characters.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|')
      return false;
  return true;
}

BackupLedger& RunBackups() {
  static BackupLedger ledger;
  return ledger;
}

std::string BackupLedger::NameFor(const std::string& path) const {
  std::string dir = DirPart(path), base, ext;
  SplitExtension(NamePart(path), base, ext);
  std::string bak = JoinPath(dir, base + ".BAK");
  // A .BAK left on disk by another run is still answered here, and the caller deletes it first.
  if (!made_.count(bak)) return bak;
  for (int i = 1; i < 1000; ++i) {
    char e[8];
    std::snprintf(e, sizeof e, ".B%02d", i);
    std::string name = JoinPath(dir, base + e);
    if (!made_.count(name) && !FileExists(name) && !DirectoryExists(name)) return name;
  }
  return {};
}

WriteOutcome WriteMessageFile(const std::string& path, std::string_view text, WriteMode mode, BackupLedger& ledger) {
  WriteOutcome out;
  const std::string bytes(text);
  const bool exists = FileExists(path);
  if (mode == WriteMode::Append && exists) {
    std::string old;
    out.status = ReadWhole(path, old);
    if (!out.status) {
      if (!old.empty() && old.back() == kEndMark) old.pop_back(), old += "\r\n";
      else if (!old.empty() && old.back() != '\n') old += "\r\n";
      out.status = ReplaceFile(path, old + bytes);
    }
  } else if (mode == WriteMode::Overwrite && exists) {
    std::string backup = ledger.NameFor(path);
    if (backup.empty()) {
      out.status = kDosFileExists;
    } else {
      if (FileExists(backup)) out.status = DeleteFile(backup);
      if (!out.status) {
        // A link will do as the backup because ReplaceFile renames another file over the path and
        // never writes into the old one. A copy is the fallback.
        out.status = LinkFile(path, backup);
        if (out.status) out.status = CopyFile(path, backup);
      }
      if (!out.status) {
        // Recorded before the replacement, so that this backup stays protected even if the
        // replacement fails.
        ledger.Made(backup);
        out.backup = backup;
        out.status = ReplaceFile(path, bytes);
      }
    }
  } else {
    DosFile f;
    out.status = exists ? ReplaceFile(path, bytes) : f.CreateNew(path);
    if (!exists && !out.status) {
      out.status = f.Write(bytes.data(), bytes.size());
      uint16_t cl = f.Close();
      if (!out.status) out.status = cl;
      if (out.status) DeleteFile(path);  // it did not exist before
    }
  }
  if (out.status) out.message = FailureText(path, out.status);
  return out;
}

std::string ClipboardSequence(std::string_view cp437_text) {
  if (!cp437_text.empty() && cp437_text.back() == kEndMark) cp437_text.remove_suffix(1);
  std::string utf8 = Cp437TextToUtf8(cp437_text);
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "\x1b]52;c;";
  size_t i = 0;
  // Three bytes make 24 bits, sent as four base64 digits of 6 bits: "Man" gives "TWFu".
  for (; i + 2 < utf8.size(); i += 3) {
    uint32_t v = (uint8_t(utf8[i]) << 16) | (uint8_t(utf8[i + 1]) << 8) | uint8_t(utf8[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kDigits[(v >> s) & 63];
  }
  // One or two bytes are left over: "M" gives "TQ==" and "Ma" gives "TWE=".
  if (i < utf8.size()) {
    uint32_t v = uint8_t(utf8[i]) << 16;
    if (i + 1 < utf8.size()) v |= uint8_t(utf8[i + 1]) << 8;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < utf8.size() ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  out += "\x1b\\";
  return out;
}

}  // namespace kelp
