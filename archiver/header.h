// The header step of a file about to become a snippet: its author, subject
// and keywords from a "KELP=" header line at the top of the file (the line
// is then removed) or from the three-field header dialog, the snippet CRC-32
// of the rewritten file, and the filling of a new entry header with them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/packet.h"
#include "engine/snippet.h"

namespace kelp {

// Limits of the header fields.
inline constexpr size_t kHeaderFieldMax = 79;   // From, Subject, Keys in memory
inline constexpr size_t kHeaderLineMax = 255;   // what the header-line test reads of line 1
inline constexpr size_t kFromWidth = 35;        // dialog field widths
inline constexpr size_t kSubjectWidth = 40;
inline constexpr size_t kKeysWidth = 65;

// The header fields of the current file and the run's default author.
struct HeaderFields {
  SnippetFields fields;
  uint32_t crc32 = 0;
  std::string default_from;  // set from the first file's From, kept for the run
};

// What the header step asks of the user.
struct HeaderPrompts {
  // The three-field dialog for the file (name part given); edits fields in
  // place; false for Esc.  Letters of From and Keys come upper case.
  std::function<bool(std::string_view file_name, SnippetFields& fields)> dialog;
  // "Quit Processing ?? " answered: true for "Y".
  std::function<bool()> confirm_quit;
  // Asked while a long file is copied: true ends the step (status 2926).
  std::function<bool()> cancelled;
};

enum class HeaderOutcome {
  Ready,    // fields set, the file rewritten without its header line, CRC computed
  Skip,     // Esc and "N", or an I/O failure (status set)
  Quit,     // Esc and "Y": the run is to be cancelled
};

// Runs the header step on the file at `path` (which is rewritten: the header
// line goes, lines end in CR LF, a 1A ends the text only as the last byte;
// no other byte is dropped, whatever the length of a line).  The file is
// read in blocks, in one pass (two when the header line is long), with the
// snippet CRC-32 computed as it is written.  The rewritten file is written
// beside the file in a private directory (or in `scratch_dir`, a private
// directory on the file's file system) and renamed over it, so a failed
// write leaves the file as it was.  `status` receives a DOS error (0
// otherwise).
HeaderOutcome PrepareSnippetFile(const std::string& path, HeaderFields& header,
                                 const HeaderPrompts& prompts, uint16_t& status,
                                 const std::string& scratch_dir = {});

// Puts the content of `prepared` into the file `target` in place: the file
// stays the same file (its mode, owner and hard links stay) and gets the time
// stamp of `prepared`.  The old content is copied into `scratch_dir` first
// and written back when the write fails, so a failure leaves the file as it
// was.  A DOS status.
uint16_t ReplaceFileContent(const std::string& prepared, const std::string& target,
                            const std::string& scratch_dir);

// After an accepted dialog: Keys derived from what was typed, cut to 79.
void FinishDialogFields(SnippetFields& fields);

// The snippet fields of a new entry header (the archiver's OnSetHeaderFields):
// attribute 0, author, subject, keywords, snippet CRC-32 and the packet-name
// field (file name part of `packet`, 12 characters).
void FillHeaderFields(EntryHeader& entry, const HeaderFields& header, std::string_view packet);

}  // namespace kelp
