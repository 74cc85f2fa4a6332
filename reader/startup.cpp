/*
 * Brings the reader up and takes it down again, with the adding mode's saved record in between.
 * StartReader comes first, since it sets the program path by which the record is found;
 * StartAddMode then loads or creates that record and fills the window's list. FinishAddMode has to
 * run before ReaderExit, because the record takes its lines flag from the screen and ReaderExit
 * switches the tall mode off. The last record stays in memory for the whole run, so that later
 * writes can fall back on its fields.
 */
#include "reader/startup.h"

#include "common/dos.h"
#include "common/errors.h"
#include "common/files.h"
#include "reader/core/packet_dir.h"
#include "reader/core/paths.h"
#include "reader/ui/key_wait.h"

namespace kelp {

namespace {

// The record last read or written, for the fields too long to be saved.
AddModeRecord& LastRecord() {
  static AddModeRecord r{};
  return r;
}
bool& HaveLastRecord() {
  // While this is false, a directory too long for its field is stored as empty, there being no
  // earlier field to keep.
  static bool have = false;
  return have;
}

std::string TrimmedErrorText(uint16_t code) {
  std::string t = ErrorText(code);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t + " (code " + std::to_string(code) + ")";
}

}  // namespace

void StartReader(Screen& screen, ReaderState& state, const std::string& program_path) {
  SetActionText(kReaderActionText);
  state.program_path = program_path;
  state.settings.tall_mode = screen.TallMode();
  state.monochrome = screen.IsMonochrome();
  state.uses_ini = ProgramUsesIni(program_path);
  if (state.uses_ini) {
    state.config_path = IniPathFor(program_path);
    if (!LoadConfiguration(state)) {
      screen.Put(screen.Rows(), 1, kSearchingText, 0x0F);
      // The flush puts the message on the screen before the search for the packets begins.
      screen.Flush();
      state.packet_dir = LocatePacketDir(state.packet_dir);
    }
    if (state.tall_requested && screen.TallRows() > 0) screen.SetTallMode(true);
    // The configuration may have set the flag, so it is taken from the screen again after the
    // switch.
    state.settings.tall_mode = screen.TallMode();
  }
  std::string kelp = EnvironmentValue("KELP");
  // KELP overrides the configured directory, but only when it names one that exists. The closing
  // slash lets file names be added directly, as StartAddMode does with "*.KLP".
  if (!kelp.empty() && DirectoryExists(kelp)) state.packet_dir = WithSlash(FullPath(ResolvePath(kelp)));
  // ReaderExit changes back to this directory.
  state.start_dir = CurrentDir();
  state.text_ext = CleanTextExt(state.text_ext);
  CheckPrinterPort(state);
  ApplyColourSet(state, state.chosen_colours);
  RestartIdleTimer();
  AllocateBuffers(state);
  // The main body looks for the packets once more.
  state.packet_dir = LocatePacketDir(state.packet_dir);
}

AddModeConfig CurrentAddModeConfig(const Screen& screen, const ReaderState& state, const ListingState& listing) {
  AddModeConfig c;
  c.list_dir = listing.list_dir;
  c.grep_dir = listing.grep_dir;
  c.colours = state.chosen_colours;
  c.sort_field = state.settings.sort_field;
  c.tall_mode = screen.TallMode();
  return c;
}

namespace {

bool WriteRecord(const Screen& screen, const ReaderState& state, const ListingState& listing) {
  AddModeRecord r = EncodeAddModeConfig(CurrentAddModeConfig(screen, state, listing),
                                        HaveLastRecord() ? &LastRecord() : nullptr);
  if (WriteAddModeRecord(RecordStore::For(state.program_path), r) != 0) return false;
  // Only a record that was really written is remembered. It includes fields carried over from the
  // one before, so a long directory keeps its last stored value over several writes.
  LastRecord() = r;
  HaveLastRecord() = true;
  return true;
}

}  // namespace

bool StartAddMode(Screen& screen, ReaderState& state, ListingState& listing, SelectWindow& window,
                  const std::string& argument) {
  // This default stays in force only when no record is found.
  listing.list_dir = CurrentDir();
  AddModeRecord r;
  AddModeConfig saved;
  bool have = ReadAddModeRecord(RecordStore::For(state.program_path), r) != RecordPlace::None &&
              DecodeAddModeConfig(r, saved);
  if (have) {
    LastRecord() = r;
    HaveLastRecord() = true;
    listing.list_dir = saved.list_dir;
    listing.grep_dir = saved.grep_dir;
    state.settings.sort_field = saved.sort_field;
  } else {
    // The first record is written before the argument is looked at, so it holds the current
    // directory. If neither place takes it, the start fails.
    if (!WriteRecord(screen, state, listing)) return false;
    saved = CurrentAddModeConfig(screen, state, listing);
  }
  // The argument wins over the saved directory for this run and also sets the mask, so it has to
  // come after the record.
  if (!argument.empty()) SplitListPath(argument, listing.list_dir, listing.file_mask);
  state.packet_dir = LocatePacketDir(state.packet_dir);
  listing.target_packet = state.packet_dir + "*.KLP";
  // The record's row mode wins over READER.INI's.
  if (saved.tall_mode != screen.TallMode() && (!saved.tall_mode || screen.TallRows() > 0))
    screen.SetTallMode(saved.tall_mode);
  state.settings.tall_mode = screen.TallMode();
  ApplyColourSet(state, saved.colours);
  // The directory and the mask are final by now; List reads the mask from the listing state.
  window.List(listing.list_dir);
  window.options().Reset();
  listing.header_from = "KELP SUPPORT GROUP";
  listing.header_subject.clear();
  listing.header_keys.clear();
  listing.header_packet.clear();
  return true;
}

bool FinishAddMode(const Screen& screen, const ReaderState& state, const ListingState& listing) {
  return WriteRecord(screen, state, listing);
}

void ReaderExit(Screen* screen, ReaderState& state, std::string* message) {
  CloseAllFiles();
  // The mode is noted before the screen is set back below, so the saved configuration holds the
  // one the user had.
  if (screen) state.settings.tall_mode = screen->TallMode();
  if (state.uses_ini) {
    std::string where;
    uint16_t st = SaveConfiguration(state, &where);
    // A failed save does not stop the rest of the exit; the caller gets the text if it passed a
    // place for it.
    if (st && message)
      *message = "reader: could not write " + where + ": " + TrimmedErrorText(st);
  }
  state.text_buffer.clear();
  state.text_buffer.shrink_to_fit();
  if (screen && screen->TallMode()) screen->SetTallMode(false);
  if (!state.start_dir.empty()) ChangeDir(state.start_dir);
}

}  // namespace kelp
