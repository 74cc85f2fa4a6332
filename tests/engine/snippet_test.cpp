/*
 * Checks how keywords are derived from a text, how a header line splits into author, subject and
 * keys, and how a file's CRC is computed. The first two groups compare plain strings in memory.
 * The CRC group first pins the buffer function to a known check value, then uses it to judge the
 * file function.
 */
#include "engine/snippet.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/dos.h"

namespace kelp {
namespace {

// Words are runs of at least three letters, put in capitals and joined by commas. Anything else
// separates, so "32-bit" yields only BIT.
TEST(DeriveKeywords, Cases) {
  struct Case {
    const char* text;
    const char* keys;
  } cases[] = {
      {"Converts text, to unit-source files", "CONVERTS,TEXT,UNIT,SOURCE,FILES"},
      {"Fast 32-bit move for 386 CPUs", "FAST,BIT,MOVE,CPUS"},  // digits separate; FOR is a stop word
      {"the and their with you", ""},
      {"a bb 12 345 6789", ""},
      {"heir wit WITH then", ""},  // found inside the stop-word text
      {"under_score[brackets]back`tick", "UNDER,SCORE,BRACKETS,BACK,TICK"},
      {"Sort sort SORT", "SORT,SORT,SORT"},  // duplicates stay
      {"   leading   blanks  ", "LEADING,BLANKS"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.keys, DeriveKeywords(c.text)) << c.text;
}

TEST(DeriveKeywords, SeventyCharacterRuleAdmitsLaterShorterWords) {
  std::string ten;
  for (char c = 'a'; c < 'a' + 10; ++c) ten += std::string(10, c) + " ";
  std::string six = "AAAAAAAAAA,BBBBBBBBBB,CCCCCCCCCC,DDDDDDDDDD,EEEEEEEEEE,FFFFFFFFFF";
  EXPECT_EQ(65u, six.size());
  EXPECT_EQ(six, DeriveKeywords(ten));
  // After the six, a three-letter word makes 3 + 1 + 66 = 70 and is refused.
  EXPECT_EQ(six, DeriveKeywords(ten + "xyz"));
  // Five long words leave room for a later short one.
  std::string five = ten.substr(0, 55) + "kkkkkkkkkkkkkkkkkkkkkkkkk qqq";
  // The five words take 54 characters. The 25 k's would make 25 + 1 + 55 = 81 and are refused; QQQ
  // makes 3 + 1 + 55 = 59 and fits.
  EXPECT_EQ("AAAAAAAAAA,BBBBBBBBBB,CCCCCCCCCC,DDDDDDDDDD,EEEEEEEEEE,QQQ", DeriveKeywords(five));
}

TEST(HeaderLine, FieldsFromTheFirstLine) {
  SnippetFields f;
  ASSERT_TRUE(ParseHeaderLine("{KELP=JOHN DOE, Quick sort , SORT,ARRAY}", f));
  EXPECT_EQ("JOHN DOE", f.from);
  EXPECT_EQ("Quick sort", f.subject);
  EXPECT_EQ("SORT,ARRAY", f.keys);
  // The same f is used again, so the fields missing from this line must be emptied, not left from
  // the last one.
  ASSERT_TRUE(ParseHeaderLine("  KELP=ONLY AUTHOR  ", f));
  EXPECT_EQ("ONLY AUTHOR", f.from);
  EXPECT_EQ("", f.subject);
  EXPECT_EQ("", f.keys);
  ASSERT_TRUE(ParseHeaderLine("{KELP=A,B}", f));
  EXPECT_EQ("B", f.subject);
  EXPECT_EQ("", f.keys);
  EXPECT_FALSE(ParseHeaderLine("program Demo;", f));
}

TEST(SnippetCrc, WholeFileInBlocks) {
  const uint8_t check[] = "123456789";
  // The register after the last byte, without the final inversion.
  EXPECT_EQ(~0xCBF43926u, SnippetCrc32(check, 9));
  TempDir dir;
  ASSERT_EQ(0, dir.Make(TempRoot(), "snippet-test-"));
  // One size is a whole 4096 bytes and the other runs one byte over, so a lost or repeated tail
  // would show.
  for (size_t size : {size_t(4096), size_t(4097)}) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + 3);
    std::string path = JoinPath(dir.Path(), "F" + std::to_string(size));
    std::ofstream(path, std::ios::binary) << data;
    uint32_t crc = 0;
    ASSERT_EQ(0, FileSnippetCrc32(path, crc));
    EXPECT_EQ(SnippetCrc32(reinterpret_cast<const uint8_t*>(data.data()), size), crc) << size;
  }
  uint32_t crc = 0;
  EXPECT_EQ(kDosFileNotFound, FileSnippetCrc32(JoinPath(dir.Path(), "MISSING"), crc));
}

}  // namespace
}  // namespace kelp
