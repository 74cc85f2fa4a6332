// The two searches the edit window starts: the grep over a directory's
// packets with its progress window (Alt+G), and the duplicate check of the
// file being edited (Alt+C).  Both leave the edit window's text alone: the
// searches read snippet texts into buffers of their own.
#pragma once

#include <string>

#include "reader/core/dupcheck.h"
#include "reader/core/settings.h"
#include "screen/screen.h"

namespace kelp {

// Runs the grep over `grep_dir` with the search text in its window and
// answers the result packet's path when there was a hit ("" otherwise, after
// saying why: the error, or that nothing was found).
// A damaged packet is told on the window's line and passed over; Esc keeps
// the hits found so far.
std::string RunGrepWindow(Screen& screen, ReaderState& state, const std::string& grep_dir,
                          const std::string& search_text);

struct DupRun {
  bool ran = false;            // the packets were walked
  bool stopped = false;        // Esc stopped the walk
  DupState state;              // the verdict and the remembered message
  std::string last_packet;     // the packet walked last (the match's for DUPE)
};
// Walks the packets that `packets` names (a name or a mask) in the progress
// window titled " CHECK : " + the source path, with the trace line on the
// second-last row.
DupRun RunDuplicateWindow(Screen& screen, ReaderState& state, const DupSource& source, const std::string& packets);

// The packets a name or mask stands for, in directory order.
std::vector<std::string> MatchingPackets(const std::string& name_or_mask);

}  // namespace kelp
