// What the read screen's parts share: the error line, the bar text and the
// prompt whose Down key opens the directory tree (read_screen.cpp,
// read_extract.cpp, message_copy.cpp).
#pragma once

#include <functional>
#include <string>

#include "reader/core/settings.h"
#include "screen/screen.h"

namespace kelp {

// The non-ending error message: the beep, the text on the middle row in
// slot 8, a key; the screen as it was.
void ErrorLine(Screen& s, const ReaderState& st, const std::string& text);

// Blanks the inside of a bar row (columns 2 to 79) and writes a marked text.
void BarText(Screen& s, const ReaderState& st, int row, int col, const std::string& text);

// Asks for a directory or file name, with Down opening the directory tree:
// answers the text (empty after Esc).  `suggest` gives the text for a
// directory chosen in the tree.
std::string PromptWithTree(Screen& s, ReaderState& st, const char* title, const char* label, std::string text,
                           const std::function<std::string()>& suggest, int hint_row);

}  // namespace kelp
