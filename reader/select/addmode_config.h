// AddModeConfig: the 195-byte record that the selection window keeps behind
// its program file's image (the listing and grep directories, the colours,
// the sort field and the screen-lines flag), so that the next run starts
// where this one ended.
//
// A running program file cannot be written here, so the record is written
// into a complete new copy of the program file beside it (same mode), which
// is then renamed over it.  Where that is refused (an installed program),
// the same record lives in the per-user configuration directory under the
// program's name.  A record is only ever written behind an image this code
// recognises (MZ or ELF) whose end lies inside the file, and only where
// nothing but an old record follows it: a program file that is not ours or
// is damaged never gets a record.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "reader/core/settings.h"

namespace kelp {

inline constexpr size_t kAddModeConfigSize = 195;
using AddModeRecord = std::array<uint8_t, kAddModeConfigSize>;

struct AddModeConfig {
  std::string list_dir;   // ListDir
  std::string grep_dir;   // GrepDir
  ColourSet colours{};
  uint8_t sort_field = 0;
  bool tall_mode = false;
};

// The record's bytes.  A directory longer than the 79 characters of its
// field keeps the field of `previous` (empty when there is none).
AddModeRecord EncodeAddModeConfig(const AddModeConfig& config, const AddModeRecord* previous = nullptr);
// False when the header text "KELPADD CONFIG FILE" is not in the first 24 bytes.
bool DecodeAddModeConfig(const AddModeRecord& record, AddModeConfig& config);

// Where the record is kept for a program: behind its image, or the per-user
// file ($XDG_CONFIG_HOME/kelp/ + the program's name).
struct RecordStore {
  std::string program_path;
  std::string user_path;
  static RecordStore For(const std::string& program_path);
};

enum class RecordPlace { None, Program, User };

// The record, from the per-user file when there is one (it is written only
// when the program file refused), else from behind the image.
RecordPlace ReadAddModeRecord(const RecordStore& store, AddModeRecord& record);
// Writes the record behind the image (new copy renamed over the program
// file) or, when that fails, into the per-user file.  0 on success; else the
// code of the last failure (both places failed).
uint16_t WriteAddModeRecord(const RecordStore& store, const AddModeRecord& record, RecordPlace* place = nullptr);

}  // namespace kelp
