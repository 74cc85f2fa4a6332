/*
 * Runs the two long searches, grep and duplicate check, each behind a small progress window. The
 * engine calls run to their end inside these functions and report through callbacks, which capture
 * local counters by reference, redraw the window and poll for Esc. Damaged packets are shown in
 * the window and passed over. The grep hands back the path of a result packet, the duplicate check
 * its state and how far it came.
 */
#include "reader/edit/search_windows.h"

#include <algorithm>
#include <cstdio>

#include "common/dos.h"
#include "reader/core/grep.h"
#include "reader/ui/key_wait.h"
#include "screen/progress.h"
#include "screen/widgets.h"

namespace kelp {

namespace {

// The frame covers columns 8 to 72 and the bar 10 to 70, which leaves one column free inside each
// border.
constexpr int kWindowRows = 5;
constexpr int kWindowCols = 65;
constexpr int kWindowLeft = 8;
constexpr int kBarWidth = 61;

// Fills but never cuts: a longer text comes back whole, so callers with limited room cut the
// result themselves.
std::string Pad(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s.substr(0, std::max(width, s.size()));
}

// Esc waiting as the next key: the buffer is emptied and the run stops.
// Only the next key counts; any other key there is taken (one per look),
// so that it can neither end a walk unseen nor hide an Esc typed after it.
bool EscPending(Screen& screen) {
  if (!screen.KeyPressed()) return false;
  if (screen.ReadKey() != kKeyEsc) return false;
  screen.FlushKeys();
  return true;
}

}  // namespace

// A plain name gives one path or none, a mask every match in the order the search delivers them.
// An empty list can mean a missing file as well as a mask without matches.
std::vector<std::string> MatchingPackets(const std::string& value) {
  std::vector<std::string> out;
  std::string path = FromDosPath(value);
  if (path.find_first_of("*?") == std::string::npos) {
    if (FileExists(path)) out.push_back(ResolvePath(path));
    return out;
  }
  SearchRec rec;
  for (uint16_t st = FindFirst(path, kAttrReadOnly | kAttrHidden | kAttrArchive, rec); st == 0; st = FindNext(rec))
    out.push_back(JoinPath(DirPart(path), rec.name));
  return out;
}

// Returns the result packet's path, or an empty string after telling the user why there is none.
std::string RunGrepWindow(Screen& screen, ReaderState& state, const std::string& grep_dir,
                          const std::string& search_text) {
  const ColourSet& c = state.colours;
  GrepRequest rq;
  rq.packets = GrepPackets(grep_dir);
  rq.pattern = PrepareGrepPattern(search_text);
  rq.order = state.settings.sort_field;
  // A limit of 0 in the state stands for 65535 here, not for "no hits".
  rq.limit = state.index_limit ? state.index_limit : 65535;
  rq.into = JoinPath(grep_dir, kGrepResultName);

  int row = screen.Rows() / 2;
  Window win(screen, row, kWindowLeft, kWindowRows, kWindowCols, c[0], c[0], true);
  std::string title = " GREP : " + rq.pattern.display + " ";
  win.SetTitle(title.substr(0, kWindowCols - 12), c[3], 10);
  ProgressBar bar(screen, row + 2, 10, kBarWidth, c[2]);
  // At least 1, so the bar never gets a total of 0 when the directory has no packets.
  const int count = std::max<int>(1, static_cast<int>(rq.packets.size()));
  uint32_t hits = 0;
  std::string packet_name;
  auto show = [&](int number) {
    screen.PutMarked(row + 1, 10, "File : ~" + Pad(packet_name, 12), c[2], c[0]);
    screen.PutMarked(row + 1, 38, "~" + Pad(std::to_string(number) + " of " + std::to_string(count), 15), c[2], c[0]);
    screen.PutMarked(row + 1, 56, "Finds : ~" + Pad(std::to_string(hits), 8), c[2], c[0]);
    screen.Flush();
  };
  // The packet number last reported; on_hit is not given one and needs it to redraw the line.
  int done = 0;
  GrepCallbacks cb;
  cb.on_packet = [&](const std::string& packet, int number, int) {
    // No key is pressed during a long walk, so each packet restarts the idle timer.
    RestartIdleTimer();
    packet_name = NamePart(packet);
    done = number;
    show(number);
    bar.Show(number, count);
  };
  cb.on_hit = [&](const GrepHit&, uint32_t n) {
    hits = n;
    show(done);
  };
  cb.on_damaged = [&](const std::string& packet, uint16_t status) {
    std::string text = NamePart(packet) + ": " + StatusMessage(status) + " (passed over)";
    // Cut to 61 columns to stay inside the frame. It covers the counters until the next show()
    // draws over it.
    screen.Put(row + 1, 10, Pad(text, kWindowCols - 4).substr(0, kWindowCols - 4), c[2]);
    screen.Flush();
  };
  cb.stop = [&] { return EscPending(screen); };
  GrepOutcome out = RunGrep(rq, cb);
  // Closed before any message, which would otherwise appear on top of the progress window.
  win.Close();
  if (out.status != 0) {
    ShowMessage(screen, "ERROR : KELP file. " + StatusMessage(out.status));
    return {};
  }
  if (out.hits > 0 && FileExists(rq.into)) return rq.into;
  ShowMessage(screen, " No KELP entry found for " + search_text + " ");  // not a silent return
  return {};
}

DupRun RunDuplicateWindow(Screen& screen, ReaderState& state, const DupSource& source, const std::string& value) {
  DupRun run;
  const ColourSet& c = state.colours;
  std::vector<std::string> packets = MatchingPackets(value);
  int row = screen.Rows() / 2 - 2;
  // The trace line lies outside the window, on the last row but one, so it is saved and restored
  // separately.
  SavedRect trace_row = screen.Save(screen.Rows() - 1, 1, 1, screen.Cols());
  {
    Window win(screen, row, kWindowLeft, kWindowRows, kWindowCols, c[0], c[0], true);
    std::string title = " CHECK : " + source.path + " ";
    win.SetTitle(title.substr(0, kWindowCols - 4), c[3]);
    ProgressBar bar(screen, row + 2, 10, kBarWidth, c[2]);
    const int count = static_cast<int>(packets.size());
    std::string name;
    int number = 0;
    uint32_t messages = 0;
    auto show = [&](uint32_t message) {
      screen.PutMarked(row + 1, 10, "File : ~" + Pad(name, 12), c[2], c[0]);
      screen.PutMarked(row + 1, 38, "~" + Pad(std::to_string(number) + " of " + std::to_string(count), 15), c[2], c[0]);
      screen.PutMarked(row + 1, 54,
                       "Pack : ~" + Pad(std::to_string(message) + " of " + std::to_string(messages), 10), c[2], c[0]);
      screen.Flush();
    };
    DupCallbacks cb;
    cb.on_packet = [&](const std::string& packet, int n, int, uint32_t total) {
      RestartIdleTimer();
      name = NamePart(packet);
      number = n;
      messages = total;
      // Shows the new packet's name and total with message 0, before its first message is
      // reported.
      show(0);
      bar.Show(n, std::max(count, 1));
    };
    cb.on_message = [&](uint32_t m, uint32_t) { show(m); };
    cb.on_damaged = [&](const std::string& packet, uint16_t status) {
      std::string text = NamePart(packet) + ": " + StatusMessage(status) + " (passed over)";
      screen.Put(row + 1, 10, Pad(text, kWindowCols - 4).substr(0, kWindowCols - 4), c[2]);
      screen.Flush();
    };
    cb.trace = [&](uint8_t attr, const std::string& text) {
      // Starting in column 3, an 80-column screen takes 76 characters, up to column 78.
      screen.Put(screen.Rows() - 1, 3, text.substr(0, static_cast<size_t>(screen.Cols() - 4)), attr);
      screen.Flush();
    };
    cb.stop = [&] { return EscPending(screen); };
    DupOutcome out = RunDuplicateCheck(source, packets, cb, state.settings.sort_field);
    run.ran = true;
    // After a stop the state is still handed over, and the caller gives its verdict on the part
    // that was checked.
    run.stopped = out.stopped;
    run.state = out.state;
    run.last_packet = out.last_packet;
  }
  screen.Restore(trace_row);
  return run;
}

}  // namespace kelp
