// Small path helpers of the reader that need no screen.
#pragma once

#include <string>

namespace kelp {

// The absolute form of a path ("\" taken as "/"), with "." and ".."
// components taken out by name.  A relative path is taken against the
// current directory.
std::string FullPath(const std::string& path);
// The text with one trailing "/" (an empty text stays empty).
std::string WithSlash(const std::string& dir);

}  // namespace kelp
