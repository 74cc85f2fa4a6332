/*
 * Edits one source file at a time in a loop that repaints the screen, lets the memo editor run
 * until a command key ends it, and carries that command out. Loading takes the header line out of
 * the text and reads it into the header values; writing puts it back, or a save or a duplicate
 * verdict replaces it with new lines at the top. The header values and the packet target live in
 * the shared listing state, so they outlast a window. Another file is loaded, or the window left,
 * only after AskUnsaved() agrees, because Load() overwrites the buffer without asking.
 */
#include "reader/edit/edit_window.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/dates.h"
#include "common/dos.h"
#include "engine/policy.h"
#include "engine/snippet.h"
#include "reader/core/dupcheck.h"
#include "reader/core/snippet_file.h"
#include "reader/edit/search_windows.h"
#include "reader/messages/message_list.h"
#include "reader/tree/tree_window.h"
#include "reader/ui/key_wait.h"
#include "reader/ui/options.h"
#include "screen/lineedit.h"
#include "screen/memo_editor.h"
#include "screen/widgets.h"

namespace kelp {

namespace {

// A packet name as the save files it: without a directory it lies in the
// packet directory (where its header line's packet field is looked for when
// the file is loaded again), without an extension it is a ".KLP" file (the
// engine would make it ".LZH", a name the header line does not hold).
std::string PacketInPacketDir(const std::string& typed) {
  std::string value = FromDosPath(typed);
  std::string base, ext;
  bool dot = false;
  SplitExtension(NamePart(value), base, ext, &dot);
  // "tools" becomes "tools.KLP"; an empty base gets nothing added, or a bare directory would turn
  // into a file called just ".KLP".
  if (!base.empty() && !dot) value += ".KLP";
  if (DirPart(value).empty()) value = JoinPath(Reader().packet_dir, value);
  return ResolvePath(value);
}

// The codes the key table makes memo_.Run() return. kLeave has no case in Run(): a code without
// one falls to the default and asks to leave, so a new command needs a case there.
enum Command { kSave = 1, kBrowse, kGrep, kCheck, kWrite, kNext, kPrevious, kLeave };

constexpr int kHeaderRows = 6;
// Added behind the text on every write, since the loader strips a final one and the editor's text
// does not hold it.
constexpr char kEndMark = 0x1A;
constexpr const char* kStatusUpdated = "Updated";

// Cuts as well as fills, so a field always covers exactly its own columns and wipes what stood
// there.
std::string Pad(std::string s, size_t width) {
  s.resize(width, ' ');
  return s;
}

std::string& GrepText() {
  static std::string text;
  return text;
}

// memo_ is opened on state_.text_buffer itself, so that buffer must keep its place and size while
// a file is being edited. defaults_ holds the full header values, the rec_ strings the same values
// cut to the form's widths.
class EditWindow {
 public:
  EditWindow(SelectWindow& select, ReaderState& state)
      : select_(select), state_(state), screen_(select.screen()), memo_(screen_), defaults_(Defaults()) {}
  ~EditWindow() { StoreDefaults(); }

  void Run(const std::string& path);

 private:
  // The initialiser follows the order of the struct: from, subject, keys, packet. All four are
  // strings, so swapping two would still compile.
  HeaderDefaults Defaults() const {
    const ListingState& l = Listing();
    return HeaderDefaults{l.header_from, l.header_subject, l.header_keys, l.header_packet};
  }
  void StoreDefaults() {
    ListingState& l = Listing();
    l.header_from = defaults_.from;
    l.header_subject = defaults_.subject;
    l.header_keys = defaults_.keys;
    l.header_packet = defaults_.packet;
  }
  size_t Capacity() const { return state_.text_buffer.size(); }
  char* Buffer() { return reinterpret_cast<char*>(state_.text_buffer.data()); }
  // A copy, so Write() can insert the header line and the end mark without changing what the
  // editor shows.
  std::string Text() const { return std::string(memo_.text().View(0, memo_.Length())); }
  std::string TextWithMark() const { return Text() + kEndMark; }
  std::string PacketFile() const { return NamePart(defaults_.packet); }

  bool Load(const std::string& path);
  void Draw();
  void DrawHeader();
  void DrawStatus(const MemoStatus& s);
  bool AskUnsaved();  // true: go on (written or dropped), false: stay
  bool Write();
  void Save();
  void Browse();
  void Grep();
  void Check();
  bool Move(int step);  // Next (+1) and Previous (-1); false when no file was loaded
  bool PutHeaderLines(const std::string& status, const std::string& packet_file);
  std::string TargetPacket(bool keep_last = false) const;
  std::string FatalSave();

  SelectWindow& select_;
  ReaderState& state_;
  Screen& screen_;
  MemoEditor memo_;
  HeaderDefaults defaults_;
  std::string path_;
  // The snippet header record of the file in the editor.
  std::string rec_from_, rec_subject_, rec_keys_;
  // The header line taken out at load, and the line number it stood on.
  std::string header_line_;
  // Counted from 0: it is the number of line breaks in front of the header line.
  size_t header_at_ = 0;
  bool leave_ = false;
};

// The packet a prompt offers, kept as the shared target: the one named by
// the file's header line; the save, for a file without one, keeps the
// target as it stands (the packet entered last in a prompt). A name that
// is no file gives the packet directory's mask.
std::string EditWindow::TargetPacket(bool keep_last) const {
  // A reference into the listing state: the assignments below change the shared target although
  // the method is const. Without keep_last a file with no packet in its header resets it, so what
  // Browse() and Check() store there is offered again only by Save().
  std::string& target = Listing().target_packet;
  if (!defaults_.packet.empty() || !keep_last) target = defaults_.packet;
  if (target.empty() || !FileExists(target)) target = state_.packet_dir + "*.KLP";
  return target;
}

// The file is read into a local string first. A failed load therefore leaves the old file, its
// path and its header values untouched, and Move() relies on this when it puts the cursor back.
bool EditWindow::Load(const std::string& path) {
  std::string text;
  LoadResult r = LoadSourceFile(path, Capacity(), text);
  if (r != LoadResult::Loaded && r != LoadResult::Missing) {
    ShowMessage(screen_, " " + LoadMessage(r, path) + " ");
    return false;
  }
  path_ = path;
  // Subject and packet start afresh for each file, while From and Keys carry over from the file
  // before unless a header line replaces them.
  defaults_.subject = NamePart(path);
  defaults_.packet.clear();
  header_line_.clear();
  header_at_ = 0;
  HeaderLineSpan span = FindHeaderLine(text);
  if (span.found) {
    header_line_ = text.substr(span.start, span.length);
    // Must be counted before the erase. A header on the third line has two line breaks before it
    // and gives 2.
    header_at_ = static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<long>(span.start), '\n'));
    text.erase(span.start, span.length);
    ApplyHeaderLine(span.line, state_.packet_dir, NamePart(path), defaults_);
  }
  // Fits without a check of its own, because the loader refuses a file of more than capacity - 3
  // bytes and the erase only shortens the text.
  std::memcpy(Buffer(), text.data(), text.size());
  memo_.Open(Buffer(), Capacity(), text.size());
  // 35, 40 and 70 are also the widths of the fields in DrawHeader() and Save(); they have to
  // change together.
  rec_from_ = defaults_.from.substr(0, 35);
  rec_subject_ = defaults_.subject.substr(0, 40);
  rec_keys_ = defaults_.keys.substr(0, 70);
  StoreDefaults();
  return true;
}

void EditWindow::DrawHeader() {
  const ColourSet& c = state_.colours;
  std::string d = TodayDigits();
  std::string date = d.substr(0, 2) + "-" + d.substr(2, 2) + "-" + d.substr(4, 2) + " (" + ClockText24().substr(0, 5) + ")";
  screen_.PutMarked(2, 2, "Date : ~" + date, c[2], c[4]);
  // The fields as they are: a "~" in them is a character, not a colour switch.
  const std::pair<const char*, std::string> fields[] = {
      {"From : ", Pad(rec_from_, 35)}, {"Subj : ", Pad(rec_subject_, 40)}, {"Keys : ", Pad(rec_keys_, 70)}};
  for (int i = 0; i < 3; ++i) {
    screen_.Put(3 + i, 2, fields[i].first, c[2]);
    screen_.Put(3 + i, 9, fields[i].second, c[4]);
  }
  // Each label is six columns wide without its marks. The mouse test in Run() repeats the columns
  // 57 and 68, so a label moved here must be moved there too.
  screen_.PutMarked(2, 57, " pre~V~ ", c[7], c[8]);
  screen_.PutMarked(2, 68, " ~N~ext ", c[7], c[8]);
}

void EditWindow::DrawStatus(const MemoStatus& s) {
  screen_.Put(kHeaderRows, 40, MemoStatusText(s, false), state_.colours[3]);
}

// Repaints everything, as dialogs and other windows may have covered any part. The status goes on
// after the frames because it lies on the last row of the header frame.
void EditWindow::Draw() {
  SyncPalette(screen_, state_);
  const ColourSet& c = state_.colours;
  int rows = screen_.Rows();
  screen_.SetCursorShape(CursorShape::Underline);
  screen_.Clear(c[0]);
  DrawFrame(screen_, 1, 1, kHeaderRows, 80, c[1]);
  DrawHeader();
  // On 25 rows this is 22: the text frame covers rows 7 to 22 and the editor gets the 14 rows from
  // 8 to 21 inside it.
  int text_bottom = rows - 3;
  DrawFrame(screen_, kHeaderRows + 1, 1, text_bottom - kHeaderRows, 80, c[1]);
  std::string pair = Pad(PacketFile() + "/" + NamePart(path_), 26);
  screen_.PutMarked(text_bottom, 26, " Kelp : ~" + pair, c[3], c[4]);
  struct Hint {
    const char* text;
    int col;
  } hints[] = {{"S~ - Saveit", 8}, {"G~ - GREP", 23}, {"C~ - Check", 37}, {"F~ - Files", 51}, {"Q~ - Quit", 65}};
  // The colours are passed in the reverse order of the calls above, so the key letter before the
  // "~" takes c[4] and the rest c[2].
  for (const Hint& h : hints) screen_.PutMarked(rows - 1, h.col, h.text, c[4], c[2]);
  memo_.SetWindow(kHeaderRows + 2, 2, text_bottom - kHeaderRows - 2, 78);
  memo_.SetColours(c[0], c[4]);
  DrawStatus(memo_.Status());
  memo_.Draw();
}

// A failed write counts as "stay", so the text is not lost with the file. Drop leaves the modified
// flag set: when no other file can be loaded afterwards, the question comes again.
bool EditWindow::AskUnsaved() {
  if (!memo_.Modified()) return true;
  std::string choices = "~W~rite, ~D~rop, ~C~ancel ";
  int width = ChoiceDialogWidth({"~W~rite", "~D~rop", "~C~ancel "});
  char c = ChoiceDialog3(screen_, " The text has changed ", choices, screen_.Rows() / 2 - 2, (80 - width) / 2 + 1);
  if (c == 'w') return Write();
  return c == 'd';
}

bool EditWindow::Write() {
  std::string bytes = Text();
  if (!header_line_.empty()) {
    // Back on the line where it stood (its line number: edits above it
    // move it with the text).
    size_t at = 0;
    // Steps over one line break per round: for header_at_ 2 the header goes in behind the second.
    // If the text now has fewer lines, the walk stops at its end.
    for (size_t line = 0; line < header_at_ && at < bytes.size(); ++line) {
      size_t nl = bytes.find('\n', at);
      at = nl == std::string::npos ? bytes.size() : nl + 1;
    }
    bytes.insert(at, header_line_);
  }
  bytes += kEndMark;
  uint16_t st = ReplaceFileContent(path_, bytes);
  if (st != 0) {
    ShowMessage(screen_, " Error writing " + path_ + ": " + StatusMessage(st) + " ");
    return false;
  }
  // Only after a successful write, or AskUnsaved() would let a file go that never reached the
  // disk.
  memo_.SetUnmodified();
  return true;
}

// Puts a new header and history line at the top in place of the header taken out at load, then
// writes the file. False means the lines did not fit or the write failed; in the second case they
// stay in the editor as an unsaved change.
bool EditWindow::PutHeaderLines(const std::string& status, const std::string& packet_file) {
  std::string history = HistoryLineText(status, packet_file);
  std::string header = SnippetHeaderLineText(packet_file, rec_from_, rec_subject_, rec_keys_);
  // The 1 is the end mark. With a capacity of 1000, text and lines may reach 997 bytes together:
  // 997 + 1 is not more than 998.
  if (Text().size() + history.size() + header.size() + 1 > Capacity() - 2) {
    ShowMessage(screen_, " The header lines do not fit into the text: nothing written ");
    return false;
  }
  // Both go in at position 0, so the history must come first for the header to end up above it.
  memo_.InsertText(0, history);
  memo_.InsertText(0, header);
  header_line_.clear();  // the new header line is part of the text now
  header_at_ = 0;
  return Write();
}

// Asks for header fields, packet and title, files the text, then adds the header lines to the
// source and moves on. The snippet is filed before these lines are inserted, so the packet's copy
// does not contain them. Leaving a prompt files nothing.
void EditWindow::Save() {
  std::string target = TargetPacket(true);
  std::vector<FormField> fields(3);
  fields[0] = FormField{"From : ", 3, 2, 35, 35, true, {}, rec_from_};
  fields[1] = FormField{"Subj : ", 4, 2, 40, 40, false, {}, rec_subject_};
  fields[2] = FormField{"Keys : ", 5, 2, 70, 70, true, {}, rec_keys_};
  FormResult fr = RunForm(screen_, fields, state_.colours[2], state_.colours[6]);
  if (fr.Accepted()) {
    rec_from_ = fields[0].value;
    rec_subject_ = fields[1].value;
    rec_keys_ = DeriveKeywords(fields[2].value).substr(0, 70);
  }
  // Only From goes back into the shared values; the edited Subject and Keys stay with this file.
  defaults_.from = rec_from_;
  StoreDefaults();
  DrawHeader();
  if (!fr.Accepted()) return;

  LineEditOptions o;
  o.max_length = 255;
  o.history = &NamedHistory("WritePackets");
  std::string value = target;
  // Repeats until the name is usable, with the refused name offered again. An unusable name opens
  // the picker, and an empty result from it gives up the save.
  for (;;) {
    EditResult r = PromptLine(screen_, " Write KELP Packets ", " Filename : ", value, 45, o);
    if (!r.Entered()) return;
    value = r.text;
    if (!UsablePacketName(value)) value = PickPacket(screen_, value.empty() ? state_.packet_dir + "*.KLP" : value);
    if (value.empty()) return;
    value = PacketInPacketDir(value);
    // Checked after the extension has been added, since that counts too: "LONGNAME1" becomes 13
    // characters with ".KLP" and is refused.
    if (!FitsPacketNameField(value)) {
      ShowMessage(screen_, " " + NamePart(value) + ": a packet name has at most 12 characters ");
      continue;
    }
    if (!FileExists(value)) break;  // a new packet
    // An existing file must be a packet: the save would end the program on it.
    const uint16_t st = OpenExistingPacket(value);
    // The packet was opened only as a test and is closed whatever the result.
    ClosePacket();
    if (st == 0) break;
    ShowMessage(screen_, " " + NamePart(value) + ": " + PacketErrorText(st) + " ");
  }
  Listing().target_packet = value;
  LineEditOptions to;
  to.max_length = 65;
  EditResult title = PromptLine(screen_, " KELP TITLE ", " Title : ", PacketTitleOf(value), 45, to);
  if (!title.Entered()) return;

  std::string packet_file = NamePart(value);
  std::string history = HistoryLineText(kStatusUpdated, packet_file);
  std::string header = SnippetHeaderLineText(packet_file, rec_from_, rec_subject_, rec_keys_);
  // The same test as in PutHeaderLines(), made before filing: otherwise a snippet could be in the
  // packet while its source gets no header lines.
  if (Text().size() + history.size() + header.size() + 1 > Capacity() - 2) {
    ShowMessage(screen_, " The header lines would not fit into the text: nothing filed ");
    return;
  }
  FiledSnippet filed;
  {
    MessageBox box(screen_, "Saving ..");
    filed = FileSnippet(SnippetToFile{value, title.text, TextWithMark(), rec_from_, rec_subject_, rec_keys_});
  }
  if (filed.status != 0) ReportPacketError(screen_, state_, filed.status);
  defaults_.packet = value;
  StoreDefaults();
  PutHeaderLines(kStatusUpdated, packet_file);
  // The select list shows that this file was handled.
  const SelectEntry* e = select_.Current();
  // Overwrites the last two characters, so the entry keeps its length. This has to happen before
  // Move(), which makes another entry the current one.
  if (e && e->text.size() >= 2) select_.ReplaceCurrentText(e->text.substr(0, e->text.size() - 2) + "AM");
  // A source whose header lines could not be written still holds them in
  // the editor: asked for before it is left.
  if (AskUnsaved()) Move(+1);
}

// Opens a packet in the message list. The name is tried as typed, then in the packet directory;
// when neither is a file, the picker replaces it.
void EditWindow::Browse() {
  LineEditOptions o;
  o.max_length = 255;
  o.history = &NamedHistory("CheckPackets");
  EditResult r = PromptLine(screen_, " Check KELP Packets ", " Filename : ", TargetPacket(), 45, o);
  if (!r.Entered()) return;
  std::string value = r.text;
  // A bare name is also looked for in the packet directory, as the save files it.
  if (!FileExists(value) && DirPart(FromDosPath(value)).empty() && FileExists(PacketInPacketDir(value)))
    value = PacketInPacketDir(value);
  if (!FileExists(value)) value = PickPacket(screen_, state_.packet_dir + "*.KLP");
  if (value.empty()) return;
  // A file that is no packet is told here and the editor goes on (the
  // message list would end the program on it).
  const uint16_t st = OpenExistingPacket(ResolvePath(value));
  ClosePacket();
  if (st != 0) {
    ShowMessage(screen_, " " + NamePart(value) + ": " + PacketErrorText(st) + " ");
    return;
  }
  Listing().target_packet = value;
  OpenMessageList(screen_, state_, ResolvePath(value));
}

// Borrows the bottom row for its hints. The row is saved first and must be restored on every way
// out, including the early return.
void EditWindow::Grep() {
  int last = screen_.Rows();
  SavedRect row = screen_.Save(last, 1, 1, screen_.Cols());
  const ColourSet& c = state_.colours;
  screen_.Fill(last, 1, 1, screen_.Cols(), ' ', c[2]);
  screen_.PutMarked(last, 3, " Separate MULTIPLE search items with a semicolon (;).       ~Escape~ - Quit", c[2], c[4]);
  LineEditOptions o;
  o.max_length = 255;
  o.history = &NamedHistory("Grep");
  EditResult r = PromptLine(screen_, " GREP KELP Files ", " Search For : ", GrepText(), 45, o);
  if (r.Entered() && !r.text.empty()) {
    GrepText() = r.text;
    // A reference again: the path typed or picked below is remembered for the next grep.
    std::string& dir = Listing().grep_dir;
    if (dir.empty()) dir = state_.packet_dir;
    screen_.Fill(last, 1, 1, screen_.Cols(), ' ', c[2]);
    screen_.PutMarked(last, 3, " Select Directory to Search ..                              ~Escape~ - Quit", c[2], c[4]);
    LineEditOptions po;
    po.max_length = 255;
    EditResult p = PromptLine(screen_, " Grep KELP Packets ", " File Path : ", dir, 45, po);
    if (p.Entered()) {
      dir = p.text;
      if (!DirectoryExists(dir)) {
        DirPick pick = PickDirectory(screen_, state_.packet_dir, TreeAttrs{c[0], c[5], c[1]});
        if (pick.key == kKeyEsc || !DirectoryExists(pick.path)) {  // left without a choice: no search
          screen_.Restore(row);
          return;
        }
        dir = pick.path;
      }
      screen_.Fill(last, 1, 1, screen_.Cols(), ' ', c[2]);
      screen_.PutMarked(last, 3, std::string(30, ' ') + "~Escape~ - Quit", c[2], c[4]);
      std::string result = RunGrepWindow(screen_, state_, dir, GrepText());
      // An empty result needs no message here, because RunGrepWindow() has already shown one.
      if (!result.empty()) OpenMessageList(screen_, state_, result);
    }
  }
  screen_.Restore(row);
}

// Checks the file on disk, not the text in the editor, so unsaved changes play no part in the
// verdict.
void EditWindow::Check() {
  if (!FileExists(path_)) {
    ShowMessage(screen_, " " + NamePart(path_) + " is not on disk yet: write it with F2 first ");
    return;
  }
  DupSource source;
  if (uint16_t st = ReadDupSource(path_, source)) {
    ShowMessage(screen_, " Error reading " + path_ + ": " + StatusMessage(st) + " ");
    return;
  }
  if (source.names.empty()) return;
  LineEditOptions o;
  o.max_length = 255;
  o.history = &NamedHistory("CheckPackets");
  EditResult r = PromptLine(screen_, " Check KELP Packets ", " Filename : ", TargetPacket(), 45, o);
  if (!r.Entered()) return;
  std::string value = FromDosPath(r.text);
  std::string base, ext;
  bool dot = false;
  SplitExtension(NamePart(value), base, ext, &dot);
  if (!base.empty() && !dot) value += ".KLP";
  // Wildcards pass here, though UsablePacketName() refuses them: RunDuplicateWindow() expands a
  // mask into its packets.
  std::string name = NamePart(value);
  if (name.empty() || name.find_first_of(";,=+<>|\"[] ") != std::string::npos)
    value = PickPacket(screen_, state_.packet_dir + "*.KLP");
  if (value.empty()) return;
  Listing().target_packet = value;
  DupRun run = RunDuplicateWindow(screen_, state_, source, ResolvePath(value));
  Draw();
  if (run.stopped) {
    // Stopped by Esc: what was found so far still gets its verdict.
    ShowMessage(screen_, run.state.verdict == Verdict::Nothing
                             ? " Check stopped by Escape: no duplicate in the packets checked so far "
                             : " Check stopped by Escape: the verdict covers the packets checked so far ");
  }
  if (run.state.verdict == Verdict::Nothing) return;
  std::string title = run.state.verdict == Verdict::Dupe ? " DUPE " : " CHECK ";
  // View comes back to the question after the message list closes; Duplicate writes its lines and
  // ends, and any other answer skips.
  for (;;) {
    char c = ChoiceDialog3(screen_, title, "~D~uplicate, ~S~kip , ~V~iew ", screen_.Rows() / 2 - 2, 20);
    if (c == 'd') {
      // For message 12 of TOOLS.KLP the history line starts "{ Duped in 12 of TOOLS.KLP on".
      PutHeaderLines("Duped in " + std::to_string(run.state.message) + " of", run.state.packet);
      return;
    }
    if (c != 'v') return;
    // On the remembered message when it lies in the packet walked last (a
    // DUPE's match always does).
    const bool here = UpperAscii(NamePart(run.last_packet)) == UpperAscii(run.state.packet);
    if (!run.last_packet.empty()) OpenMessageList(screen_, state_, run.last_packet, here ? run.state.message : 0);
    Draw();
  }
}

bool EditWindow::Move(int step) {
  const auto& entries = select_.entries();
  const int n = static_cast<int>(entries.size());
  if (n == 0) return false;
  int start = select_.CurrentIndex();
  int i = start;
  for (int k = 0; k < n; ++k) {
    // The second "+ n" is for steps backwards, where % can be negative: from 0 in a list of 5, -1
    // becomes 4. After n steps the walk is back at its start, so a lone file is loaded again from
    // disk.
    i = ((i + step) % n + n) % n;
    if (!entries[static_cast<size_t>(i)].IsDirectory()) break;
  }
  if (entries[static_cast<size_t>(i)].IsDirectory()) return false;
  select_.SetCurrentIndex(i);
  if (!Load(EntryPath(select_.ShownDir(), entries[static_cast<size_t>(i)]))) {
    select_.SetCurrentIndex(start);
    return false;
  }
  return true;
}

// Runs from the fatal-error hook and writes beside the source, never over it. The returned
// sentence is empty when there was nothing to save or the copy failed.
std::string EditWindow::FatalSave() {
  if (!memo_.Modified() || path_.empty()) return {};
  std::string save = path_ + ".save";
  if (ReplaceFileContent(save, TextWithMark()) != 0) return {};
  return "The text being edited was written to " + save;
}

void EditWindow::Run(const std::string& path) {
  if (!Load(path)) return;
  // The hook holds this object's address, so it must be cleared before Run() returns and the
  // window is destroyed.
  SetFatalSaveHook([this] { return FatalSave(); });
  memo_.SetKeyTable({{kKeyAltS, kSave}, {kKeyAltF, kBrowse}, {kKeyAltG, kGrep}, {kKeyAltC, kCheck},
                     {kKeyF2, kWrite}, {kKeyAltN, kNext}, {kKeyCtrlEnter, kNext}, {kKeyAltV, kPrevious},
                     {kKeyAltQ, kLeave}});
  memo_.on_status = [this](const MemoStatus& s) { DrawStatus(s); };
  // Turns a click on either label into its Alt key, so mouse and keyboard share one path through
  // the key table; everything else passes unchanged.
  memo_.translate_key = [this](KeyCode key, std::vector<KeyCode>& out) {
    if (key == kKeyMouseLeft) {
      MouseClick m = screen_.LastMouse();
      // " preV " and " Next ": six columns each from 57 and 68.
      if (m.row == 2 && m.col >= 57 && m.col < 63) return out.push_back(kKeyAltV);
      if (m.row == 2 && m.col >= 68 && m.col < 74) return out.push_back(kKeyAltN);
    }
    out.push_back(key);
  };
  while (!leave_) {
    Draw();
    int code = memo_.Run();
    switch (code) {
      case kSave: Save(); break;
      case kBrowse: Browse(); break;
      case kGrep: Grep(); break;
      case kCheck: Check(); break;
      case kWrite: Write(); break;
      case kNext:
        if (AskUnsaved()) Move(+1);
        break;
      case kPrevious:
        if (AskUnsaved()) Move(-1);
        break;
      default:  // Alt+Q, Esc
        if (AskUnsaved()) leave_ = true;
        break;
    }
  }
  SetFatalSaveHook({});
}

}  // namespace

// The window lives only for this call; its destructor stores the header values for the next one.
void RunEditWindow(SelectWindow& select, ReaderState& state, const std::string& path) {
  EditWindow window(select, state);
  window.Run(path);
}

}  // namespace kelp
