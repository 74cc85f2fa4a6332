// DOS services on Linux: paths and names, and DOS name patterns.
#include "common/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include "common/name_cache.h"

#include "common/dos_internal.h"

namespace kelp {

using namespace dos_detail;

// ---- Paths -----------------------------------------------------------------

std::string FromDosPath(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Keeps the closing slash, so DirPart followed by NamePart gives the path back: "a/b.txt" splits
// into "a/" and "b.txt". A bare name has an empty directory part.
std::string DirPart(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(path.substr(0, slash + 1));
}

std::string NamePart(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string(path);
  return std::string(path.substr(slash + 1));
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  if (out.back() != '/') out += '/';
  // Leading slashes of the name are dropped, so the result has exactly one slash at the joint and
  // an absolute name still lands below dir: "a/" and "/b" give "a/b".
  size_t skip = 0;
  while (skip < name.size() && name[skip] == '/') ++skip;
  out.append(name.substr(skip));
  return out;
}

void SplitExtension(std::string_view name, std::string& base, std::string& ext, bool* has_dot) {
  // The last dot counts: "a.tar.gz" gives "a.tar" and "gz". A closing dot gives an empty extension
  // with has_dot true.
  size_t dot = name.rfind('.');
  // A leading dot (".profile") starts the name, not an extension; "." and
  // ".." have none either.
  if (dot == std::string_view::npos || dot == 0 || name == "..") {
    base.assign(name);
    ext.clear();
    if (has_dot) *has_dot = false;
    return;
  }
  base.assign(name.substr(0, dot));
  ext.assign(name.substr(dot + 1));
  if (has_dot) *has_dot = true;
}

std::string AbsolutePath(std::string_view raw) {
  std::string p = ResolvePath(raw);
  if (p.empty() || p[0] != '/') p = JoinPath(CurrentDir(), p);
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string part = p.substr(i, j - i);
    if (part == "..") {
      // ".." at the root stays at the root, so "/a/../../b" becomes "/b". The work is on the text
      // alone; symbolic links are not followed.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Folds only a to z, like UpperAscii, so the locale plays no part and bytes above 127 must be
// equal.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

std::string ResolvePath(std::string_view raw) {
  std::string path = FromDosPath(raw);
  // An exact spelling wins over names that differ only in case.
  if (path.empty() || Exists(path)) return path;
  // Most often the directory exists as spelled and only the last name is
  // new or differs in case: one look at the directory.
  const size_t slash = path.rfind('/');
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  // The shortcut needs a real last name and no doubled slash; other paths go through the loop
  // below, which also drops empty components.
  if (!leaf.empty() && leaf != "." && leaf != ".." && path.find("//") == std::string::npos) {
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      const std::string found = FindNameNoCase(dir, leaf, &st);
      // No such name in an existing directory: the path goes back as typed, so a caller can create
      // the file under that spelling.
      if (found.empty()) return path;
      return slash == std::string::npos ? found : path.substr(0, slash + 1) + found;
    }
  }
  std::string out;
  size_t pos = 0;
  if (path[0] == '/') {
    out = "/";
    pos = 1;
  }
  // Cleared at the first component that has no match. What follows cannot exist either, so the
  // rest is added as typed without more directory searches.
  bool resolving = true;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string comp = path.substr(pos, end - pos);
    bool last = end == path.size();
    if (!comp.empty()) {
      std::string candidate = out.empty() ? comp : JoinPath(out, comp);
      if (resolving && comp != "." && comp != ".." && !Exists(candidate)) {
        std::string found = FindNameNoCase(out.empty() ? "." : out, comp);
        if (!found.empty()) {
          candidate = out.empty() ? found : JoinPath(out, found);
        } else {
          resolving = false;
        }
      }
      out = candidate;
    }
    // The separator is added after each component but the last, which keeps a closing slash:
    // "/DATA/" can become "/data/".
    if (!last) {
      if (!out.empty() && out.back() != '/') out += '/';
    }
    pos = end + 1;
  }
  return out;
}


// ---- Name patterns ---------------------------------------------------------

namespace {

char Up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// One component (name or extension): "*" any run, "?" one character or, when
// only "?" and "*" follow, none.
bool MatchDosPatternPart(std::string_view pat, std::string_view s) {
  size_t p = 0, i = 0;
  // The latest "*" and the place in s where its run ends. On a mismatch that star takes one more
  // character and matching resumes behind it: "*ab" on "aab" fails with an empty run, then matches
  // once the star holds the first "a".
  size_t star_p = std::string_view::npos, star_i = 0;
  while (i < s.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star_p = p++;
      star_i = i;
    } else if (p < pat.size() && (pat[p] == '?' || Up(pat[p]) == Up(s[i]))) {
      ++p;
      ++i;
    } else if (star_p != std::string_view::npos) {
      p = star_p + 1;
      i = ++star_i;
    } else {
      return false;
    }
  }
  while (p < pat.size() && (pat[p] == '*' || pat[p] == '?')) ++p;
  return p == pat.size();
}

bool MatchDosPattern(std::string_view pattern, std::string_view name) {
  if (pattern == "*" || pattern == "*.*") return true;
  std::string pbase, pext, nbase, next;
  bool pdot = false;
  SplitExtension(pattern, pbase, pext, &pdot);
  SplitExtension(name, nbase, next);
  // A pattern without a dot matches only names without an extension: "A*" takes "ABC" but not
  // "ABC.TXT".
  if (!pdot) return next.empty() && MatchDosPatternPart(pbase, nbase);
  // Base and extension are matched apart, so a star in one cannot run across the dot into the
  // other.
  return MatchDosPatternPart(pbase, nbase) && MatchDosPatternPart(pext, next);
}

}  // namespace kelp
