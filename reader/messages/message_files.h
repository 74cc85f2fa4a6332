// What the read screen's actions do with files, without a screen: the name
// an extracted message is offered under, the backup names of a run, writing
// a message's text as a new file, over a file (keeping a backup) or behind
// it, and the clipboard sequence of a text.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace kelp {

// The name offered for extracting a message: `extract_dir` joined with the
// stored name (made a bare file name), unless a line of the text declares a
// unit or a program.  The first line holding "UNIT " (any case), else the
// first holding "PROGRAM ", is taken apart after that word: its first word,
// when it ends in ";" and holds none of the forbidden characters before it,
// gives its first 8 characters, "." and the text extension, in upper case.
// Lines that do not qualify are passed over.
std::string SuggestExtractName(std::string_view text, const std::string& extract_dir, std::string_view stored_name,
                               const std::string& text_ext);

// A name that can be created as a plain file in a directory: not empty, not
// "." or "..", no wildcard, control character, "/" or any of  " < > |.
bool ValidPlainFileName(std::string_view name);

// Backups made by this run (never erased by a later backup of the run).
class BackupLedger {
 public:
  // The backup name for `path`: NAME.BAK unless this run made it, then
  // NAME.B01, NAME.B02 ... the first that does not exist.
  std::string NameFor(const std::string& path) const;
  void Made(const std::string& backup) { made_.insert(backup); }
  bool MadeThisRun(const std::string& path) const { return made_.count(path) != 0; }
  void Clear() { made_.clear(); }

 private:
  std::set<std::string> made_;
};
// The ledger of the whole run.
BackupLedger& RunBackups();

enum class WriteMode { New, Overwrite, Append };

struct WriteOutcome {
  uint16_t status = 0;
  std::string backup;   // the backup made (Overwrite of an existing file)
  std::string message;  // what went wrong, for the user ("" on success)
  bool ok() const { return status == 0; }
};

// Writes a message's text to `path`, its bytes as stored (no end mark 1A
// is added: the file is what `kelptool cat` gives, and compilers here take
// no 1A behind a source).
//   New: the file is made (it must not exist).
//   Overwrite: an existing file keeps its old content as the backup that
//     `ledger` names (an older backup of that name from another run goes).
//   Append: the file's last byte, when it is 1A, becomes CR LF; a last byte
//     that is not 1A stays, followed by CR LF unless it ends a line; the
//     text follows.
// The new content is written beside the file and renamed into place, so a
// failure leaves the file as it was.
WriteOutcome WriteMessageFile(const std::string& path, std::string_view text, WriteMode mode, BackupLedger& ledger);

// The OSC 52 sequence that puts a CP437 text (as UTF-8) on the terminal's
// clipboard; a final 1A is left out.
std::string ClipboardSequence(std::string_view cp437_text);

}  // namespace kelp
