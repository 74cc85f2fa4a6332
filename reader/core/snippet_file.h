// A source file on its way to becoming a snippet, without a screen: loading
// it for the edit window, its "{KELP=" header line found in lines 1 to 10,
// taken out and read, the header and history lines written back, a text
// written over a file without ever leaving it shorter, and filing the text
// as a new snippet of a packet.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/packet.h"

namespace kelp {

// ---- Loading -----------------------------------------------------------------------

enum class LoadResult {
  Loaded,       // the text is the file's
  Missing,      // no such file: an empty text, the file is made on a save
  InvalidPath,  // its directory does not exist
  OpenError,    // it exists but cannot be opened (not edited)
  ReadError,
  TooLarge,     // more than capacity - 3 bytes
  CloseError,
};
// Reads the file for an edit buffer of `capacity` bytes.  A final 1A byte
// ends the text and is not part of it; a 1A anywhere else is a character.
LoadResult LoadSourceFile(const std::string& path, size_t capacity, std::string& text);
// The message of an outcome ("" for Loaded and Missing).
std::string LoadMessage(LoadResult result, const std::string& path);

// ---- The header line ----------------------------------------------------------------

// The values the header form offers, kept for the whole run.
struct HeaderDefaults {
  std::string from = "KELP SUPPORT GROUP";
  std::string subject;
  std::string keys;
  std::string packet;  // a full path, or ""
};

struct HeaderLineSpan {
  bool found = false;
  size_t start = 0, length = 0;  // the line with its line break
  std::string line;              // without the line break
};
// The first of lines 1 to 10 that holds "KELP=" (case-sensitive).
HeaderLineSpan FindHeaderLine(std::string_view text);

// Reads a header line into the defaults: Packet is the packet directory
// joined with the first field (only its file name when it holds "." or
// ":"), From the second in upper case ("KELP SUPPORT TEAM" when blank),
// Subject the third (the source's name when empty), Keys the keyword list of
// everything after the third comma (of Subject when that gives none).
void ApplyHeaderLine(std::string_view line, const std::string& packet_dir, const std::string& source_name,
                     HeaderDefaults& defaults);

// "{KELP=P,A,S,K}" + CR LF CR LF, the fields trimmed.
std::string SnippetHeaderLineText(std::string_view packet_file, std::string_view from, std::string_view subject,
                                  std::string_view keys);
// "{ S P on Month d, yyyy }" + CR LF CR LF.
std::string HistoryLineText(std::string_view status, std::string_view packet_file);

// ---- Writing ------------------------------------------------------------------------

// Writes the bytes as the file's new content: a new file beside it renamed
// into place (mode kept), so a failure leaves the file as it was.
uint16_t ReplaceFileContent(const std::string& path, std::string_view bytes);

// ---- Filing a snippet -----------------------------------------------------------------

// The packet-name field holds 12 characters: a longer file name cannot be
// filed under its name.
bool FitsPacketNameField(const std::string& packet_path);
// A name the packet prompt takes: a name part without ; , = + < > | " [ ]
// blanks or backslashes, no wildcard, in an existing directory.
bool UsablePacketName(const std::string& path);

struct SnippetToFile {
  std::string packet;   // the packet's path (made when missing)
  std::string title;    // the packet's title as edited
  std::string bytes;    // the text followed by its 1A byte
  std::string from, subject, keys;
};
struct FiledSnippet {
  uint16_t status = 0;
  uint32_t number = 0;      // the new entry's number: its name is that, 4 digits, ".PAS"
  uint32_t crc32 = 0;       // the snippet CRC-32 over the bytes
  bool created = false;     // the packet was made
};
// Files the bytes as a new entry at the end of the packet (under its lock;
// the commit writes the trailer with the title and the entries it holds).
// The temporary file is made in a private directory.
FiledSnippet FileSnippet(const SnippetToFile& snippet);
// The packet's trailer title, or "" for a packet that does not exist yet.
std::string PacketTitleOf(const std::string& packet);

}  // namespace kelp
