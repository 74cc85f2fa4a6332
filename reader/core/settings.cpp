/*
 * Moves the reader's configuration between READER.INI and a ReaderState, and derives the printer
 * port and index limit from the machine. LoadConfiguration sets defaults, then passes each line
 * through CleanIniLine to ApplyIniLine; SaveConfiguration writes the text of ConfigurationLines
 * back. Both depend on program_path when config_path gives no usable file, so it has to be set
 * first. CheckPrinterPort belongs after loading, because loading stores just the printer's name
 * and leaves the port alone.
 */
#include "reader/core/settings.h"

#include <unistd.h>

#include <algorithm>

#include "common/dos.h"
#include "reader/core/paths.h"

namespace kelp {

namespace {

// Rows are indexed by ColourChoice, so they must stay in the order of that enum and of kSetNames.
// The first byte must differ in each row, because ColourSetName recognises a set by it alone.
constexpr ColourSet kSets[kColourChoices] = {
    {0x78, 0x78, 0x70, 0x7F, 0x7E, 0x2F, 0x3F, 0x38, 0x3F},  // LIGHTGRAY
    {0x1F, 0x1F, 0x13, 0x1F, 0x1E, 0x7F, 0x78, 0x38, 0x3F},  // BLUE
    {0x3F, 0x3F, 0x31, 0x3F, 0x3E, 0x7F, 0x78, 0x38, 0x3F},  // CYAN
    {0x4F, 0x4F, 0x47, 0x4F, 0x4E, 0x7F, 0x78, 0x38, 0x3F},  // RED
    {0x2F, 0x2F, 0x20, 0x2F, 0x2E, 0x7F, 0x78, 0x28, 0x2F},  // GREEN
    {0x5F, 0x5F, 0x50, 0x5F, 0x5E, 0x7F, 0x78, 0x38, 0x3F},  // MAGENTA
};
const char* const kSetNames[kColourChoices] = {"LIGHTGRAY", "BLUE", "CYAN", "RED", "GREEN", "MAGENTA"};

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

bool IsYes(const std::string& v) { return v == "YES" || v == "TRUE"; }
bool IsNo(const std::string& v) { return v == "NO" || v == "FALSE"; }

// A directory named in READER.INI: its real path when it exists, else the
// current directory.
std::string ConfiguredDir(const std::string& raw) {
  if (!raw.empty() && DirectoryExists(raw)) return ResolvePath(raw);
  return CurrentDir();
}

}  // namespace

const ColourSet kMonochromeSet = {0x70, 0x7F, 0x70, 0x7F, 0x7E, 0x0F, 0x7F, 0x7E, 0x7F};

const char* SortFieldName(uint8_t field) {
  switch (field) {
    case kSortFrom: return "FROM";
    case kSortSubject: return "SUBJECT";
    case kSortDate: return "DATE";
    default: return "NUMBER";
  }
}

const ColourSet& BuiltInColourSet(ColourChoice choice) { return kSets[static_cast<int>(choice)]; }

const char* ColourChoiceName(ColourChoice choice) { return kSetNames[static_cast<int>(choice)]; }

bool ColourChoiceFromName(std::string_view name, ColourChoice& choice) {
  for (int i = 0; i < kColourChoices; ++i) {
    if (name == kSetNames[i]) {
      choice = static_cast<ColourChoice>(i);
      return true;
    }
  }
  return false;
}

std::string ColourSetName(const ColourSet& set) {
  for (int i = 0; i < kColourChoices; ++i)
    if (kSets[i][0] == set[0]) return kSetNames[i];
  return {};
}

ReaderState& Reader() {
  // Never destroyed: the exit procedure that saves it may run from exit(),
  // after the destructors of function statics made later than its
  // registration have run.
  static ReaderState* state = new ReaderState;
  return *state;
}

// Assigns over the existing object, so references obtained from Reader() earlier stay valid and
// see the reset values.
void ResetReader() { Reader() = ReaderState(); }

// Reads `monochrome` at the moment of the call, so the flag must be set before this runs; changing
// it later does not alter `colours`.
void ApplyColourSet(ReaderState& state, const ColourSet& set) {
  state.chosen_colours = set;
  state.colours = state.monochrome ? kMonochromeSet : set;
}

// ---- READER.INI -------------------------------------------------------------------

IniLine CleanIniLine(std::string_view line) {
  std::string kept;
  size_t i = 0;
  // A section header: "[" at the start of the line (after blanks) to its "]".
  size_t first = line.find_first_not_of(" \t");
  // Text after the closing bracket is still read: "[Main] SORT=DATE" yields SORT=DATE. Without a
  // closing bracket the whole line is dropped.
  if (first != std::string_view::npos && line[first] == '[') {
    size_t close = line.find(']', first);
    i = close == std::string_view::npos ? line.size() : close + 1;
  }
  for (; i < line.size(); ++i) {
    char c = line[i];
    if (c == ';' || c == '[') break;  // a comment to the end of the line
    kept += c;
  }
  std::string text = Trim(kept);
  IniLine out;
  size_t eq = text.find('=');
  if (eq == std::string::npos) {
    out.key = UpperAscii(text);
  } else {
    // Blanks next to the "=" stay: "SORT = DATE" gives the key "SORT ", which matches no key in
    // ApplyIniLine.
    out.key = UpperAscii(text.substr(0, eq));
    out.raw_value = text.substr(eq + 1);
    out.value = UpperAscii(out.raw_value);
  }
  return out;
}

// Keys act in file order, so a repeated key usually takes its last value. 43/50 is the exception:
// YES sets the request and NO does not withdraw it. The two switches lean opposite ways: KELPADDS
// is on unless the value is NO or FALSE, while SHOWSTATS is off unless it is YES or TRUE.
void ApplyIniLine(ReaderState& state, const IniLine& line) {
  const std::string& k = line.key;
  const std::string& v = line.value;
  if (k.empty()) return;
  if (k == "COLOR") {
    ColourChoice c;
    if (ColourChoiceFromName(v, c)) ApplyColourSet(state, BuiltInColourSet(c));
  } else if (k == "43/50") {
    if (IsYes(v)) state.tall_requested = true;
  } else if (k == "KELPADDS") {
    state.settings.kelp_adds = !IsNo(v);
  } else if (k == "SHOWSTATS") {
    state.settings.show_stats = IsYes(v);
  } else if (k == "SORT") {
    // Only the first letter counts, so "D" and "DATE" are equal. An empty or unknown value selects
    // sorting by number.
    char c = v.empty() ? 0 : v[0];
    state.settings.sort_field = c == 'F' ? kSortFrom : c == 'S' ? kSortSubject : c == 'D' ? kSortDate : kSortNumber;
  } else if (k == "TEXTEXT") {
    if (!v.empty()) state.text_ext = v.substr(0, 8);
  } else if (k == "PRINTER") {
    // Four characters keep the port and drop a trailing colon: "LPT2:" becomes "LPT2".
    if (!v.empty()) state.printer_name = v.substr(0, 4);
  } else if (k == "KELPDIR") {
    // Uses the value as written, because upper-casing would change the name on a case-sensitive
    // file system.
    state.packet_dir = ConfiguredDir(line.raw_value);
  } else if (k == "EXTRACTDIR") {
    state.extract_dir = ConfiguredDir(line.raw_value);
  }
}

std::string CleanTextExt(const std::string& ext) {
  std::string out;
  for (char c : ext)
    if (c != '.' && c != '*') out += c;
  return out;
}

bool ProgramUsesIni(const std::string& program_path) {
  return UpperAscii(program_path).find("READ") != std::string::npos;
}

std::string UserConfigDir() {
  std::string base = EnvironmentValue("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is treated like an unset one, and HOME is tried instead.
  if (base.empty() || base[0] != '/') {
    std::string home = EnvironmentValue("HOME");
    if (home.empty() || home[0] != '/') return {};  // no per-user place
    base = home + "/.config";
  }
  return WithTrailingSlash(JoinPath(base, "kelp"));
}

std::string IniPathFor(const std::string& program_path) {
  std::string beside = JoinPath(DirPart(program_path), "READER.INI");
  if (FileExists(beside)) return ResolvePath(beside);
  std::string user_dir = UserConfigDir();
  if (!user_dir.empty() && FileExists(user_dir + "READER.INI")) return ResolvePath(user_dir + "READER.INI");
  return beside;
}

bool LoadConfiguration(ReaderState& state) {
  if (state.config_path.empty()) state.config_path = IniPathFor(state.program_path);
  // Set ahead of the existence test, so both directories are filled in even when the function
  // returns false.
  state.packet_dir = CurrentDir();
  state.extract_dir = CurrentDir();
  if (!FileExists(state.config_path)) return false;
  // These defaults have to come before the lines are applied, since a key absent from the file
  // leaves its field untouched. Cyan is the default once a file exists; without one the colours
  // already in the state remain.
  ApplyColourSet(state, BuiltInColourSet(ColourChoice::Cyan));
  state.settings.kelp_adds = true;
  state.settings.show_stats = false;
  state.text_ext = "PAS";
  state.printer_name = "LPT1";
  state.settings.sort_field = kSortNumber;
  DosFile f;
  // The file exists but cannot be opened: the result is still true, with the defaults above in
  // force.
  if (f.Open(state.config_path, OpenMode::Read)) return true;
  std::string text;
  char buf[4096];
  size_t got = 0;
  while (f.Read(buf, sizeof buf, got) == 0 && got > 0) text.append(buf, got);
  size_t pos = 0;
  // A last line without a newline runs to the end of the text. The "\r" of a DOS line ending is
  // removed later, by Trim.
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    ApplyIniLine(state, CleanIniLine(std::string_view(text).substr(pos, end - pos)));
    pos = end + 1;
  }
  return true;
}

std::string WithTrailingSlash(const std::string& dir) {
  if (dir.empty() || dir.back() == '/' || dir.back() == ':') return dir;
  return dir + "/";
}

std::vector<std::string> ConfigurationLines(const ReaderState& state) {
  // On a monochrome display the active set starts with 0x70, which matches none of the named sets,
  // so the name comes from the user's choice. That way a save there does not lose the chosen
  // colour.
  std::string colour = ColourSetName(state.colours);
  if (colour.empty()) colour = ColourSetName(state.chosen_colours);
  if (colour.empty()) colour = "LIGHTGRAY";
  // The 43/50 line records `tall_mode`, the mode in use, and not the `tall_requested` flag that
  // loading sets.
  const ReaderSettings& s = state.settings;
  return {
      "COLOR=" + colour,
      std::string("43/50=") + (s.tall_mode ? "YES" : "NO"),
      std::string("SORT=") + SortFieldName(s.sort_field),
      "TEXTEXT=" + state.text_ext,
      "EXTRACTDIR=" + WithTrailingSlash(state.extract_dir),
      "PRINTER=" + state.printer_name,
      "KELPDIR=" + WithTrailingSlash(state.packet_dir),
      std::string("KELPADDS=") + (s.kelp_adds ? "YES" : "NO"),
      std::string("SHOWSTATS=") + (s.show_stats ? "YES" : "NO"),
  };
}

uint16_t SaveConfiguration(ReaderState& state, std::string* where) {
  if (state.config_path.empty() || !FileExists(state.config_path))
    state.config_path = IniPathFor(state.program_path);
  std::string text;
  for (const auto& l : ConfigurationLines(state)) text += l + "\n";
  std::string path = state.config_path;
  uint16_t st = ReplaceFileContents(path, text.data(), text.size());
  std::string user_dir = UserConfigDir();
  std::string user = user_dir + "READER.INI";
  // The second attempt is skipped when the failed path was already the per-user file. On success
  // config_path moves there, so later saves go straight to it. If this attempt fails as well, the
  // caller gets the code and path of the first one.
  if (st && !user_dir.empty() && path != user) {
    MakeDirectories(UserConfigDir());
    if (ReplaceFileContents(user, text.data(), text.size()) == 0) {
      state.config_path = user;
      return 0;
    }
  }
  if (st && where) *where = path;
  return st;
}

// ---- Printer ----------------------------------------------------------------------

bool PrinterPortInstalled(int port) {
  if (port < 1 || port > 3) return false;
  if (!EnvironmentValue("KELP_LPT" + std::to_string(port)).empty()) return true;
  // Device numbers start at 0, so port 2 is /dev/lp1.
  std::string dev = "/dev/lp" + std::to_string(port - 1);
  DosFile f;
  return f.Open(dev, OpenMode::Write) == 0;
}

// Port 1 is the fallback and is never checked. "lpt3" selects port 3 when `installed` accepts it;
// "LPT7" or an empty name gives port 1. `n` refers to the field rewritten at the end, so it must
// be read before that.
void CheckPrinterPort(ReaderState& state, const PortInstalledFn& installed) {
  const std::string& n = state.printer_name;
  int port = 1;
  if (n.size() >= 4 && UpperAscii(n.substr(0, 3)) == "LPT" && n[3] >= '1' && n[3] <= '3') {
    int wanted = n[3] - '0';
    if (wanted > 1 && installed && installed(wanted)) port = wanted;
  }
  state.printer_port = port;
  state.printer_name = "LPT" + std::to_string(port);
}

// ---- Memory -----------------------------------------------------------------------

uint16_t IndexLimitFor(uint64_t available) {
  // This test also keeps the unsigned subtraction from wrapping. For example, 355000 bytes leave
  // 281000, which gives a limit of 1000; from 18489335 bytes upward the result stays at 65535.
  if (available <= 74000) return 0;
  uint64_t n = (available - 74000) / 281;
  return static_cast<uint16_t>(std::min<uint64_t>(n, 65535));
}

void AllocateBuffers(ReaderState& state) {
  state.text_buffer.assign(kTextBufferSize, 0);
  long pages = ::sysconf(_SC_AVPHYS_PAGES);
  long page = ::sysconf(_SC_PAGESIZE);
  // sysconf returns -1 for a value it cannot supply; memory then counts as 0 and the index limit
  // becomes 0.
  uint64_t avail = (pages > 0 && page > 0) ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) : 0;
  state.index_limit = IndexLimitFor(avail);
}

}  // namespace kelp
