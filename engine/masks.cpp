// File-mask lists: splitting, wildcard matching, expansion against the disk.
#include "engine/masks.h"

#include <algorithm>
#include <new>

#include "common/dos.h"
#include "engine/packet.h"

namespace kelp {

std::string FileMaskNode::Path() const {
  std::string p = directory + name;
  if (!extension.empty()) {
    p += '.';
    p += extension;
  } else if (trailing_dot) {
    p += '.';
  }
  return p;
}

namespace {

char Up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

int CompareUpper(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(Up(a[i]));
    const auto cb = static_cast<unsigned char>(Up(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Directory, name, extension of a path; has_dot tells "NAME." from "NAME".
void Split(std::string_view text, FileMaskNode& node, bool& has_dot) {
  std::string path = FromDosPath(text);
  node.directory = DirPart(path);
  SplitExtension(NamePart(path), node.name, node.extension, &has_dot);
}

bool Append(FileMaskList& list, FileMaskNode&& node) {
  try {
    list.nodes.push_back(std::move(node));
  } catch (const std::bad_alloc&) {
    SetEngineStatus(kStatusNoMemory);
    return false;
  }
  return true;
}

}  // namespace

void InitMaskList(FileMaskList& list) { list.nodes.clear(); }

FileMaskNode SplitName(std::string_view text) {
  FileMaskNode node;
  bool dot = false;
  Split(text, node, dot);
  node.trailing_dot = dot && node.extension.empty();
  return node;
}

bool AddMask(std::string_view text, FileMaskList& list) {
  FileMaskNode node;
  bool dot = false;
  Split(text, node, dot);
  if (node.name.empty()) node.name = "*";
  // No dot at all: any extension.  A dot with nothing behind it: none.
  if (node.extension.empty() && !dot) node.extension = "*";
  return Append(list, std::move(node));
}

bool AddName(std::string_view text, FileMaskList& list) { return Append(list, SplitName(text)); }

bool MatchesMask(const FileMaskNode& mask, const FileMaskNode& name) {
  if (!mask.directory.empty() && CompareUpper(mask.directory, name.directory) != 0) return false;
  return MatchDosPatternPart(mask.name, name.name) && MatchDosPatternPart(mask.extension, name.extension);
}

bool MatchesMaskList(std::string_view name, const FileMaskList& list) {
  if (list.nodes.empty()) return true;
  const FileMaskNode split = SplitName(name);
  for (const FileMaskNode& mask : list.nodes) {
    if (MatchesMask(mask, split)) return true;
  }
  return false;
}

uint16_t ExpandMasks(const FileMaskList& masks, FileMaskList& files) {
  for (const FileMaskNode& mask : masks.nodes) {
    SearchRec rec;
    // Search the whole directory and match here, so that expansion and
    // MatchesMaskList agree on every name.
    uint16_t st = FindFirst(mask.directory + "*", kAttrReadOnly | kAttrArchive, rec);
    bool found = false;
    while (st == 0) {
      FileMaskNode name = SplitName(rec.name);
      name.directory = mask.directory;
      if (MatchesMask(mask, name)) {
        found = true;
        try {
          files.nodes.push_back(std::move(name));
        } catch (const std::bad_alloc&) {
          DisposeMaskList(files);
          return kStatusNoMemory;
        }
      }
      st = FindNext(rec);
    }
    if (st != kDosNoMoreFiles) return st;  // 3: the directory does not exist
    if (!found) return kDosFileNotFound;
  }
  return 0;
}

int CompareSplitNames(const FileMaskNode& a, const FileMaskNode& b) {
  if (int c = CompareUpper(a.directory, b.directory)) return c;
  if (int c = CompareUpper(a.name, b.name)) return c;
  return CompareUpper(a.extension, b.extension);
}

void SortFileList(FileMaskList& list) {
  std::stable_sort(list.nodes.begin(), list.nodes.end(),
                   [](const FileMaskNode& a, const FileMaskNode& b) { return CompareSplitNames(a, b) < 0; });
}

void DisposeMaskList(FileMaskList& list) {
  list.nodes.clear();
  list.nodes.shrink_to_fit();
}

}  // namespace kelp
