/*
 * Lets the user walk through directories in a framed list until a file is chosen or the list is
 * left. PickFile splits the mask into a directory and a pattern, and ListEntries reads both into
 * the vector that the pick list's callbacks look at. Entering a directory refills that vector and
 * redraws the frame, while the pattern stays the same throughout.
 */
#include "screen/filepicker.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/dos.h"
#include "screen/picklist.h"

namespace kelp {

namespace {

struct Entry {
  std::string name;
  bool directory = false;
  int64_t size = 0;
  uint32_t time = 0;
};

bool HasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

bool IsDirectory(const std::string& path) {
  uint8_t attr = 0;
  return GetAttributes(path, attr) == 0 && (attr & kAttrDirectory);
}

// Directories are searched with "*" so that the file pattern cannot hide them; the pattern limits
// the files alone. The exclude test is not asked about "..", so the way up stays.
std::vector<Entry> ListEntries(const std::string& dir, const std::string& pattern, const FilePickerOptions& o) {
  std::vector<Entry> dirs, files;
  SearchRec rec;
  std::string all = JoinPath(dir, "*");
  for (uint16_t rc = FindFirst(all, kAttrDirectory, rec); rc == 0; rc = FindNext(rec)) {
    if (!(rec.attr & kAttrDirectory) || rec.name == ".") continue;
    if (rec.name != ".." && o.exclude && o.exclude(rec.name, true)) continue;
    dirs.push_back({rec.name, true, 0, rec.time});
  }
  for (uint16_t rc = FindFirst(JoinPath(dir, pattern), kAttrReadOnly | kAttrArchive, rec); rc == 0; rc = FindNext(rec)) {
    if (rec.attr & kAttrDirectory) continue;
    if (o.exclude && o.exclude(rec.name, false)) continue;
    files.push_back({rec.name, false, rec.size, rec.time});
  }
  // Puts ".." before every other name. Comparing ".." with itself gives false, which std::sort
  // needs from its ordering.
  auto by_name = [](const Entry& a, const Entry& b) {
    if (a.name == "..") return b.name != "..";
    if (b.name == "..") return false;
    return a.name < b.name;
  };
  std::sort(dirs.begin(), dirs.end(), by_name);
  std::sort(files.begin(), files.end(), by_name);
  dirs.insert(dirs.end(), files.begin(), files.end());
  return dirs;
}

// With a width of 74 the name gets 52 columns after a leading blank, and the tail of a file adds
// 20, so the line takes 73. Longer names are cut.
std::string LineOf(const Entry& e, int width) {
  int name_width = std::max(8, width - 22);
  std::string line = " " + e.name.substr(0, static_cast<size_t>(name_width));
  line.resize(static_cast<size_t>(name_width) + 1, ' ');
  char tail[32];
  // The high half is a DOS date: day in bits 0 to 4, month in 5 to 8, years since 1980 above. A
  // stored year of 44 prints as (44 + 80) % 100 = 24.
  unsigned date = e.time >> 16;
  if (e.directory) {
    std::snprintf(tail, sizeof tail, " %10s", "<DIR>");
  } else {
    std::snprintf(tail, sizeof tail, " %10lld %02u-%02u-%02u", static_cast<long long>(e.size), (date >> 5) & 15,
                  date & 31, ((date >> 9) + 80) % 100);
  }
  return line + tail;
}

}  // namespace

std::string PickFile(Screen& screen, const std::string& mask, const FilePickerOptions& o) {
  std::string m = FromDosPath(mask);
  std::string dir, pattern;
  if (!m.empty() && !HasWildcard(m) && IsDirectory(m)) {
    dir = m;
    pattern = "*";
  } else {
    dir = DirPart(m);
    pattern = NamePart(m);
    if (pattern.empty()) pattern = "*";
  }
  dir = AbsolutePath(dir.empty() ? "." : dir);

  int bottom = o.bottom_row > 0 ? o.bottom_row : screen.Rows() - 2;
  int height = std::max(3, bottom - o.top_row + 1);
  const Palette pal = screen.PaletteFor(o.palette);
  Window w(screen, o.top_row, o.left, height, o.width, pal.body, pal.frame);
  std::vector<Entry> entries;
  PickList list(
      screen, o.top_row + 1, o.left + 1, height - 2, o.width - 2, [&] { return static_cast<int>(entries.size()); },
      [&](int i) { return LineOf(entries[static_cast<size_t>(i - 1)], o.width - 2); }, pal);
  auto show = [&](const std::string& d) {
    dir = d;
    entries = ListEntries(dir, pattern, o);
    w.ClearInside();
    DrawFrame(screen, o.top_row, o.left, height, o.width, pal.frame);
    std::string title = " " + JoinPath(dir, pattern) + " ";
    // Keeps the end of a long path: at width 76 the last 68 characters follow " ...", 72 in all.
    if (static_cast<int>(title.size()) > o.width - 4) title = " ..." + title.substr(title.size() - (o.width - 8));
    w.SetTitle(title, pal.title);
    list.SetCurrent(1);
  };
  show(dir);
  for (;;) {
    KeyCode k = list.Run();
    if (k != kKeyEnter || entries.empty()) return std::string();
    const Entry& e = entries[static_cast<size_t>(list.current() - 1)];
    if (e.directory) {
      // The new path is built as a separate string before show replaces the entries, because e
      // refers into that vector and must not be used afterwards.
      show(AbsolutePath(JoinPath(dir, e.name)));
      continue;
    }
    return JoinPath(dir, e.name);
  }
}

}  // namespace kelp
