// The directory tree window (choosing a directory, with make, remove,
// rebuild and status) and the simpler directory picker.
#pragma once

#include <cstdint>
#include <string>

#include "screen/keys.h"
#include "screen/screen.h"

namespace kelp {

// The three attributes of both screens: the window's text, the current
// entry (and the highlighted parts of texts), the frame.
struct TreeAttrs {
  uint8_t normal = 0x1F;
  uint8_t current = 0x71;
  uint8_t frame = 0x1E;
};

// Shows the tree of the start path's tree root (the home directory when the
// path lies inside it, else its file system), from the cache file when
// there is one.  Returns the chosen directory (ending in "/"), or the start
// path unchanged after Esc.  The current directory is afterwards the one of
// before (or its parent when it no longer exists).
std::string RunTreeWindow(Screen& screen, const std::string& start, const TreeAttrs& attrs);

struct DirPick {
  std::string path;  // the chosen directory, or the start path
  KeyCode key = kKeyEsc;
};
// A pick list titled " DIRS ": "/" and the home directory, then every
// directory of the start path's tree, scanned afresh; the start path is
// current.  Enter answers the current line; any other ending the start path.
DirPick PickDirectory(Screen& screen, const std::string& start, const TreeAttrs& attrs);

}  // namespace kelp
