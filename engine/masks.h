// File-mask lists: user masks, lists of found files and lists of names.
//
// A node holds a path split into directory (with its trailing "/", "" when
// none), name and extension (without the dot).  A "\" typed or stored is
// turned into "/"; case is kept as given and ignored in every comparison
// (DOS names are case-insensitive); sorting compares the upper-case forms.
//
// Wildcard form (AddMask): an empty name or extension becomes "*"; an
// extension "." (the text ends in a dot) becomes empty, which matches only
// names without an extension.  Exact form (AddName): taken as written.
//
// Matching one name against a mask: directories must be equal (or the
// mask's empty); name and extension are matched separately: "*" matches any
// run of characters, "?" one character or none at the end, any other
// character itself.  For 8.3 names these are the classic DOS results:
// "0077" (wildcard form) matches "0077", "0077.PAS" and "0077.TXT"; "*.PAS"
// every ".PAS" file; the name "0077" (exact form) only "0077".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelp {

struct FileMaskNode {
  std::string directory;  // with trailing "/", or ""
  std::string name;
  std::string extension;
  bool trailing_dot = false;  // exact form of "NAME." (a dot, no extension)

  // directory + name (+ "." + extension when there is one).
  std::string Path() const;
};

struct FileMaskList {
  std::vector<FileMaskNode> nodes;  // in the order appended

  bool Empty() const { return nodes.empty(); }
  size_t Size() const { return nodes.size(); }
};

void InitMaskList(FileMaskList& list);
// Append one node in wildcard form / exact form.  False (and status 8) only
// when memory runs out.
bool AddMask(std::string_view text, FileMaskList& list);
bool AddName(std::string_view text, FileMaskList& list);

// Appends, for each mask in order, every disk file (not hidden, system or a
// directory) matching it, in exact form: the mask's directory + the name
// found on disk.  Status: 0; 2 when a mask matches no file (the expansion
// stops there); 3 when a mask's directory does not exist; 8 when memory runs
// out (the output list is then emptied).  The engine status is not changed.
[[nodiscard]] uint16_t ExpandMasks(const FileMaskList& masks, FileMaskList& files);

// Sorts by directory, then name, then extension (upper-case forms, byte-wise;
// a prefix sorts first).
void SortFileList(FileMaskList& list);

// True when the list is empty or any mask matches the name.
bool MatchesMaskList(std::string_view name, const FileMaskList& list);
// One mask against one (already split) name.
bool MatchesMask(const FileMaskNode& mask, const FileMaskNode& name);

void DisposeMaskList(FileMaskList& list);

// Splits a path the exact way (as AddName does) without appending it.
FileMaskNode SplitName(std::string_view text);
// Three-way comparison of (directory, name, extension) by upper-case bytes.
int CompareSplitNames(const FileMaskNode& a, const FileMaskNode& b);

}  // namespace kelp
