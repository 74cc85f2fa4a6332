// The reader's start-up order and its exit procedure.
//
//   StartReader       the shared state: configuration, packet directory,
//                     colours, printer, idle timer, buffers
//   StartAddMode      AddModeConfig, the argument, the selection window
//   FinishAddMode     AddModeConfig written at a normal end
//   ReaderExit        files closed, READER.INI written, buffers released,
//                     row mode and directory restored
#pragma once

#include <string>
#include <vector>

#include "reader/core/settings.h"
#include "reader/select/addmode_config.h"
#include "reader/select/select_window.h"
#include "screen/screen.h"

namespace kelp {

inline constexpr const char* kSearchingText = "..Searching for KELP ..";
inline constexpr const char* kConfigRecordFailed = "CAN NOT CREATE CONFIG RECORD !!";
inline constexpr const char* kReaderActionText = "Print Screen And Notify QORVEX";

// The shared start-up, with the screen open.  `program_path` is the
// program's own file.
void StartReader(Screen& screen, ReaderState& state, const std::string& program_path);

// The adding mode's start-up: reads (or first writes) AddModeConfig, takes
// the argument (a path that ends in a mask; "" for none), locates the
// packet directory and lists ListDir in `window`.  False when no record
// could be written anywhere.
bool StartAddMode(Screen& screen, ReaderState& state, ListingState& listing, SelectWindow& window,
                  const std::string& argument);

// The record of the current values (the row mode as it is now).
AddModeConfig CurrentAddModeConfig(const Screen& screen, const ReaderState& state, const ListingState& listing);
// Writes AddModeConfig at a normal end; false when no place took it.
bool FinishAddMode(const Screen& screen, const ReaderState& state, const ListingState& listing);

// The exit procedure (every ending): all files closed, READER.INI written
// when the program uses it, TextBuffer released, 25 rows again, back in
// the start directory.  A READER.INI that could not be written gives one
// line in *message (shown once the terminal is restored).
void ReaderExit(Screen* screen, ReaderState& state, std::string* message);

}  // namespace kelp
