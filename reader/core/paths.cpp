#include "reader/core/paths.h"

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

}  // namespace kelp
