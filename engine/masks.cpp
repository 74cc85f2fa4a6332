// File-mask lists: splitting, wildcard matching, expansion against the disk.
#include "engine/masks.h"

#include <algorithm>
#include <map>
#include <new>
#include <unordered_map>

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

namespace {

constexpr uint8_t kExpandFilter = kAttrReadOnly | kAttrArchive;

// One directory of an expansion, read once for all its masks.
struct Listing {
  uint16_t status = 0;
  std::string real_dir;              // the directory as found on disk ("" = current)
  std::vector<std::string> names;    // in byte order
  std::vector<FileMaskNode> split;   // each name split (directory empty)
  std::vector<int8_t> found;         // -1 not looked at yet; 0 or 1: a search finds it
  std::unordered_multimap<std::string, size_t> folded;  // upper-case name -> index

  bool Finds(size_t i) {
    if (found[i] < 0) found[i] = SearchFinds(JoinPath(real_dir, names[i]), kExpandFilter) ? 1 : 0;
    return found[i] == 1;
  }
};

Listing& ListingOf(std::map<std::string, Listing>& listings, const std::string& directory) {
  auto it = listings.find(directory);
  if (it != listings.end()) return it->second;
  Listing& l = listings[directory];
  l.status = ListDirectory(directory, l.names);
  if (l.status != 0) return l;
  l.real_dir = directory.empty() ? std::string() : ResolvePath(directory);
  l.split.reserve(l.names.size());
  for (const std::string& n : l.names) l.split.push_back(SplitName(n));
  l.found.assign(l.names.size(), -1);
  l.folded.reserve(l.names.size());
  for (size_t i = 0; i < l.names.size(); ++i) l.folded.emplace(UpperAscii(l.names[i]), i);
  return l;
}

// A mask that names one file: no wildcard, a name that is not hidden.
bool IsPlainName(const FileMaskNode& mask) {
  const auto wild = [](const std::string& s) { return s.find_first_of("*?") != std::string::npos; };
  return !mask.name.empty() && mask.name[0] != '.' && !mask.trailing_dot && !wild(mask.name) &&
         !wild(mask.extension);
}

std::string PlainText(const FileMaskNode& mask) {
  return mask.extension.empty() ? mask.name : mask.name + "." + mask.extension;
}

}  // namespace

uint16_t ExpandMasks(const FileMaskList& masks, FileMaskList& files) {
  // Every directory is read at most once per call, and a name without
  // wildcards is first looked up as spelled: a file of exactly that name is
  // the one it names.  Otherwise the names of the directory are matched here,
  // so that expansion and MatchesMaskList agree on every name.
  std::map<std::string, Listing> listings;
  try {
    for (const FileMaskNode& mask : masks.nodes) {
      const bool plain = IsPlainName(mask);
      if (plain) {
        const std::string text = PlainText(mask);
        const std::string real_dir = mask.directory.empty() ? std::string() : ResolvePath(mask.directory);
        if (SearchFinds(JoinPath(real_dir, text), kExpandFilter)) {
          FileMaskNode name = SplitName(text);
          name.directory = mask.directory;
          files.nodes.push_back(std::move(name));
          continue;
        }
      }
      Listing& l = ListingOf(listings, mask.directory);
      if (l.status != 0) return l.status;  // 3: the directory does not exist
      std::vector<size_t> hits;
      if (plain) {
        // The same name in another case ("NAME." on disk for a name without
        // an extension as well).
        const std::string up = UpperAscii(PlainText(mask));
        for (const std::string& key : {up, mask.extension.empty() ? up + "." : std::string()}) {
          if (key.empty()) continue;
          auto range = l.folded.equal_range(key);
          for (auto it = range.first; it != range.second; ++it) hits.push_back(it->second);
        }
        std::sort(hits.begin(), hits.end());
      } else {
        for (size_t i = 0; i < l.names.size(); ++i) {
          if (MatchDosPatternPart(mask.name, l.split[i].name) &&
              MatchDosPatternPart(mask.extension, l.split[i].extension)) {
            hits.push_back(i);
          }
        }
      }
      bool found = false;
      for (size_t i : hits) {
        if (!l.Finds(i)) continue;
        found = true;
        FileMaskNode name = l.split[i];
        name.directory = mask.directory;
        files.nodes.push_back(std::move(name));
      }
      if (!found) return kDosFileNotFound;
    }
  } catch (const std::bad_alloc&) {
    DisposeMaskList(files);
    return kStatusNoMemory;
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
