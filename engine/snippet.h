// Snippet fields shared by every program that files snippets: the header line
// at the top of a snippet file, the keyword rule and the snippet CRC-32.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelp {

// The descriptive fields of a snippet, as typed or read from a header line.
struct SnippetFields {
  std::string from;
  std::string subject;
  std::string keys;
};

// The text in which a keyword candidate is looked up (as a substring).
inline constexpr std::string_view kStopWords = "AND THE THEIR THOSE FROM FOR THEM YOU WITH THEN";

// Turns a free text into the comma-separated keyword list of an entry header:
// words split at the separator characters (codes 0..63 and 91..96), upper
// case, without words that occur inside the stop-word text, words shorter than
// 3 characters, or words that would bring the list to 70 characters or more.
std::string DeriveKeywords(std::string_view text);

// True when the line holds "KELP=".  Then its braces are removed, it is
// trimmed, its first 5 characters are dropped and the rest is split at commas
// into From, Subject and Keys (the remainder, commas kept), each trimmed.
bool ParseHeaderLine(std::string_view line, SnippetFields& fields);
// The splitting of ParseHeaderLine alone, without looking for "KELP=" (for
// the first part of a header line too long to hold whole).
void SplitHeaderFields(std::string_view line, SnippetFields& fields);

// The snippet CRC-32: reflected, polynomial 0xEDB88320, register starting at
// 0xFFFFFFFF, no final inversion.
uint32_t SnippetCrc32(const uint8_t* data, size_t n);
// The same over a whole file, read in blocks of 4096 bytes.  Status: the read
// error, if any.
[[nodiscard]] uint16_t FileSnippetCrc32(const std::string& path, uint32_t& crc);

// Upper case of ASCII letters in a code page 437 text.
std::string UpperLetters(std::string_view s);
// Blanks removed at both ends.
std::string TrimBlanks(std::string_view s);

}  // namespace kelp
