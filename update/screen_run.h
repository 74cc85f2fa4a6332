// The update run on the screen: the light-shade screen, the framed first
// screen with the introduction, the search for the packets, the path
// prompt, the progress box while obsolete snippets go and new ones are
// installed (Esc stops between snippets), "NEWFOR.3xx" in the viewer at the
// end.  Fatal messages show on the middle row and wait for a key.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "reader/core/settings.h"
#include "screen/screen.h"
#include "update/setup.h"

namespace kelp {

inline constexpr const char* kUpdateTitle = " KELP Disk Update Program ";
inline constexpr const char* kFindingText = ".. Finding KELP path ";
inline constexpr const char* kPathPromptTitle = " Update KELP ";
inline constexpr const char* kPathPromptLabel = " KELP Files Path : ";
inline constexpr const char* kObsoleteText = " ..  Updating/Deleteing Obsolete Items ..";
inline constexpr const char* kNewsFile = "NEWFOR.3xx";

// The row of the progress box: the counter, the packet name and subject in
// 58 columns.
std::string ProgressLine(int counter, const std::string& packet, const std::string& subject);
// "Time : mm:ss" (minutes at least two digits).
std::string ElapsedText(int64_t ms);

// Shows a fatal message: the two-tone beep, the text centred on the middle
// row, a key.
void ShowFatal(Screen& screen, const ReaderState& state, const std::string& text);

struct ScreenRunOptions {
  // Checked between snippets and during rewrites: true stops the run (a
  // signal came).
  std::function<bool()> stop;
  // When given: the run's closing line (UpdateSummary) once snippets were
  // installed or looked at, for the program to say after the screen.
  std::string* summary = nullptr;
};

// The whole run on the screen; answers the exit code (0, or 1 after a
// fatal message).  `setup` is prepared here; its work directory is removed
// before the end.
int RunUpdateOnScreen(Screen& screen, ReaderState& state, const std::string& program, UpdateSetup& setup,
                      const ScreenRunOptions& options = {});

}  // namespace kelp
