// The reader's configuration and shared buffers: ReaderSettings, the colour
// sets, the packet and extraction directories, the text extension, the
// printer, TextBuffer and IndexLimit, and READER.INI, which holds them
// between runs.
//
// Nothing here draws: the start-up decides what the screen shows (the
// monochrome rule, the 43/50-line request) and the screens read the values.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelp {

enum SortField : uint8_t { kSortNumber = 0, kSortFrom = 1, kSortSubject = 2, kSortDate = 3 };
// "NUMBER", "FROM", "SUBJECT", "DATE".
const char* SortFieldName(uint8_t field);

struct ReaderSettings {
  uint8_t sort_field = kSortNumber;
  bool spacebar_tag = true;
  bool packet_modified = false;
  bool tall_mode = false;  // the 43/50-line mode is active
  bool kelp_adds = true;   // KELPADDS, kept in READER.INI only
  bool show_stats = false; // SHOWSTATS, kept in READER.INI only
};

// Nine attributes in slot order: body, frame, label, title, highlight, bar,
// input, button, button hot letter.
using ColourSet = std::array<uint8_t, 9>;

// The sets the user can choose, in the order of the colours menu.
enum class ColourChoice : uint8_t { LightGray, Blue, Cyan, Red, Green, Magenta };
inline constexpr int kColourChoices = 6;
const ColourSet& BuiltInColourSet(ColourChoice choice);
extern const ColourSet kMonochromeSet;
// "LIGHTGRAY", "BLUE", ...
const char* ColourChoiceName(ColourChoice choice);
// The set named in READER.INI (upper case); false for another text.
bool ColourChoiceFromName(std::string_view name, ColourChoice& choice);
// The name of a set, recognised by slot 1; "" when it is none of the six.
std::string ColourSetName(const ColourSet& set);

inline constexpr size_t kTextBufferSize = 64000;

// The reader's state for the whole run.  One instance (Reader()); tests
// build their own or reset it.
struct ReaderState {
  ReaderSettings settings;
  ColourSet colours = BuiltInColourSet(ColourChoice::LightGray);
  // What the user asked for; differs from `colours` on a monochrome display.
  ColourSet chosen_colours = BuiltInColourSet(ColourChoice::LightGray);
  bool monochrome = false;

  std::string packet_dir;    // PacketDir, with a trailing "/"
  std::string extract_dir;   // ExtractDir
  std::string text_ext = "PAS";
  std::string printer_name = "LPT1";
  int printer_port = 1;      // the port printing goes to (1..3)

  std::string program_path;  // the program's own file
  bool uses_ini = false;     // the program's path contains "READ"
  std::string config_path;   // where READER.INI is read and written
  std::string start_dir;     // the directory at start-up, and at exit

  bool tall_requested = false;  // READER.INI asked for the 43/50-line mode

  std::vector<uint8_t> text_buffer;  // TextBuffer
  uint16_t index_limit = 0;          // IndexLimit
};

ReaderState& Reader();
void ResetReader();

// Copies a set into the colours (the monochrome set on a monochrome display)
// and remembers it as the user's choice.
void ApplyColourSet(ReaderState& state, const ColourSet& set);

// ---- READER.INI ---------------------------------------------------------------
struct IniLine {
  std::string key;    // upper case
  std::string value;  // upper case
  std::string raw_value;  // the value as written (for paths)
};
// Cuts the comments (";" to the end of the line; "[" at the start of the
// line to its "]", elsewhere to the end of the line), trims blanks at both
// ends and splits at the first "=".  Key and value are not trimmed apart.
IniLine CleanIniLine(std::string_view line);

// Applies one cleaned line; unknown keys and bad values change nothing.
void ApplyIniLine(ReaderState& state, const IniLine& line);

// TextExt without its "." and "*" characters.
std::string CleanTextExt(const std::string& ext);

// True when the program's own path, in upper case, contains "READ".
bool ProgramUsesIni(const std::string& program_path);

// Where READER.INI is: beside the program when it is there, else in the
// per-user directory when it is there, else beside the program.
std::string IniPathFor(const std::string& program_path);
// $XDG_CONFIG_HOME/kelp/ (default ~/.config/kelp/), with a trailing "/";
// "" when neither names an absolute directory (no per-user place).
std::string UserConfigDir();

// The configuration path's file is read into the state (PacketDir and
// ExtractDir start as the current directory).  Returns false when there is
// no file: the defaults stay (the caller then locates the packet directory).
bool LoadConfiguration(ReaderState& state);

// The nine lines written back.
std::vector<std::string> ConfigurationLines(const ReaderState& state);
// Writes READER.INI as a new file beside the old one and renames it into
// place; where the program's directory refuses it, in the per-user
// directory.  0 on success, else the code of the failure and the path in
// *where.  A failure leaves any old file as it was.
uint16_t SaveConfiguration(ReaderState& state, std::string* where = nullptr);

// ---- Printer ------------------------------------------------------------------
// Whether LPTn (1..3) is installed: KELP_LPTn is set, or /dev/lp(n-1)
// exists and opens.  Tests may replace the check.
using PortInstalledFn = std::function<bool(int port)>;
bool PrinterPortInstalled(int port);
// Selects the port of PrinterName when it is an installed LPT1..LPT3, else
// LPT1, and rebuilds PrinterName as "LPT" and the port number.
void CheckPrinterPort(ReaderState& state, const PortInstalledFn& installed = PrinterPortInstalled);

// ---- Memory ------------------------------------------------------------------------
// TextBuffer (64000 bytes, one more for the end mark) and IndexLimit from
// the memory available now (at most 65535).
void AllocateBuffers(ReaderState& state);
uint16_t IndexLimitFor(uint64_t available_bytes);

// The trailing "/" rule of the saved paths: added unless the text is empty
// or ends in "/" or ":".
std::string WithTrailingSlash(const std::string& dir);

}  // namespace kelp
