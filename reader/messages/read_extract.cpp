// The read screen's extraction: the message on the screen into a file the
// user names (with the directory tree on Down), and every tagged message of
// the list into a directory.
#include <string>
#include <string_view>

#include "common/dos.h"
#include "reader/messages/message_files.h"
#include "reader/messages/read_screen.h"
#include "reader/messages/read_screen_parts.h"
#include "reader/tree/tree_window.h"
#include "reader/ui/key_wait.h"
#include "screen/lineedit.h"
#include "screen/widgets.h"
#include "viewer/text_viewer.h"

namespace kelp {

namespace {

// Byte 0x19 is the down arrow of the PC character set.
constexpr char kDownHint[] = "Use Down ~(\x19)~ Arrow Key to select extract directory";

TreeAttrs TreeColours(const ReaderState& st) { return TreeAttrs{st.colours[0], st.colours[5], st.colours[1]}; }

}  // namespace

// Asks until the line is entered or cancelled. Down is an exit key of the edit, so it ends
// PromptLine, runs the directory tree and starts the prompt again; what had been typed is then
// replaced by suggest(). A cancelled prompt and an entered empty line both give an empty string,
// so the callers below treat both as giving up.
std::string PromptWithTree(Screen& s, ReaderState& st, const char* title, const char* label, std::string text,
                           const std::function<std::string()>& suggest, int hint_row) {
  for (;;) {
    BarText(s, st, hint_row, 15, kDownHint);
    LineEditOptions o;
    o.max_length = 255;
    o.exit_keys = {kKeyDown};
    EditResult r = PromptLine(s, title, label, text, 50, o);
    if (r.key == kKeyDown) {
      // The tree starts at the current directory while no extract directory is set. Its answer
      // must be stored before suggest() runs, because the suggestions passed in below read
      // extract_dir.
      std::string start = st.extract_dir.empty() ? CurrentDir() : st.extract_dir;
      st.extract_dir = RunTreeWindow(s, start, TreeColours(st));
      text = suggest();
      continue;
    }
    if (!r.Entered()) return {};
    return r.text;
  }
}


void ReadScreen::Extract() {
  const std::string stored = index_.Header(number_).StoredName();
  std::string_view text(buffer_.data(), memo_.Length());
  auto suggest = [&] { return SuggestExtractName(text, state_.extract_dir, stored, state_.text_ext); };
  std::string name = PromptWithTree(screen_, state_, " Extract Message ", " Filename : ", suggest(), suggest,
                                    screen_.Rows() - 2);
  if (name.empty()) return;
  std::string path = FromDosPath(name);
  // A bare name goes into the extract directory, and one without an extension gets text_ext: with
  // extract_dir /out and text_ext txt, typing notes leads to /out/notes.txt. The existence test
  // comes after this, so that it looks at the file that will be written.
  if (DirPart(path).empty()) path = JoinPath(state_.extract_dir, path);
  std::string dir = DirPart(path);
  if (!dir.empty() && !DirectoryExists(dir)) return Error("NOT A VALID PATH");
  std::string file = NamePart(path);
  if (!ValidPlainFileName(file)) return Error("NOT A VALID FILENAME");
  std::string base, ext;
  SplitExtension(file, base, ext);
  if (ext.empty()) path = JoinPath(dir, base + "." + state_.text_ext);
  path = ResolvePath(path);
  WriteMode mode = WriteMode::New;
  if (FileExists(path)) {
    char c = ChoiceDialog3(screen_, " Exists ", "~O~verwrite, ~A~ppend, ~V~iew ", screen_.Rows() / 2, 25);
    if (c == 'v') {
      ViewOptions o;
      o.title = path;  // the name as it is on disk
      o.printer_port = state_.printer_port;
      ViewFile(screen_, path, o);
    }
    // View ends up here too: once the viewer closes nothing is written, as after a cancelled
    // dialog. The directory is still remembered for the next prompt.
    if (c != 'o' && c != 'a') {
      state_.extract_dir = DirPart(path);
      return;
    }
    mode = c == 'o' ? WriteMode::Overwrite : WriteMode::Append;
  }
  state_.extract_dir = DirPart(path);
  // The whole entry as stored, not the text the buffer holds.
  MessageText whole = index_.LoadWholeText(number_);
  if (whole.status) ReportPacketError(screen_, state_, whole.status);
  WriteOutcome w = WriteMessageFile(path, whole.bytes, mode, RunBackups());
  if (!w.ok()) Error(w.message);
}

// Each return clears the tags, also after a cancelled prompt, a bad directory or Exit in the
// dialog, so another attempt needs the messages tagged again.
void ExtractTaggedMessages(MessageListView& list) {
  Screen& s = list.screen();
  ReaderState& st = list.state();
  MessageIndex& index = list.index();
  const int hint_row = list.BarRow();
  std::string path =
      PromptWithTree(s, st, " Extract Tagged Messages ", " Extract Path : ", st.extract_dir,
                     [&st] { return st.extract_dir; }, hint_row);
  if (path.empty()) {
    index.SetAllTags(false);
    return;
  }
  path = ResolvePath(FromDosPath(path));
  if (!DirectoryExists(path)) {
    ErrorLine(s, st, "NOT A VALID PATH");
    index.SetAllTags(false);
    return;
  }
  BarText(s, st, hint_row, 15, "Extracting Tagged files ...");
  bool always = false;
  int failed = 0;
  for (int n = 1; n <= index.Count(); ++n) {
    if (!index.Tagged(n)) continue;
    std::string stored = SafeEntryFileName(index.Header(n).StoredName());
    std::string target = ResolvePath(JoinPath(path, stored));
    // Two tagged messages with the same stored name meet here as well: the second finds the file
    // the first one wrote and asks before replacing it, unless Always was chosen.
    bool exists = FileExists(target) || DirectoryExists(target);
    if (exists && !always) {
      char c = ChoiceDialog3(s, " " + stored + " Exists ", "~O~verwrite, ~A~lways, ~E~xit ", s.Rows() / 2, 25);
      if (c == 'e') {
        index.SetAllTags(false);
        return;
      }
      if (c == 'a') always = true;
      else if (c != 'o') continue;
    }
    MessageText whole = index.LoadWholeText(n);
    if (whole.status) ReportPacketError(s, st, whole.status);
    WriteOutcome w = WriteMessageFile(target, whole.bytes, WriteMode::Overwrite, RunBackups());
    // A file that cannot be written is reported and counted, and the loop goes on; a packet that
    // cannot be read ends the program above.
    if (!w.ok()) {
      ++failed;
      ErrorLine(s, st, w.message);
    }
  }
  if (failed == 0) {
    for (int hz = 400; hz <= 2400; hz += 200) s.Delay(50);  // the tones: silent here but for the bell
    s.Bell();
    BarText(s, st, hint_row, 15, "Extracting Tagged files ... SUCCESS");
  } else {
    BarText(s, st, hint_row, 15, "Extracting Tagged files ... " + std::to_string(failed) + " FAILED");
  }
  s.Delay(3000);
  index.SetAllTags(false);
}

}  // namespace kelp
