/*
 * Runs an update in front of the user, from the first paint of the screen to the news file at the
 * end. RunUpdateOnScreen prepares the payload, asks for the packet directory, removes the obsolete
 * snippets and then hands the source entries one by one to an Installer, repainting a progress box
 * before each. The small functions above it only build the texts for that box. Errors pass through
 * one local function that shows the text, removes the work directory and gives the cursor back, so
 * the order of prepare, check and install must stay as it is.
 */
#include "update/screen_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "engine/packet.h"
#include "reader/core/message_index.h"
#include "reader/core/packet_dir.h"
#include "screen/lineedit.h"
#include "screen/progress.h"
#include "screen/widgets.h"
#include "viewer/text_viewer.h"

namespace kelp {

namespace {

constexpr uint8_t kLightShade = 177;
// The box covers rows 15 to 19 and columns 5 to 72. Text starts two columns inside, at 7, so the
// bar of 64 ends at column 70 and stays clear of the frame.
constexpr int kBoxTop = 15, kBoxLeft = 5, kBoxHeight = 5, kBoxWidth = 68;
constexpr int kLineWidth = 58, kBarWidth = 64;

// Cuts a longer text as well as padding a shorter one. The padding wipes what a longer line left
// on the screen before.
std::string Fit(std::string s, size_t width) {
  s.resize(width, ' ');
  return s;
}

std::string BaseName(const std::string& path) {
  std::string base, ext;
  SplitExtension(NamePart(path), base, ext);
  return base;
}

}  // namespace

// The number takes at least four columns: 7 becomes "7" and three spaces. The size is tested first
// because resize() would otherwise cut 12345 down to 1234.
std::string ProgressLine(int counter, const std::string& packet, const std::string& subject) {
  std::string number = std::to_string(counter);
  if (number.size() < 4) number.resize(4, ' ');
  return Fit(number + packet + " " + subject, kLineWidth);
}

// Whole seconds, rounded down, and minutes that run on past the hour: 125000 ms gives "02:05" and
// 3725000 ms gives "62:05".
std::string ElapsedText(int64_t ms) {
  const int64_t seconds = std::max<int64_t>(0, ms / 1000);
  char buf[40];
  std::snprintf(buf, sizeof buf, "Time : %02lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return buf;
}

// The text is centred, but a long one is pulled left to keep the right edge free: on 80 columns 76
// characters would start at column 2 and are moved to 1. Keys typed ahead are thrown away before
// the wait, so they cannot dismiss the message unread.
void ShowFatal(Screen& screen, const ReaderState& state, const std::string& text) {
  const int len = static_cast<int>(text.size());
  const int col = std::max(1, std::min(screen.Cols() / 2 - len / 2, screen.Cols() - 3 - len));
  screen.TwoToneBeep();
  screen.Put(screen.Rows() / 2, col, text, state.colours[7]);
  screen.FlushKeys();
  screen.ReadKey();
}

// Returns 1 after an error that was shown, and 0 otherwise, which includes going back at the
// prompt, Esc and a stop request. The caller has to ask for the stop itself.
int RunUpdateOnScreen(Screen& screen, ReaderState& state, const std::string& program, UpdateSetup& setup,
                      const ScreenRunOptions& options) {
  const uint8_t body = state.colours[0], frame = state.colours[1], title = state.colours[3],
                highlight = state.colours[4];
  const CursorShape cursor = screen.GetCursorShape();
  auto fatal = [&](const std::string& text) {
    ShowFatal(screen, state, text);
    setup.work.Remove();
    screen.SetCursorShape(cursor);
    return 1;
  };
  screen.SetCursorShape(CursorShape::Hidden);
  screen.Clear(0x07);
  screen.Fill(1, 1, screen.Rows(), screen.Cols(), kLightShade, 0x07);
  screen.Flush();
  if (std::string why = PrepareUpdate(program, setup); !why.empty()) return fatal(why);

  int code = 0;
  {
    Window main(screen, 1, 1, screen.Rows(), screen.Cols(), body, frame);
    main.SetTitle(kUpdateTitle, title);
    for (int i = 0; i < kIntroLines; ++i) screen.PutMarked(4 + i, 5, IntroText()[i], body, highlight);
    std::string dir;
    {
      MessageBox box(screen, kFindingText);
      screen.Flush();
      dir = LocatePacketDir(state.packet_dir);
    }
    LineEditOptions edit;
    edit.max_length = 255;
    edit.history = &NamedHistory("kelpupd-path");
    EditResult answer = PromptLine(screen, kPathPromptTitle, kPathPromptLabel, dir, 50, edit, {}, 17);
    screen.SetCursorShape(CursorShape::Hidden);
    if (!answer.Entered()) {
      setup.work.Remove();
      screen.SetCursorShape(cursor);
      return 0;  // the user went back: nothing changed
    }
    dir = FromDosPath(answer.text);
    if (std::string why = CheckPacketDir(dir); !why.empty()) return fatal(why);
    // Added only after the check, so a directory that was refused does not enter the history.
    edit.history->Add(answer.text);
    std::string shown = ResolvePath(dir);
    // A path longer than the 75 columns keeps its end, behind "...".
    constexpr size_t kPathRoom = 75 - 12;
    // The 12 columns are those of "KELP Path : ", which leaves 63. A path of 70 characters becomes
    // "..." and its last 60.
    if (shown.size() > kPathRoom) shown = "..." + shown.substr(shown.size() - (kPathRoom - 3));
    const std::string path_text = "KELP Path : ~" + shown;
    const int path_len = VisibleLength(path_text);
    screen.PutMarked(22, 4 + std::max(0, (75 - path_len) / 2), path_text, body, highlight);

    // Taken after the prompt, so the time shown leaves out the user's typing but includes the
    // removal of obsolete snippets.
    const auto start = std::chrono::steady_clock::now();
    Window box(screen, kBoxTop, kBoxLeft, kBoxHeight, kBoxWidth, body, frame);
    box.SetTitle(" Update KELP : " + BaseName(setup.source) + " ", title);
    screen.Put(kBoxTop + 2, kBoxLeft + 2, kObsoleteText, body);
    screen.Flush();
    uint32_t removed = 0;
    auto count_removed = [&removed](const UpdateEvent& ev) {
      if (ev.kind == UpdateEvent::Kind::Removed) ++removed;
    };
    if (uint16_t st = RemoveObsoleteItems(dir, ObsoleteItems(), count_removed))
      return fatal(PacketErrorText(st));

    // Grouping stays off here: Add() writes the pending batch whenever the destination changes, so
    // the work is spread along the progress bar instead of waiting for the end.
    Installer installer(setup.index, dir, setup.work.Path(), {});
    installer.SetCancelCheck(options.stop);
    ProgressBar bar(screen, kBoxTop + 2, kBoxLeft + 2, kBarWidth, body);
    const size_t total = setup.index.entries.size();
    uint16_t st = 0;
    bool escaped = false;
    for (size_t i = 0; i < total && st == 0; ++i) {
      // Esc ends the run when it is the next key; any other key stays.
      if (screen.KeyPressed() && screen.PeekKey() == kKeyEsc) {
        screen.ReadKey();
        escaped = true;
        break;
      }
      if (options.stop && options.stop()) break;
      const EntryHeader& h = setup.index.entries[i].header;
      screen.Put(kBoxTop + 1, kBoxLeft + 2,
                 ProgressLine(static_cast<int>(i + 1), h.packet_name.Str(), h.subject.Str()), body);
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      // Must come after the progress line, which fills columns 7 to 64 and would wipe the start of
      // the time at column 59.
      screen.Put(kBoxTop + 1, 59, ElapsedText(ms), body);
      bar.Show(static_cast<long long>(i + 1), static_cast<long long>(total));
      st = installer.Add(i);
    }
    // Also reached after Esc, so the snippets already taken are still written and counted in the
    // summary.
    if (st == 0) st = installer.Flush();
    // A cancel that was asked for is no error. Left in st, it would open the error message and
    // wait for a key while the program is meant to end.
    if (st == kStatusCancelled && options.stop && options.stop()) st = 0;
    if (st != 0) code = fatal(PacketErrorText(st));
    else if (options.summary)
      *options.summary = UpdateSummary(installer.installed(), removed, installer.skipped(), total, dir, escaped);
  }
  setup.work.Remove();
  screen.SetCursorShape(cursor);
  if (code != 0) return code;
  if (FileExists(kNewsFile)) {
    ViewOptions view;
    view.title.clear();  // the viewer shows the file name, upper-cased, as the title
    view.colours = ViewerColours{0x0F, 0x07, 0x0E, 0x0E, 0x0F};
    view.marker = false;
    view.frame = true;
    ViewFile(screen, kNewsFile, view);
  }
  screen.Clear(0x07);
  screen.Flush();
  return 0;
}

}  // namespace kelp
