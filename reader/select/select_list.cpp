/*
 * Turns a directory into the sorted, fixed-column lines that the selection window shows, and holds
 * the rules for its titles and masks. ListDirectory drives the work: it filters what the search
 * finds, has SelectLine build a line for each entry left, and sorts by those lines. The column
 * helpers must return exact widths, because SelectLine places their characters by position.
 * Nothing here keeps state between calls.
 */
#include "reader/select/select_list.h"

#include <algorithm>
#include <cstdio>

#include "common/dos.h"
#include "reader/core/paths.h"

namespace kelp {

const char* const kExcludedNames[19] = {".BAT", ".BTM", ".OBJ", ".BGI", ".DSK", ".DLL", ".TPP",
                                        ".TPU", ".$$$", ".KLP", ".WK",  ".LZH", ".ZIP", ".LBR",
                                        ".ARJ", ".ARC", ".UTL", ".COM", ".EXE"};

bool IsExcludedName(const std::string& name) {
  // The fragment may stand anywhere in the name and in either case: "a.com.txt" is excluded for
  // its ".COM", and "sheet.wk1" for its ".WK".
  std::string up = UpperAscii(name);
  for (const char* f : kExcludedNames)
    if (up.find(f) != std::string::npos) return true;
  return false;
}

std::string SizeColumn(int64_t size) {
  char buf[32];
  if (size < 0) size = 0;
  // Eight digits end at 99,999,999. One byte more, 100,000,000, divides to 97656 and is shown as "
  // 97656K", still eight characters wide.
  if (size <= 99999999) {
    std::snprintf(buf, sizeof buf, "%8lld", static_cast<long long>(size));
  } else if (size / 1024 <= 9999999) {
    std::snprintf(buf, sizeof buf, "%7lldK", static_cast<long long>(size / 1024));
  } else {
    long long mb = size / (1024 * 1024);
    if (mb > 9999999) mb = 9999999;
    std::snprintf(buf, sizeof buf, "%7lldM", mb);
  }
  return buf;
}

std::string TimeColumn(int hour, int minute) {
  const char* suffix;
  int h = hour;
  // Midnight and noon have their own suffix only at minute 0: 0:00 gives "1200M ", 0:30 "1230Am",
  // 12:00 "1200N " and 13:05 "0105Pm".
  if (hour == 0) {
    h = 12;
    suffix = minute == 0 ? "M " : "Am";
  } else if (hour < 12) {
    suffix = "Am";
  } else if (hour == 12) {
    suffix = minute == 0 ? "N " : "Pm";
  } else {
    h = hour - 12;
    suffix = "Pm";
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d%02d%s", h % 100, minute % 100, suffix);
  return buf;
}

std::string SelectLine(const std::string& name, uint8_t attr, int64_t size, uint32_t dos_time) {
  std::string data;
  std::string shown = name;
  if (shown.size() > 12) shown = shown.substr(0, 11) + "\xAF";
  shown.resize(12, ' ');
  data += shown;
  std::string sz;
  if (attr & kAttrDirectory) sz = "<DIR>";
  else if (attr & kAttrVolumeId) sz = "<VOL>";
  else sz = SizeColumn(size);
  sz.resize(8, ' ');
  data += sz;
  uint16_t date = DosDateOf(dos_time), time = DosTimeOf(dos_time);
  // The packed date holds the years since 1980 in the top 7 bits, then 4 bits of month and 5 of
  // day: 22575 is 44, 1 and 15, shown as 01/15/24.
  int year = 1980 + (date >> 9), month = (date >> 5) & 15, day = date & 31;
  int hour = time >> 11, minute = (time >> 5) & 63;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d%02d%02d", month % 100, day % 100, year % 100);
  data += buf;
  data += TimeColumn(hour, minute);
  data += (attr & kAttrReadOnly) ? 'R' : ' ';
  data += (attr & kAttrHidden) ? 'H' : ' ';
  data += (attr & kAttrSystem) ? 'S' : ' ';
  data += (attr & kAttrArchive) ? 'A' : ' ';
  static const char kPicture[] = "############        ########         ##/##/##         ##:####       ####";
  std::string line;
  size_t k = 0;
  // The picture has 36 "#" and `data` has 12+8+6+6+4 = 36 characters. A column of another width
  // would shift all that follow it, or read past the end.
  for (const char* p = kPicture; *p; ++p) line += (*p == '#') ? data[k++] : *p;
  return line;
}

std::vector<SelectEntry> ListDirectory(const std::string& dir, const std::string& mask) {
  std::vector<SelectEntry> entries;
  SearchRec rec;
  uint16_t st = FindFirst(JoinPath(dir, "*.*"), kAttrAnyFile, rec);
  for (; st == 0; st = FindNext(rec)) {
    if (rec.attr & (kAttrVolumeId | kAttrHidden | kAttrSystem)) continue;
    bool dir_entry = (rec.attr & kAttrDirectory) != 0;
    // The mask is not applied to directories, so the user can still enter them under a mask such
    // as "*.txt".
    if (!dir_entry && !mask.empty() && !MatchDosPattern(mask, rec.name)) continue;
    if (IsExcludedName(rec.name)) continue;
    SelectEntry e;
    e.attr = rec.attr;
    e.name = rec.name;
    e.text = SelectLine(rec.name, rec.attr, rec.size, rec.time);
    // The leading zero byte sorts a plain directory ahead of the files. A directory with a further
    // attribute bit gets no such mark and sorts by its name.
    if (rec.attr == kAttrDirectory) e.text = std::string(1, '\0') + e.text + "\xFF";
    entries.push_back(std::move(e));
  }
  // Ascending byte order; of equal lines the one found later goes first.
  std::reverse(entries.begin(), entries.end());
  // The sort is stable, so the reversal just made decides the order of equal lines.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const SelectEntry& a, const SelectEntry& b) { return a.text < b.text; });
  for (auto& e : entries) {
    // The zero byte has done its work once the list is sorted; as a blank it is trimmed off with
    // the other leading ones.
    std::replace(e.text.begin(), e.text.end(), '\0', ' ');
    size_t b = e.text.find_first_not_of(' ');
    if (b == std::string::npos) b = e.text.size();
    size_t end = e.text.size();
    while (end > b && static_cast<uint8_t>(e.text[end - 1]) <= 0x20) --end;
    e.text = e.text.substr(b, end - b);
  }
  return entries;
}

std::string SelectTitle(const std::string& dir, const std::string& mask) {
  std::string d = dir;
  if (!d.empty() && d.back() != '/' && d.back() != ':') d += "/";
  return " " + d + mask + " ";
}

std::string EntryPath(const std::string& dir, const SelectEntry& entry) {
  // The path comes from `name`, since `text` may hold a cut name.
  return FullPath(JoinPath(dir, entry.name));
}

void SplitListPath(const std::string& path, std::string& dir, std::string& mask) {
  std::string full = FullPath(path);
  dir = DirPart(full);
  mask = NamePart(full);
  if (dir.empty()) dir = "/";
}

bool AcceptNewMask(const std::string& typed, const std::string& current) {
  if (typed.find_first_not_of(" \t") == std::string::npos) return false;
  if (typed == current) return false;
  // A plain name without a wildcard is refused, so "notes" leaves the list as it is.
  return typed.find_first_of("*?") != std::string::npos;
}

}  // namespace kelp
