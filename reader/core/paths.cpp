/*
 * Normalises path text, creates directory chains and replaces files by way of a temporary copy.
 * The path functions work on text alone, apart from FullPath asking for the current directory, so
 * their results need not exist on disk.
 */
#include "reader/core/paths.h"

#include <unistd.h>

#include <vector>

#include "common/dos.h"

namespace kelp {

std::string FullPath(const std::string& raw) {
  std::string path = FromDosPath(raw);
  if (path.empty() || path[0] != '/') path = JoinPath(CurrentDir(), path);
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root there is nothing to remove, so "/../a" becomes "/a".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (const auto& p : parts) {
    out += '/';
    out += p;
  }
  if (out.empty()) out.push_back('/');
  // A path that ended in "/" keeps it.
  if (path.size() > 1 && path.back() == '/' && out != "/") out += "/";
  return out;
}

std::string WithSlash(const std::string& dir) {
  if (dir.empty() || dir.back() == '/') return dir;
  return dir + "/";
}

void MakeDirectories(const std::string& dir) {
  // Starting at 1 skips the leading slash: "/a/b" tries "/a", then "/a/b". A failed MakeDir is not
  // reported; callers notice when they use the directory.
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos == dir.size() || dir[pos] == '/') {
      std::string part = dir.substr(0, pos);
      if (!DirectoryExists(part)) MakeDir(part);
    }
  }
}

uint16_t ReplaceFileContents(const std::string& path, const void* bytes, size_t n, const std::string& model) {
  // A name of this process's own: two programs saving at once never write
  // into each other's copy.
  std::string tmp;
  DosFile f;
  uint16_t st = kDosFileExists;
  // This `n` is the attempt number and hides the byte count of the same name, which Write uses
  // after the loop. Only a name already taken leads to another try; other failures end the loop.
  for (int n = 0; n < 100 && st == kDosFileExists; ++n) {
    tmp = DirPart(path) + "." + NamePart(path) + ".kelp-new-" + std::to_string(::getpid()) + "-" + std::to_string(n);
    st = f.CreateNew(tmp);
  }
  if (st) return st;
  if (!model.empty()) st = CopyPermissions(model, f);
  if (!st) st = f.Write(bytes, n);
  if (!st) st = f.Flush();
  // Close runs after a failed step too, and its code counts only when nothing failed earlier. The
  // rename needs every step before it to succeed.
  uint16_t cst = f.Close();
  if (!st) st = cst;
  if (!st) st = RenameFile(tmp, path);
  if (st) DeleteFile(tmp);
  return st;
}

}  // namespace kelp
