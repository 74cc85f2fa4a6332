// The archiver's command line: options found in its words, the parameters
// left behind, the usage text and the action labels.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelp {

enum class ArchiverAction { Add = 0, Delete = 1, Freshen = 2, UpdateTitle = 3, NoAction = 4 };

// The state-line label of an action ("Adding files to Archive", ...).
std::string_view ActionLabel(ArchiverAction action);

// The usage text, one entry per line (the first is followed by a blank line
// when printed).
const std::vector<std::string_view>& UsageLines();
// The whole usage text with its line breaks.
std::string UsageText();

struct CommandLine {
  bool help = false;           // /? or /H
  bool confirm = false;        // /C: ask before each file
  ArchiverAction action = ArchiverAction::NoAction;
  std::string invalid;         // the first parameter that is an unknown option
  std::string packet;          // the packet name, extension added, name upper case
  std::string bad_packet;      // a packet parameter that names no file ("/", "lib/")
  std::vector<std::string> params;  // the parameters behind the packet name
  bool empty = false;          // the command line held nothing at all
};

// Finds the options in the command line (tested in the order ?, H, A, F,
// D, U, C; "/" or "-" in either case; the first occurrence of each is taken
// out of its word), then takes each word left as one parameter: the packet
// name, then the further parameters (a word may hold blanks).  An option is
// looked for only in words made of options ("/A", "-a-c", "/A/C"): on this
// machine "/" separates path components, so "src/d/x.pas" or "/home/me"
// never hide an option.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The packet name as the run uses it: ".KLP" added when its file name has no
// extension, the file name part upper case (directories stay as typed); ""
// when the parameter names a directory ("/", "lib/", ".", "..").
std::string PacketFileName(std::string_view param);

}  // namespace kelp
