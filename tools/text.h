// Text helpers of kelptool: code page 437 shown as UTF-8, JSON strings,
// DOS dates and times as text, and record fields made safe for a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelp {

// A record field for one line of text output: control characters (below 32,
// and 127) become "?", so a field can neither break the line nor send the
// terminal an escape sequence.  With utf8 the bytes of 128 and more are shown
// through the code page table; otherwise they are written as stored.
std::string FieldText(std::string_view field, bool utf8);

// A JSON string literal (with its quotes) of a CP437 text: always UTF-8, as
// JSON requires; quotes, backslashes and control characters escaped.
std::string JsonString(std::string_view cp437);

// The same for a text that is UTF-8 already (a path from the command line):
// bytes of 128 and more pass unchanged.
std::string JsonStringUtf8(std::string_view utf8);

// "YYYY-MM-DD" and "HH:MM:SS" of packed DOS date and time words, the fields
// as stored (a damaged month 0 shows as "00").
std::string DosDateText(uint16_t date);
std::string DosTimeText(uint16_t time);

}  // namespace kelp
