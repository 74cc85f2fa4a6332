// The file picker: a framed pick list of the files that match a mask and of
// the directories for moving about.  Enter (or a click on the current line)
// on a directory lists it; on a file it answers the file's full path; Esc
// answers "".  Directories come first ("..", then the others by name), then
// the matching files by name; "." and hidden entries are left out, and so is
// every entry the caller's exclude test refuses.  Typed characters search the
// names.  All directory access goes through common/dos.h.
#pragma once

#include <functional>
#include <string>

#include "screen/screen.h"
#include "screen/widgets.h"

namespace kelp {

struct FilePickerOptions {
  int top_row = 3;      // the frame's top row
  int bottom_row = 0;   // the frame's bottom row; 0: rows - 2
  int left = 3;         // the frame's left column
  int width = 76;
  PaletteChoice palette;  // none: the screen's
  // true: leave this entry out (name as on disk, and whether it is a directory).
  std::function<bool(const std::string& name, bool directory)> exclude;
};

// `mask`: a name pattern ("*.KLP"), optionally behind a directory
// ("packets/*.KLP"), or a directory alone (its files all match).
std::string PickFile(Screen& screen, const std::string& mask, const FilePickerOptions& options = {});

}  // namespace kelp
