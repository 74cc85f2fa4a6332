/*
 * Displays a file by pulling raw lines from reader_, filtering them through Transform and handing
 * the result to the inherited ScrollWindow as the text to show and search. ViewFile drives the
 * whole session: it saves the screen, opens the file, plays the ANSI show when the first lines
 * call for it, then loops on HandleKeys until Esc. The reader has one current line and one status
 * shared by the methods here, so they position it before reading and clear the status after a
 * failure. Layout has to run before anything is drawn, because the status row and the text area
 * come from it.
 */
#include "viewer/text_viewer.h"

#include <algorithm>

#include "common/dos.h"
#include "screen/ansi_console.h"
#include "screen/lineedit.h"
#include "screen/widgets.h"
#include "viewer/line_scan.h"
#include "viewer/printer.h"

namespace kelp {

namespace {

constexpr uint8_t kBell = 0x07, kTab = 0x09, kEsc = 0x1B;
constexpr uint8_t kVerticalLine = 0xB3;
constexpr size_t kMaxShown = 255;
constexpr int kHelpWidth = 42, kHelpHeight = 21;
constexpr size_t kFindChunk = 256 * 1024;

// Only lengthens: a text already longer than the width comes back uncut.
std::string Padded(std::string text, size_t width) {
  text.resize(std::max(text.size(), width), ' ');
  return text;
}

bool ContainsNoCase(std::string_view text, std::string_view what) {
  if (what.size() > text.size()) return false;
  // Adding on the left instead of subtracting sizes keeps the unsigned arithmetic from wrapping.
  // An empty search text matches at once.
  for (size_t i = 0; i + what.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < what.size() && UpperChar(static_cast<uint8_t>(text[i + k])) == UpperChar(static_cast<uint8_t>(what[k])))
      ++k;
    if (k == what.size()) return true;
  }
  return false;
}

}  // namespace

std::string ExpandTabs(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    if (static_cast<uint8_t>(c) == kTab) {
      // The first space is unconditional, so a tab at length 8 moves on to 16 instead of
      // vanishing. At length 2 it adds six spaces, at length 7 just one.
      out += ' ';
      while (out.size() % 8 != 0) out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string HexForm(std::string_view text, int screen_width) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string line(text.substr(0, static_cast<size_t>(std::max(0, screen_width))));
  line.resize(static_cast<size_t>(std::max(0, screen_width)), ' ');
  std::string out;
  // Only whole groups of 16 are shown: a 100-column screen gives 6 groups, and columns 97 to 100
  // are dropped. A group takes 16 + 1 + 32 + 1 = 50 characters, so 80 columns give 250, while 100
  // columns give 300, which is cut to 255 below.
  for (int g = 0; g < screen_width / 16; ++g) {
    std::string_view group = std::string_view(line).substr(static_cast<size_t>(g) * 16, 16);
    out += group;
    out += static_cast<char>(kVerticalLine);
    for (char c : group) {
      out += kDigits[static_cast<uint8_t>(c) >> 4];
      out += kDigits[static_cast<uint8_t>(c) & 15];
    }
    out += static_cast<char>(kVerticalLine);
  }
  if (out.size() > kMaxShown) out.resize(kMaxShown);
  return out;
}

std::string StripForm(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // The unsigned copy matters where char is signed: bytes from 80 hex up would otherwise compare
    // as negative numbers.
    uint8_t c = static_cast<uint8_t>(ch);
    if (c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E)) out += ch;
  }
  return out;
}

// ---- TextViewer ------------------------------------------------------------------------

ViewerColours ViewerColoursFrom(const Palette& p) { return ViewerColours{p.body, p.frame, p.title, p.label, p.highlight}; }

TextViewer::TextViewer(Screen& screen, const ViewOptions& options)
    : ScrollWindow(screen, options.printer ? options.printer : &ThePrinter()),
      options_(options),
      colours_(options.colours ? *options.colours : ViewerColoursFrom(screen.palette())) {
  if (options_.key_wait) SetKeyWait(options_.key_wait);
  colour = colours_.text;
  // Installing an empty filter is the way to get hold of the caller's one, which the new filter
  // then calls.
  outer_filter_ = screen.SetKeyFilter({});
  // The caller's filter sees a resize too, but its answer is ignored, so it cannot swallow or
  // change that key. The lambda holds this, so it must not stay installed after the viewer is
  // gone; the destructor puts the caller's filter back.
  screen.SetKeyFilter([this](KeyCode key) {
    KeyCode passed = outer_filter_ ? outer_filter_(key) : key;
    return key == kKeyResize ? kKeyResize : passed;
  });
}

TextViewer::~TextViewer() { screen().SetKeyFilter(std::move(outer_filter_)); }

void TextViewer::Layout() {
  Screen& s = screen();
  // BeforeKey compares these with the live screen to notice a change of size, and Transform takes
  // the hex width from them.
  laid_out_rows_ = s.Rows();
  laid_out_cols_ = s.Cols();
  // The window ends at the second-last row; the status line is below it.
  int bottom_row = s.Rows() - 1;
  status_row = s.Rows();
  // On a 25 by 80 screen the framed text area is columns 2 to 79, rows 2 to 23, with the border on
  // row 24. Without a frame it is columns 1 to 80, rows 2 to 24, under the title bar.
  if (options_.frame) {
    SetArea(2, 2, s.Cols() - 1, bottom_row - 1);
    status_col = 1;
  } else {
    SetArea(1, 2, s.Cols(), bottom_row);
    status_col = 3;
  }
}

void TextViewer::DrawFrameAndTitle() {
  Screen& s = screen();
  const ViewerColours& c = colours_;
  s.Fill(1, 1, s.Rows() - 1, s.Cols(), ' ', c.text);
  s.Fill(status_row, 1, 1, s.Cols(), ' ', c.status);
  std::string title = " VIEW : " + title_ + " ";
  if (options_.frame) {
    DrawFrame(s, 1, 1, s.Rows() - 1, s.Cols(), c.frame, FrameKind::Double);
    if (title.size() > static_cast<size_t>(s.Cols() - 4)) title.resize(static_cast<size_t>(s.Cols() - 4));
    // Centres the title: 20 characters on 80 columns start at column 31 and end at 50.
    int col = std::max(2, (s.Cols() - static_cast<int>(title.size())) / 2 + 1);
    s.Put(1, col, title, c.title);
  } else {
    s.Fill(1, 1, 1, s.Cols(), ' ', c.title);
    s.Put(1, 2, title.substr(0, static_cast<size_t>(s.Cols() - 2)), c.title);
  }
}

bool TextViewer::Open(const std::string& file_name) {
  title_ = options_.title.find_first_not_of(' ') == std::string::npos ? UpperAscii(file_name) : options_.title;
  Layout();
  DrawFrameAndTitle();
  ShowMessage("Reading ...", false);
  // Pushes the message out before the reader starts on the file.
  screen().Flush();
  // SetPort counts from 1 and port() from 0, hence the + 1 that keeps the current port when the
  // option is outside 1..3.
  if (printer_) printer_->SetPort(options_.printer_port >= 1 && options_.printer_port <= 3 ? options_.printer_port
                                                                                            : printer_->port() + 1);
  LineReader::OpenResult r = reader_.Open(file_name, LineReader::kDefaultBufferSize);
  if (r == LineReader::OpenResult::NoMemory) {
    WaitMessage("Big Problem ???? .. Any Key");
    return false;
  }
  if (r == LineReader::OpenResult::Failed) {
    WaitMessage(LineReaderStatusText(reader_.status()) + " .. any Key");
    return false;
  }
  colour = colours_.text;
  line_count = reader_.LineCount();
  return true;
}

std::string TextViewer::Transform(const std::string& raw) const {
  std::string text;
  text.reserve(raw.size());
  for (char c : raw)
    if (static_cast<uint8_t>(c) != kBell) text += c;
  // Tabs and bells are gone before either form is made, so the hex form shows a tab as 20 hex
  // codes.
  text = ExpandTabs(text);
  if (hex_mode) return HexForm(text, laid_out_cols_ ? laid_out_cols_ : kScreenCols);
  if (strip_mode) return StripForm(text);
  return text;
}

std::string TextViewer::GetFullLine(int64_t n) {
  reader_.GotoLine(n);
  if (reader_.status() != 0) {
    // Without this the error would stick to the shared reader and make later, readable lines come
    // back empty as well.
    reader_.ClearStatus();
    return {};
  }
  return Transform(reader_.Line());
}

std::string TextViewer::GetLine(int64_t n) {
  std::string line = GetFullLine(n);
  if (line.size() > kMaxShown) line.resize(kMaxShown);
  return line;
}

void TextViewer::ShowStatus() {
  Screen& s = screen();
  const ViewerColours& c = colours_;
  std::string keys = " ~PgDn,PgUp,Home,End,\x18,\x19,\x1B,\x1A~";
  // Padded to the window's right column (the two marks take no room).
  s.PutMarked(status_row, status_col, Padded(keys, static_cast<size_t>(s.Cols() + 2)), c.status, c.highlight);
  // Each field at its column, or right after the one before when that one
  // is longer (a line number of many digits).
  int col = status_col;
  auto field = [&](int offset, const std::string& text) {
    // With the frame, the line field starts at column 31 and the next one at 44. A five-digit line
    // number just fits; with seven digits the field is 14 wide, so the next one moves to 31 + 14 +
    // 1 = 46.
    col = std::max(status_col + offset, col);
    s.PutMarked(status_row, col, text, c.status, c.highlight);
    col += VisibleLength(text) + 1;
  };
  field(30, "~Line : ~" + std::to_string(first_line));
  field(43, "~Col : ~" + std::to_string(first_column));
  field(54, std::string("~Strip[~") + (strip_mode ? "ON" : "OFF") + "~]~");
  field(66, std::string("~Print[~") + (print_mode ? "ON" : "OFF") + "~]~");
}

// The wait flag only decides about the bell here; the method returns without reading a key.
void TextViewer::ShowMessage(std::string_view text, bool wait) {
  Screen& s = screen();
  if (wait && s.sound_on) s.Bell();
  std::string shown(text.substr(0, 80));
  s.Fill(status_row, 1, 1, s.Cols(), ' ', colours_.status);
  if (options_.marker) s.Put(status_row, 1, "> ", colours_.status);
  s.Put(status_row, 3, Padded(shown, static_cast<size_t>(width)), colours_.status);
}

std::string TextViewer::PromptValue(std::string_view prompt) {
  LineEditOptions o;
  o.max_length = 80;
  o.history = &NamedHistory("VIEW : search");
  EditResult r = PromptLine(screen(), " ENTER VALUE ", std::string(prompt) + " ", "", 50, o);
  // A cancelled prompt and an empty entry look the same to the caller.
  return r.Entered() ? r.text : std::string();
}

void TextViewer::ShowHelp() {
  Screen& s = screen();
  const ViewerColours& c = colours_;
  int h = std::min(kHelpHeight, s.Rows() - 1);
  int top_row = std::max(1, (s.Rows() - h) / 2 + 1), left_col = std::max(1, (s.Cols() - kHelpWidth) / 2 + 1);
  {
    // The window lives in this inner block so that it is gone before DrawAll repaints the text. On
    // 25 by 80 it covers rows 3 to 23 and columns 20 to 61.
    Window w(s, top_row, left_col, h, kHelpWidth, c.text, c.frame, true);
    w.SetTitle(" VIEW : HELP ", c.title);
    w.SetBottomTitle(" Any Key Continues ", c.title);
    HelpList list(s);
    list.SetArea(left_col + 1, top_row + 1, left_col + kHelpWidth - 2, top_row + h - 2);
    list.colour = c.text;
    list.DrawAll();
    WaitKey();
    // Drops keys typed ahead, which would otherwise act as viewer commands.
    s.FlushKeys();
  }
  DrawAll();
}

void TextViewer::GotoLine(int64_t n) {
  // Zero and negative numbers get the same message as those past the end, and the view stays where
  // it was.
  if (n >= 1 && n <= line_count) {
    first_line = n;
    DrawAll();
  } else {
    WaitMessage("Attempted to GotoLine past End Of File.");
  }
}

bool TextViewer::LooksLikeAnsi() {
  for (int64_t n = 1; n <= std::min<int64_t>(20, line_count); ++n) {
    reader_.GotoLine(n);
    if (reader_.status() != 0) {
      reader_.ClearStatus();
      break;
    }
    const std::string& line = reader_.Line();
    // Tests the raw line, since strip form would have removed the ESC. Writing i + 1 < size also
    // copes with an empty line, where size - 1 would wrap.
    for (size_t i = 0; i + 1 < line.size(); ++i)
      if (static_cast<uint8_t>(line[i]) == kEsc && line[i + 1] == '[') return true;
  }
  return false;
}

void TextViewer::AnsiShow() {
  Screen& s = screen();
  const ViewerColours& c = colours_;
  SavedRect saved = s.SaveAll();
  int saved_row = s.CursorRow(), saved_col = s.CursorCol();
  AnsiConsole console(s, top, left, bottom, right, c.text);
  console.Clear();
  s.Fill(status_row, 1, 1, s.Cols(), ' ', c.status);
  s.PutMarked(status_row, status_col,
              "            ~+~ Speed Up    ~-~ Slow Down    ~Anykey~ - Pause    ~ESC~ - Stop", c.status,
              c.highlight);
  // The show paces itself on a copy: a change lasts until it ends.
  int delay = ansi_delay_ms;
  for (int64_t n = 1; n <= line_count; ++n) {
    // Takes the uncut line, because a cut at 255 characters could split an escape sequence.
    std::string text = GetFullLine(n);
    if (ContainsNoCase(text, "@WAIT@")) {
      console.WriteLine(".. any key continues ..");
      // Discards earlier keystrokes so that the pause needs a fresh one. The marked line itself is
      // still written afterwards.
      s.FlushKeys();
      WaitKey();
    }
    console.WriteLine(text);
    if (s.KeyPressed()) {
      KeyCode key = s.ReadKey();
      if (key == kKeyEsc) break;
      // Nothing is lost by passing over the resize: BeforeKey finds the size difference later and
      // lays the window out anew.
      if (key == kKeyResize) {
        // the window stays as it is
      } else if (KeyChar(key) == '-') delay += 50;
      else if (KeyChar(key) == '+') delay = std::max(0, delay - 50);
      else WaitKey();
    }
    s.Delay(delay);
  }
  s.Fill(status_row, 1, 1, s.Cols(), ' ', c.status);
  s.Put(status_row, status_col, " ... Any key Continues ..", c.status);
  WaitKey();
  s.Restore(saved);
  s.GotoXY(saved_row, saved_col);
}

int64_t TextViewer::FindLineAfter(int64_t line) {
  // The fast way hunts in the file's raw bytes, so it is barred when hex or strip form makes the
  // shown text differ from them. It also needs a non-empty anchor, since FastFind computes with
  // its length minus one.
  if (!hex_mode && !strip_mode && !SearchAnchor(search_text).empty()) return FastFind(line);
  return ScrollWindow::FindLineAfter(line);
}

// Looks through the file's bytes for the places where the search text can
// stand and tests only those lines, as GetLine gives them.
int64_t TextViewer::FastFind(int64_t line) {
  // Returns the number of the first matching line after the given one, or 0 for none. Throughout
  // the scan, at <= counted <= search_from holds, which keeps the subtractions used as buffer
  // indexes from going negative.
  if (line >= line_count) return 0;
  reader_.GotoLine(line + 1);
  if (reader_.status() != 0) {
    reader_.ClearStatus();
    return ScrollWindow::FindLineAfter(line);
  }
  const std::string anchor = SearchAnchor(search_text);
  const bool fold = !case_sensitive;
  const size_t m = anchor.size();
  const int64_t text_end = reader_.TextSize();
  int64_t at = reader_.LineOffset();  // file offset of data[0]
  int64_t counted = at;               // line ends are counted up to here
  int64_t search_from = at;
  int64_t current = line + 1;         // the line that holds `counted`
  int64_t tested = 0;
  std::vector<uint8_t> data(kFindChunk);
  while (search_from < text_end) {
    size_t got = 0;
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(data.size()), text_end - at));
    if (reader_.ReadAt(at, data.data(), want, got) != 0 || got == 0) break;
    const int64_t chunk_end = at + static_cast<int64_t>(got);
    size_t from = static_cast<size_t>(search_from - at);
    // The last m - 1 bytes cannot hold a whole anchor, so the next round starts with them. With m
    // = 5 and a chunk ending at offset 1000 it resumes at 996, and an anchor at 998 that crosses
    // the boundary is still found.
    int64_t next_search = std::max(chunk_end - static_cast<int64_t>(m - 1), search_from);
    for (;;) {
      size_t p = FindCandidate(data.data(), got, from, anchor, fold);
      if (p >= got) break;
      int64_t pos = at + static_cast<int64_t>(p);
      // Line numbers are kept by counting the line ends between the previous position and this
      // candidate, which saves looking up the line from its offset.
      current += CountLineEnds(data.data() + (counted - at), static_cast<size_t>(pos - counted), data[p]);
      counted = pos;
      // Several candidates on one line cost a single test.
      if (current != tested) {
        tested = current;
        if (current > line_count) return 0;
        // The candidate is only a hint; the line as displayed decides, so text beyond its 255th
        // character does not match. GetLine moves the reader's current line, but the scan goes on
        // from its own offsets.
        if (LineMatches(GetLine(current))) return current;
      }
      from = p + 1;
      next_search = std::max(next_search, pos + 1);
    }
    if (chunk_end >= text_end) break;
    // Stops at least one byte short of the chunk's end, because CountLineEnds is also given the
    // byte that follows the counted span and it must lie in the buffer.
    int64_t upto = std::min(next_search, chunk_end - 1);
    if (upto > counted) {
      current += CountLineEnds(data.data() + (counted - at), static_cast<size_t>(upto - counted),
                               data[static_cast<size_t>(upto - at)]);
      counted = upto;
    }
    // The next chunk begins where counting stopped, so the uncounted tail is read again.
    at = counted;
    search_from = next_search;
  }
  return 0;
}

void TextViewer::Relayout() {
  Layout();
  DrawFrameAndTitle();
  // Keeps the last page full: 100 lines in a window of 22 allow 79 as the highest first line. A
  // file shorter than the window gives a value below 1 and is raised to 1.
  first_line = std::max<int64_t>(1, std::min(first_line, line_count - height + 1));
  DrawAll();
}

void TextViewer::BeforeKey() {
  Screen& s = screen();
  if (s.Rows() != laid_out_rows_ || s.Cols() != laid_out_cols_) Relayout();
  if (reader_.IsOpen() && reader_.Changed()) {
    WaitMessage("File changed on disk .. reading it again .. any Key");
    // Copies the name first, so that the argument does not depend on what Open does to the
    // reader's own state.
    std::string path = reader_.FileName();
    LineReader::OpenResult r = reader_.Open(path, LineReader::kDefaultBufferSize);
    if (r != LineReader::OpenResult::Opened) {
      WaitMessage((r == LineReader::OpenResult::NoMemory ? std::string("Big Problem ????")
                                                         : LineReaderStatusText(reader_.status())) +
                  " .. any Key");
      reader_.ClearStatus();
    }
    // The cached count must follow the reader after a reload, even a failed one, because GotoLine
    // and the searches take their limits from it.
    line_count = reader_.LineCount();
    first_line = std::max<int64_t>(1, std::min(first_line, line_count - height + 1));
    DrawAll();
  }
}

bool TextViewer::OtherKey(KeyCode key) {
  if (key == kKeyResize) {
    Relayout();
    return true;
  }
  if (key == kKeyWheelUp || key == kKeyWheelDown) {
    for (int i = 0; i < 3; ++i) key == kKeyWheelUp ? ScrollUp() : ScrollDown();
    return true;
  }
  return false;
}

// ---- View file ---------------------------------------------------------------------------

void ViewFile(Screen& screen, const std::string& file_name, const ViewOptions& options) {
  SavedRect saved = screen.SaveAll();
  int row = screen.CursorRow(), col = screen.CursorCol();
  {
    // The inner block destroys the viewer, and so gives the caller's key filter back, before the
    // screen is restored. A failed Open takes the same way out.
    TextViewer viewer(screen, options);
    if (viewer.Open(file_name)) {
      if (viewer.LooksLikeAnsi()) viewer.AnsiShow();
      viewer.Top();
      while (viewer.HandleKeys() != kKeyEsc) {
      }
    }
  }
  screen.Restore(saved);
  screen.GotoXY(row, col);
}

}  // namespace kelp
