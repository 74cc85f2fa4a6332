// The edit window: a source file of the selection list in the memo editor,
// its snippet header above it, and the commands that file it into a packet
// (Alt+S), check it for duplicates (Alt+C), browse a packet (Alt+F), grep
// the packets (Alt+G), write it back (F2), go to the next or previous file
// (Alt+N, Ctrl+Enter / Alt+V) and leave (Alt+Q, Esc).  Unsaved changes are
// never dropped without asking.
#pragma once

#include <string>

#include "reader/core/settings.h"
#include "reader/select/select_window.h"

namespace kelp {

// Runs the edit window on `path` (a file of the select window's list) until
// the user leaves it; the select window's cursor is then on the file that
// was in the editor last.
void RunEditWindow(SelectWindow& select, ReaderState& state, const std::string& path);

}  // namespace kelp
