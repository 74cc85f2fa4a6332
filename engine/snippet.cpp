/*
 * Turns free text, header lines and file contents into the keywords, fields and checksum that
 * describe a snippet. ParseHeaderLine tests a line before SplitHeaderFields cuts it up, and both
 * CRC functions start from the same register value, so they agree on the same bytes. No state is
 * kept between calls.
 */
#include "engine/snippet.h"

#include <vector>

#include "common/dos.h"
#include "engine/crc.h"

namespace kelp {

namespace {

// Digits separate too, so "CRC32" yields "CRC"; '@' (64) and the codes from 123 up stay inside
// words.
bool IsSeparator(unsigned char c) { return c <= 63 || (c >= 91 && c <= 96); }

}  // namespace

std::string UpperLetters(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string TrimBlanks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return std::string(s.substr(b, e - b));
}

std::string DeriveKeywords(std::string_view input) {
  std::string text(input);
  for (char& c : text) {
    if (IsSeparator(static_cast<unsigned char>(c))) c = ' ';
  }
  std::string result;
  std::string rest = text;
  while (rest.find_first_not_of(' ') != std::string::npos) {
    std::string word;
    size_t blank = rest.find(' ');
    if (blank == std::string::npos) {
      word = rest;
      rest.clear();
    } else {
      word = rest.substr(0, blank);
      rest = rest.substr(blank + 1);
    }
    word = UpperLetters(word);
    rest = TrimBlanks(rest);
    if (word.size() < 3) continue;
    if (kStopWords.find(word) != std::string_view::npos) continue;
    // The 1 is the comma, so the list ends at 68 characters or fewer once the last comma is
    // popped. A word that does not fit is passed over, and a shorter one behind it may still go
    // in.
    if (word.size() + 1 + result.size() >= 70) continue;
    result += word;
    result += ',';
  }
  if (!result.empty()) result.pop_back();
  return result;
}

bool ParseHeaderLine(std::string_view line, SnippetFields& fields) {
  if (line.find("KELP=") == std::string_view::npos) return false;
  SplitHeaderFields(line, fields);
  return true;
}

// "{KELP=Ann, Sorting, sort,quick}" gives from "Ann", subject "Sorting" and keys "sort,quick".
void SplitHeaderFields(std::string_view line, SnippetFields& fields) {
  std::string s;
  for (char c : line) {
    if (c != '{' && c != '}') s += c;
  }
  s = TrimBlanks(s);
  s = s.size() > 5 ? s.substr(5) : std::string();
  size_t c1 = s.find(',');
  fields.from = TrimBlanks(s.substr(0, c1));
  if (c1 == std::string::npos) {
    fields.subject.clear();
    fields.keys.clear();
    return;
  }
  std::string rest = s.substr(c1 + 1);
  size_t c2 = rest.find(',');
  fields.subject = TrimBlanks(rest.substr(0, c2));
  fields.keys = c2 == std::string::npos ? std::string() : TrimBlanks(rest.substr(c2 + 1));
}

uint32_t SnippetCrc32(const uint8_t* data, size_t n) { return Crc32(0xFFFFFFFFu, data, n); }

uint16_t FileSnippetCrc32(const std::string& path, uint32_t& crc) {
  DosFile f;
  if (uint16_t st = f.Open(path, OpenMode::Read)) return st;
  std::vector<uint8_t> buf(4096);
  uint32_t reg = 0xFFFFFFFFu;
  for (;;) {
    size_t got = 0;
    if (uint16_t st = f.Read(buf.data(), buf.size(), got)) return st;
    if (got == 0) break;
    // The register runs on from block to block; an empty file leaves it at 0xFFFFFFFF.
    reg = Crc32(reg, buf.data(), got);
    if (got < buf.size()) break;
  }
  crc = reg;
  return 0;
}

}  // namespace kelp
