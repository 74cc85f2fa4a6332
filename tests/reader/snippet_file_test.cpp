/*
 * Follows a source file from disk into a packet: loading it under a size limit, taking defaults
 * from its header line, building the header and history lines, filing it as a numbered entry and
 * replacing the file's content. The files are real ones with relative names, and filed entries are
 * read back through MessageIndex to confirm what was stored. The clock and fault hooks stay in
 * force until cleared, so the tests that set them also reset them.
 */
#include "reader/core/snippet_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "common/dates.h"
#include "reader/core/message_index.h"
#include "reader_fixture.h"

namespace kelp {
namespace {

class SnippetFile : public test::ReaderTest {};

TEST_F(SnippetFile, LoadOutcomes) {
  std::string text;
  test::WriteText("a.pas", "program a;\r\nend.\r\n\x1A");
  EXPECT_EQ(LoadSourceFile("a.pas", 64000, text), LoadResult::Loaded);
  EXPECT_EQ(text, "program a;\r\nend.\r\n");  // the final 1A ends the text
  test::WriteText("b.pas", std::string("x\x1Ay", 3));
  EXPECT_EQ(LoadSourceFile("b.pas", 64000, text), LoadResult::Loaded);
  EXPECT_EQ(text.size(), 3u);  // a 1A inside is a character
  EXPECT_EQ(LoadSourceFile("new.pas", 64000, text), LoadResult::Missing);
  EXPECT_EQ(LoadSourceFile("nodir/x.pas", 64000, text), LoadResult::InvalidPath);
  EXPECT_EQ(LoadMessage(LoadResult::InvalidPath, "nodir/x.pas"), "nodir/x.pas is an invalid pathname");
  // The limit is not the largest size that loads: with 64000, a file of 63998 bytes is refused and
  // one of 63997 is accepted.
  test::WriteText("big.pas", std::string(64000 - 2, 'x'));
  EXPECT_EQ(LoadSourceFile("big.pas", 64000, text), LoadResult::TooLarge);
  test::WriteText("fits.pas", std::string(64000 - 3, 'x'));
  EXPECT_EQ(LoadSourceFile("fits.pas", 64000, text), LoadResult::Loaded);
  // Root may open a file whatever its mode, so the refusal can be tested only as another user.
  if (::geteuid() != 0) {
    test::WriteText("locked.pas", "secret");
    ::chmod("locked.pas", 0);
    EXPECT_EQ(LoadSourceFile("locked.pas", 64000, text), LoadResult::OpenError);  // never an empty text
  }
}

TEST_F(SnippetFile, HeaderLineFoundInTheFirstTenLinesAndRead) {
  std::string text = "line 1\r\nline 2\r\n{KELP=misc.klp,j. doe,,}\r\nbody\r\n";
  HeaderLineSpan span = FindHeaderLine(text);
  ASSERT_TRUE(span.found);
  // The span includes the line end, so cutting start and length out of the text removes the line
  // completely.
  EXPECT_EQ(text.substr(span.start, span.length), "{KELP=misc.klp,j. doe,,}\r\n");
  HeaderDefaults d;
  // Empty fields are filled from the file name: QSORT.PAS becomes the subject, and its two parts
  // become the keys. The author is put in capitals.
  ApplyHeaderLine(span.line, dir_, "QSORT.PAS", d);
  EXPECT_EQ(d.from, "J. DOE");
  EXPECT_EQ(d.subject, "QSORT.PAS");
  EXPECT_EQ(d.keys, "QSORT,PAS");
  EXPECT_EQ(NamePart(d.packet), "misc.klp");
  std::string late;
  for (int i = 1; i <= 10; ++i) late += "line\n";
  EXPECT_FALSE(FindHeaderLine(late + "{KELP=X.KLP,A,B,C}\n").found);  // line 11
  EXPECT_FALSE(FindHeaderLine("{kelp=x}\n").found);                  // case matters
  // The same defaults are used again, so a blank author must replace the earlier J. DOE with the
  // standard name. The subject keeps its case, while the keys are capitalised and lose their
  // blanks.
  ApplyHeaderLine("{KELP=C:\\KELP\\SORT.KLP, , Sorting , sort, heap, quick}", dir_, "S.PAS", d);
  EXPECT_EQ(NamePart(d.packet), "SORT.KLP");
  EXPECT_EQ(d.from, "KELP SUPPORT TEAM");
  EXPECT_EQ(d.subject, "Sorting");
  EXPECT_EQ(d.keys, "SORT,HEAP,QUICK");  // every field after the third comma
}

TEST_F(SnippetFile, HeaderAndHistoryLines) {
  // A fixed clock makes the date in the history line predictable.
  SetClock([] { return DateTimeRec{1996, 8, 5, 10, 0, 0}; });
  EXPECT_EQ(SnippetHeaderLineText("MISC.KLP", " J. DOE ", "Quick sort ", "SORT,QUICK"),
            "{KELP=MISC.KLP,J. DOE,Quick sort,SORT,QUICK}\r\n\r\n");
  EXPECT_EQ(HistoryLineText(" Updated ", "MISC.KLP"), "{ Updated MISC.KLP on August 5, 1996 }\r\n\r\n");
  SetClock({});
}

TEST_F(SnippetFile, FilingNamesTheEntryByItsNumberAndKeepsTheBytes) {
  // The explicit length keeps the closing 1A in the content; filing must store it, although
  // loading a source file strips it.
  SnippetToFile s{"NEW.KLP", "MY SNIPPETS", std::string("abc\x1A", 4), "J. DOE", "Letters", "ABC"};
  FiledSnippet f = FileSnippet(s);
  EXPECT_EQ(f.status, 0);
  EXPECT_TRUE(f.created);
  EXPECT_EQ(f.number, 1u);
  EXPECT_EQ(f.crc32, 0xA5C06ED5u);
  // The packet now exists, so the same snippet is appended again under the next number instead of
  // replacing the first.
  for (int i = 2; i <= 3; ++i) EXPECT_EQ(FileSnippet(s).number, static_cast<uint32_t>(i));
  MessageIndex ix;
  ASSERT_EQ(ix.Open("NEW.KLP", kSortNumber), 0);
  EXPECT_EQ(ix.Count(), 3);
  EXPECT_EQ(ix.Header(1).StoredName(), "0001.PAS");
  EXPECT_EQ(ix.Header(3).StoredName(), "0003.PAS");
  EXPECT_EQ(ix.Header(1).snippet_crc32, 0xA5C06ED5u);
  EXPECT_EQ(ix.Header(1).packet_name.Str(), "NEW.KLP");
  EXPECT_EQ(ix.Header(1).author.Str(), "J. DOE");
  EXPECT_EQ(ix.trailer().title.Str(), "MY SNIPPETS");
  EXPECT_EQ(ix.trailer().count, 3);
  EXPECT_EQ(ix.LoadWholeText(1).bytes, std::string("abc\x1A", 4));
  ix.Close();
  EXPECT_EQ(PacketTitleOf("NEW.KLP"), "MY SNIPPETS");
  // LONGERNAME is too long for the packet name field of an entry header, which holds the name
  // without its directory.
  EXPECT_FALSE(FitsPacketNameField("/x/LONGERNAME.KLP"));
  EXPECT_TRUE(FitsPacketNameField("/x/MISC.KLP"));
  EXPECT_FALSE(UsablePacketName("A B.KLP"));
  EXPECT_FALSE(UsablePacketName("*.KLP"));
  EXPECT_FALSE(UsablePacketName("nodir/A.KLP"));
  EXPECT_TRUE(UsablePacketName("A.KLP"));
}

TEST_F(SnippetFile, ReplacingAFileKeepsItsModeAndFailsWithoutHarm) {
  test::WriteText("src.pas", "old text");
  ::chmod("src.pas", 0640);
  ASSERT_EQ(ReplaceFileContent("src.pas", "new text, longer"), 0);
  EXPECT_EQ(test::ReadText("src.pas"), "new text, longer");
  struct stat st;
  ::stat("src.pas", &st);
  // The mask drops the file type bits, leaving the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // With writing refused, the call must fail and the content from the first replacement must
  // survive.
  SetFaultHook([](DosOp op, const std::string&) -> uint16_t { return op == DosOp::Write ? kDosDiskFull : 0; });
  EXPECT_NE(ReplaceFileContent("src.pas", "x"), 0);
  SetFaultHook({});
  EXPECT_EQ(test::ReadText("src.pas"), "new text, longer");
}

}  // namespace
}  // namespace kelp
