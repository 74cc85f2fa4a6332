// The line reader: where lines end, the sparse index, going to any line,
// and a file that changes under it.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/viewer/viewer_test_util.h"
#include "viewer/line_reader.h"
#include "viewer/line_scan.h"

namespace kelp {
namespace {

using test::Scratch;

// The lines of a text by the rule, written the plain way.
std::vector<std::string> ReferenceLines(std::string text) {
  if (!text.empty() && text.back() == '\x1A') text.pop_back();
  std::vector<std::string> lines;
  std::string cur;
  bool open = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(cur);
      cur.clear();
      open = false;
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      cur += c;
      open = true;
    }
  }
  if (open) lines.push_back(cur);
  return lines;
}

std::vector<std::string> ReadAllLines(LineReader& r) {
  std::vector<std::string> lines;
  while (r.ReadNextLine()) lines.push_back(r.Line());
  return lines;
}

TEST(LineReader, WhereLinesEnd) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\r\n", {"a"}},  // an empty remainder is no line
      {"\r\n", {""}},
      {"a\nb\n", {"a", "b"}},  // a lone LF ends a line
      {"a\rb", {"a", "b"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},
      {"x\r\n\x1A", {"x"}},           // a 1A that ends the file is dropped
      {"a\x1A" "b\r\n", {"a\x1A" "b"}},  // one inside the text is a character
  };
  Scratch dir;
  for (const Case& c : cases) {
    LineReader r;
    ASSERT_EQ(r.Open(dir.Write("t.txt", c.text)), LineReader::OpenResult::Opened);
    EXPECT_EQ(r.LineCount(), static_cast<int64_t>(c.lines.size())) << testing::PrintToString(c.text);
    EXPECT_EQ(ReadAllLines(r), c.lines) << testing::PrintToString(c.text);
    EXPECT_EQ(r.status(), kLineEof);
  }
}

TEST(LineReader, AFileOfOneBlockGetsTwoEntriesOneByteLessOne) {
  Scratch dir;
  std::string text;
  while (text.size() < 8192 - 10) text += "123456789\r\n";
  text.resize(8190, 'x');
  LineReader r;
  ASSERT_EQ(r.Open(dir.Write("a.txt", text + "\r\n")), LineReader::OpenResult::Opened);
  EXPECT_EQ(r.Index().size(), 2u);
  EXPECT_EQ(r.Index()[0], (LineIndexEntry{1, 0}));
  ASSERT_EQ(r.Open(dir.Write("b.txt", text + "\r")), LineReader::OpenResult::Opened);
  EXPECT_EQ(r.Index().size(), 1u);
}

TEST(LineReader, AnyLineIsReachedInAnyOrderWhateverTheEndsAndBlocks) {
  // Random lines with every kind of end; a small buffer puts CR LF pairs
  // across block boundaries again and again.
  std::mt19937 rng(7);
  std::string text;
  const char* ends[] = {"\r\n", "\n", "\r", "\r\n\r\n"};
  while (text.size() < 200000) {
    int len = static_cast<int>(rng() % 120);
    if (rng() % 50 == 0) len = 3000;  // some lines longer than a block
    for (int i = 0; i < len; ++i) text += static_cast<char>('a' + rng() % 26);
    text += ends[rng() % 4];
  }
  text += "tail";
  std::vector<std::string> ref = ReferenceLines(text);
  Scratch dir;
  std::string path = dir.Write("r.txt", text);
  for (size_t buffer : {size_t(256), size_t(8192)}) {
    LineReader r;
    ASSERT_EQ(r.Open(path, buffer), LineReader::OpenResult::Opened);
    ASSERT_EQ(r.LineCount(), static_cast<int64_t>(ref.size()));
    // The index: increasing, each entry at the start of its line.
    for (size_t i = 1; i < r.Index().size(); ++i) {
      EXPECT_GT(r.Index()[i].line, r.Index()[i - 1].line);
      EXPECT_GT(r.Index()[i].offset, r.Index()[i - 1].offset);
    }
    EXPECT_GE(r.Index().size(), text.size() / buffer / 2);
    for (int k = 0; k < 3000; ++k) {
      int64_t n = 1 + static_cast<int64_t>(rng() % ref.size());
      r.GotoLine(n);
      ASSERT_EQ(r.status(), 0);
      ASSERT_EQ(r.CurrentLineNumber(), n);
      ASSERT_EQ(r.Line(), ref[static_cast<size_t>(n - 1)]) << "line " << n << " buffer " << buffer;
    }
    r.GotoLine(static_cast<int64_t>(ref.size()) + 1);
    EXPECT_EQ(r.status(), kLinePastEnd);
  }
}

TEST(LineReader, ACrLfAcrossABlockBoundaryIsNoEmptyLine) {
  std::string text(8191, 'a');
  text += "\r\nnext\r\n";  // CR is the block's last byte, LF the next block's first
  Scratch dir;
  LineReader r;
  ASSERT_EQ(r.Open(dir.Write("x.txt", text)), LineReader::OpenResult::Opened);
  EXPECT_EQ(r.LineCount(), 2);
  r.GotoLine(2);
  EXPECT_EQ(r.Line(), "next");
  ASSERT_EQ(r.Index().size(), 2u);
  EXPECT_EQ(r.Index()[1], (LineIndexEntry{2, 8193}));  // after the LF, not at it
}

TEST(LineReader, AMissingFileAndATooSmallBuffer) {
  Scratch dir;
  LineReader r;
  EXPECT_EQ(r.Open(dir.Path("none.txt")), LineReader::OpenResult::Failed);
  EXPECT_EQ(r.status(), 2);
  EXPECT_EQ(LineReaderStatusText(r.status()), "File not found.");
  EXPECT_EQ(r.Open(dir.Write("a", "a"), 255), LineReader::OpenResult::NoMemory);
  EXPECT_EQ(LineReaderStatusText(-1), "End Of File.");
  EXPECT_EQ(LineReaderStatusText(158), "IOerror 158");
}

TEST(LineReader, AFileThatShrinksGivesEmptyLinesNotACrash) {
  Scratch dir;
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\r\n";
  std::string path = dir.Write("s.txt", text);
  LineReader r;
  ASSERT_EQ(r.Open(path), LineReader::OpenResult::Opened);
  EXPECT_FALSE(r.Changed());
  dir.Write("s.txt", "short\r\n");
  EXPECT_TRUE(r.Changed());
  r.GotoLine(4000);
  EXPECT_NE(r.status(), 0);
  r.ClearStatus();
  r.GotoLine(1);
  EXPECT_EQ(r.Line(), "short");
}

TEST(LineScan, EndMasksAndSearchCandidates) {
  const std::string text = "ab\r\ncd\nef\rgh\r";
  EXPECT_EQ(CountLineEnds(reinterpret_cast<const uint8_t*>(text.data()), text.size(), -1), 4);
  // The trailing CR waits for its next byte.
  EXPECT_EQ(CountLineEnds(reinterpret_cast<const uint8_t*>(text.data()), text.size(), '\n'), 3);
  EXPECT_EQ(SearchAnchor("  to bee  or "), "bee");
  EXPECT_EQ(SearchAnchor("longest run"), "longest");
  EXPECT_EQ(SearchAnchor("   "), "");
  std::string hay(100, '.');
  hay.replace(70, 6, "NeEdLe");
  auto data = reinterpret_cast<const uint8_t*>(hay.data());
  EXPECT_EQ(FindCandidate(data, hay.size(), 0, "NEEDLE", true), 70u);
  EXPECT_EQ(FindCandidate(data, hay.size(), 0, "NEEDLE", false), hay.size());
  EXPECT_EQ(FindCandidate(data, hay.size(), 0, "NeEdLe", false), 70u);
  EXPECT_EQ(FindCandidate(data, hay.size(), 71, "NEEDLE", true), hay.size());
  hay[90] = '\x07';  // a bell may hide a match
  EXPECT_EQ(FindCandidate(reinterpret_cast<const uint8_t*>(hay.data()), hay.size(), 71, "NEEDLE", true), 90u);
}

}  // namespace
}  // namespace kelp
