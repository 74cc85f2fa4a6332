/*
 * Turns stored bytes and packed DOS words into text for terminal lines and JSON, going through
 * fields byte by byte.
 */
#include "tools/text.h"

#include "common/cp437.h"

#include <cstdio>

namespace kelp {


std::string FieldText(std::string_view field, bool utf8) {
  std::string out;
  out.reserve(field.size());
  for (unsigned char c : field) {
    if (c < 0x20 || c == 0x7F) {
      out += '?';
    } else if (utf8) {
      AppendUtf8(out, (c < 0x80 ? char32_t{c} : Cp437ToUnicode(c)));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

namespace {

std::string Json(std::string_view text, bool cp437) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else if (cp437) {
      AppendUtf8(out, (c < 0x80 ? char32_t{c} : Cp437ToUnicode(c)));
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string JsonString(std::string_view cp437) { return Json(cp437, true); }
std::string JsonStringUtf8(std::string_view utf8) { return Json(utf8, false); }

// Seven bits of years since 1980, four of month, five of day: 0x20BF holds 16, 5 and 31, thus
// 1996-05-31.
std::string DosDateText(uint16_t date) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", 1980u + (date >> 9), (date >> 5) & 15u, date & 31u);
  return buf;
}

// Seconds are stored halved: 0x6DAF holds 13, 45 and 15, which gives 13:45:30.
std::string DosTimeText(uint16_t time) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", time >> 11, (time >> 5) & 63u, (time & 31u) * 2);
  return buf;
}

}  // namespace kelp
