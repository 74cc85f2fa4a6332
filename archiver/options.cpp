#include "archiver/options.h"

#include <array>

#include "common/dos.h"

namespace kelp {

namespace {

constexpr std::array<std::string_view, 5> kActionLabels = {
    "Adding files to Archive", "Delete files in Archive", "Freshen File in Archive",
    "Update Title in KELP file", "No Action"};

bool IsSeparator(char c) { return c == '/' || c == '-'; }

// A word made only of options: "/A", "-a-c", "/A/C", "/X".
bool IsOptionWord(std::string_view w) {
  if (w.empty() || w.size() % 2 != 0) return false;
  for (size_t k = 0; k < w.size(); k += 2)
    if (!IsSeparator(w[k]) || IsSeparator(w[k + 1])) return false;
  return true;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Looks for one option letter, "/" form first, then "-", in the words made
// of options; only the first occurrence counts, and it is removed.
bool TakeOption(std::vector<std::string>& words, char letter) {
  for (char sep : {'/', '-'}) {
    for (std::string& w : words) {
      if (!IsOptionWord(w)) continue;
      for (size_t k = 0; k < w.size(); k += 2) {
        if (w[k] == sep && Upper(w[k + 1]) == letter) {
          w.erase(k, 2);
          return true;
        }
      }
    }
  }
  return false;
}

}  // namespace

std::string_view ActionLabel(ArchiverAction action) {
  return kActionLabels[static_cast<size_t>(action)];
}

const std::vector<std::string_view>& UsageLines() {
  static const std::vector<std::string_view> lines = {
      "Usage: KELP [Options] Filename[.KLP] [files...]",
      "Parameters:",
      "  /A          add files to KELP File",
      "  /D          delete files from KELP File",
      "  /F          freshen files in KELP file and Edit Title",
      "  /U          Update/Edit Title in KELP file ONLY",
      "  /C          request confirmations on each file added",
      "  Filename    name of KELP file; KLP extension assumed",
      "  files...    one or more file masks; may contain wildcards",
      "  AND/OR ",
      "  filenums..  one or more file numbers contained in KELP file.",
      "  /?          display this help screen",
  };
  return lines;
}

std::string UsageText() {
  std::string text;
  bool first = true;
  for (std::string_view line : UsageLines()) {
    text.append(line);
    text += '\n';
    if (first) text += '\n';
    first = false;
  }
  return text;
}

std::string PacketFileName(std::string_view param) {
  std::string path = FromDosPath(param);
  std::string dir = DirPart(path);
  std::string name = UpperAscii(NamePart(path));
  // A directory is no packet name ("/", "lib/", ".", "..").
  if (name.empty() || name == "." || name == "..") return {};
  // The extension rule of the engine: ".HIDDEN" has none.
  std::string base, ext;
  bool dot = false;
  SplitExtension(name, base, ext, &dot);
  if (!dot) name += ".KLP";
  return dir + name;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  std::vector<std::string> words;
  for (const std::string& a : args)
    if (a.find_first_not_of(' ') != std::string::npos) words.push_back(a);
  cl.empty = words.empty();
  for (char letter : std::string_view("?HAFDUC")) {
    if (!TakeOption(words, letter)) continue;
    switch (letter) {
      case '?':
      case 'H': cl.help = true; break;
      case 'A': cl.action = ArchiverAction::Add; break;
      case 'F': cl.action = ArchiverAction::Freshen; break;
      case 'D': cl.action = ArchiverAction::Delete; break;
      case 'U': cl.action = ArchiverAction::UpdateTitle; break;
      case 'C': cl.confirm = true; break;
    }
  }
  for (const std::string& param : words) {
    if (param.empty()) continue;  // a word of options, all taken
    // A word left that looks like an option is one we do not know.  A path
    // that starts at the root ("/home/x.klp") is a parameter.
    if (param[0] == '-' || (param[0] == '/' && IsOptionWord(param))) {
      if (cl.invalid.empty()) cl.invalid = param;
      continue;
    }
    if (cl.packet.empty() && cl.bad_packet.empty()) {
      cl.packet = PacketFileName(param);
      if (cl.packet.empty()) cl.bad_packet = param;
    } else
      cl.params.push_back(param);
  }
  return cl;
}

}  // namespace kelp
