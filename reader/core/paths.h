// Small path and file helpers of the reader that need no screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelp {

// The absolute form of a path ("\" taken as "/"), with "." and ".."
// components taken out by name.  A relative path is taken against the
// current directory.
std::string FullPath(const std::string& path);
// The text with one trailing "/" (an empty text stays empty).
std::string WithSlash(const std::string& dir);

// Makes every missing directory of a path.
void MakeDirectories(const std::string& dir);

// Writes `bytes` to a new file beside `path` (".NAME.kelp-new-PID-N", with the
// permissions of `model` when one is given), flushes it and renames it over
// `path`: the old file is never half written.  0 or the failure's code (the
// new file is then removed).
uint16_t ReplaceFileContents(const std::string& path, const void* bytes, size_t n, const std::string& model = {});

}  // namespace kelp
