// The selection window's list: one SelectLine per directory entry, kept in
// byte order with plain directories first, and the rules of the listing
// state (the title, masks, the argument and the new-mask prompt).  No screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelp {

// The 72-character line of an entry: name (12), size (8, or "<DIR>" /
// "<VOL>"), date mm/dd/yy, time hh:mm with "Am", "Pm", "M " (midnight) or
// "N " (noon), and the attribute letters R H S A.  A name longer than 12
// characters is shown cut, its 12th character a "\xAF" mark.
std::string SelectLine(const std::string& name, uint8_t attr, int64_t size, uint32_t dos_time);
// The 8-character size column: the bytes, or above 99,999,999 whole
// kilobytes ("K") or megabytes ("M") so that it keeps its width.
std::string SizeColumn(int64_t size);
// The 6-character time column: "hhmm" and the suffix.
std::string TimeColumn(int hour, int minute);

// Name fragments that are never listed (directories too).
extern const char* const kExcludedNames[19];
bool IsExcludedName(const std::string& name);

struct SelectEntry {
  std::string text;   // the SelectLine as shown (a plain directory's ends in FF)
  uint32_t attr = 0;  // DOS attribute
  bool tag = false;
  std::string name;   // the name on disk, whole
  bool IsDirectory() const { return (attr & 0x10) != 0; }
};

// SelectList: the entries of `dir` that are not hidden, system or volume
// labels, match `mask` (an empty mask matches every name) or are
// directories, and contain none of the excluded fragments, in ascending
// byte order of their lines (an attribute of exactly 10 hex, a plain
// directory, sorts ahead of every file; equal lines: the later one first).
std::vector<SelectEntry> ListDirectory(const std::string& dir, const std::string& mask);

// " " + dir (with a trailing "/") + mask + " ".
std::string SelectTitle(const std::string& dir, const std::string& mask);

// The full path of an entry of the list of `dir`.
std::string EntryPath(const std::string& dir, const SelectEntry& entry);

// ListDir and FileMask from a path that ends in a mask (the program's
// argument, an accepted new mask): the full path's directory part (with
// its "/") and its name part.
void SplitListPath(const std::string& path, std::string& dir, std::string& mask);

// Whether a new mask typed at the prompt is taken: not blank, different
// from the current mask, with "*" or "?".
bool AcceptNewMask(const std::string& typed, const std::string& current);

}  // namespace kelp
