/*
 * Checks the step that readies a text file for a packet: PrepareSnippetFile takes the fields from
 * a {KELP=from,subject,keys} first line or from a dialog callback, rewrites the text with CR LF
 * line ends and gives the checksum of what the file then holds. The fixture gives each test its
 * own temporary directory, and OtherFiles tells whether work files stayed behind. Failures come
 * from a fault hook or from callbacks that cancel, and afterwards the file must hold its old
 * bytes. ReplaceFileContent, which puts new content into an existing file, is tested on its own.
 */
#include "archiver/header.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "common/dos.h"
#include "kelp_program.h"

namespace kelp {
namespace {

using test::ReadAll;
using test::WriteAll;

class HeaderStep : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(dir_.Make(TempRoot(), "kelp-header-"), 0); }
  // The hook outlives the test that sets it; clearing it here keeps a test that stops at a failed
  // ASSERT from passing its faults on to the next one.
  void TearDown() override { SetFaultHook(nullptr); }
  std::string Path(const std::string& name) { return JoinPath(dir_.Path(), name); }
  // Files left in the directory besides the one given.
  int OtherFiles(const std::string& name) {
    SearchRec rec;
    int n = 0;
    // A status other than 0 ends the search; "." and ".." are no leftovers and are not counted.
    for (uint16_t st = FindFirst(JoinPath(dir_.Path(), "*"), kAttrAnyFile, rec); st == 0; st = FindNext(rec))
      if (rec.name != name && rec.name != "." && rec.name != "..") ++n;
    return n;
  }
  TempDir dir_;
};

TEST_F(HeaderStep, HeaderLineGivesTheFieldsAndIsRemoved) {
  std::string f = Path("0001.PAS");
  WriteAll(f, "{KELP=Jane Roe, Fast move, MOVE,ASM}\nbegin\r\nend.");
  HeaderFields h;
  int dialogs = 0;
  HeaderPrompts p;
  // Counts the call and accepts the fields unchanged; the count must stay 0, as the header line
  // already gives the fields.
  p.dialog = [&](std::string_view, SnippetFields&) { return ++dialogs, true; };
  // Starts as an error value, so that the 0 expected below proves the call set it.
  uint16_t st = 1;
  ASSERT_EQ(PrepareSnippetFile(f, h, p, st), HeaderOutcome::Ready);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(dialogs, 0);
  EXPECT_EQ(h.fields.from, "Jane Roe");
  EXPECT_EQ(h.fields.subject, "Fast move");
  // Only the first two commas part the fields: the third stays inside the keys. The blanks after
  // the commas are gone from the subject and the keys, and the case is kept.
  EXPECT_EQ(h.fields.keys, "MOVE,ASM");
  EXPECT_EQ(h.default_from, "Jane Roe");
  const std::string text = "begin\r\nend.\r\n";
  EXPECT_EQ(ReadAll(f), text);
  // The checksum is that of the rewritten text, with the header line gone and the CR LF added
  // after "end.", not that of the file as it came.
  EXPECT_EQ(h.crc32, SnippetCrc32(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  EXPECT_EQ(OtherFiles("0001.PAS"), 0);  // no work file left behind

  EntryHeader e;
  // The packet's path is cut to its file name before it goes into the entry.
  FillHeaderFields(e, h, "some/dir/TEXTFILE.KLP");
  EXPECT_EQ(e.author.Str(), "Jane Roe");
  EXPECT_EQ(e.packet_name.Str(), "TEXTFILE.KLP");
  EXPECT_EQ(e.snippet_crc32, h.crc32);
  EXPECT_EQ(e.attribute, 0);
}

TEST_F(HeaderStep, DialogGetsTheDefaultAuthorAndTheFileNameAsSubject) {
  // One HeaderFields serves both files, since it carries the author from one to the next: the
  // first dialog is offered an empty author, the second the "FIRST AUTHOR" typed in the first.
  HeaderFields h;
  std::vector<std::string> offered;
  HeaderPrompts p;
  p.dialog = [&](std::string_view name, SnippetFields& f) {
    offered.push_back(f.from + "|" + f.subject + "|" + std::string(name));
    if (f.from.empty()) f.from = "FIRST AUTHOR";
    f.keys = "Converts text, to unit-source files";
    return true;
  };
  uint16_t st = 0;
  for (const char* name : {"ONE.PAS", "TWO.PAS"}) {
    WriteAll(Path(name), "line\n");
    ASSERT_EQ(PrepareSnippetFile(Path(name), h, p, st), HeaderOutcome::Ready);
  }
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(offered[0], "|ONE.PAS|ONE.PAS");
  EXPECT_EQ(offered[1], "FIRST AUTHOR|TWO.PAS|TWO.PAS");
  // The typed keys are made a list: upper case, parted at blanks, commas and the hyphen, with "to"
  // left out.
  EXPECT_EQ(h.fields.keys, "CONVERTS,TEXT,UNIT,SOURCE,FILES");
  EXPECT_EQ(ReadAll(Path("TWO.PAS")), "line\r\n");
}

TEST_F(HeaderStep, NoByteButTheHeaderLineIsDropped) {
  const std::string hdr = "{KELP=A,B,C}";
  const std::string line300(300, 'l');
  const std::string long_first = std::string(200000, 'w');
  // Each case is the file before and after. In "a\nb\r\nc\rd\r" the LF becomes CR LF, the CR LF
  // stays, the CR between c and d is an ordinary character, and the CR at the very end counts as a
  // line end and becomes CR LF. A last line without an end gets one, but an empty text gets none.
  struct {
    const char* why;
    std::string in, out;
  } cases[] = {
      {"a 300-character line is kept whole", hdr + "\n" + line300 + "\n", line300 + "\r\n"},
      {"a 1A inside the text is a character", hdr + "\nab\x1a" "cd\n" + std::string(900, 'z'),
       "ab\x1a" "cd\r\n" + std::string(900, 'z') + "\r\n"},
      {"a 1A as the last byte ends the text", hdr + "\nend\r\n\x1a", "end\r\n"},
      {"a 1A ending the last line", "plain\x1a", "plain\r\n"},
      {"LF, CR LF, a lone CR and a last CR", "a\nb\r\nc\rd\r", "a\r\nb\r\nc\rd\r\n"},
      {"the header line alone leaves nothing", hdr + "\r\n", ""},
      {"an empty file stays empty", "", ""},
      {"a header line of 200,000 characters goes whole", hdr + long_first + "\nbody\n", "body\r\n"},
      {"a first line of 200,000 characters without header stays", long_first + "\nx", long_first + "\r\nx\r\n"},
      {"KELP= behind character 255 is no header line", std::string(260, ' ') + "KELP=a,b\n",
       std::string(260, ' ') + "KELP=a,b\r\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.why);
    WriteAll(Path("T.PAS"), c.in);
    HeaderFields h;
    HeaderPrompts p;
    // Accepts at once: the cases without a header line get this far only through the dialog.
    p.dialog = [](std::string_view, SnippetFields&) { return true; };
    uint16_t st = 1;
    ASSERT_EQ(PrepareSnippetFile(Path("T.PAS"), h, p, st), HeaderOutcome::Ready);
    EXPECT_EQ(st, 0);
    std::string now = ReadAll(Path("T.PAS"));
    EXPECT_EQ(now.size(), c.out.size());
    // Compared as a bool, so that a failure does not print texts of 200,000 characters; the sizes
    // above give the first hint.
    EXPECT_TRUE(now == c.out);
    EXPECT_EQ(h.crc32, SnippetCrc32(reinterpret_cast<const uint8_t*>(now.data()), now.size()));
    EXPECT_EQ(OtherFiles("T.PAS"), 0);
  }
}

TEST_F(HeaderStep, ACancelEndsALongCopy) {
  WriteAll(Path("L.PAS"), "{KELP=a,b,c}\n" + std::string(1 << 20, 'x'));
  HeaderFields h;
  HeaderPrompts p;
  int asked = 0;
  // Says no three times and yes from the fourth call on, so the cancel falls into work already
  // begun on the megabyte of text.
  p.cancelled = [&] { return ++asked > 3; };
  uint16_t st = 0;
  EXPECT_EQ(PrepareSnippetFile(Path("L.PAS"), h, p, st), HeaderOutcome::Skip);
  EXPECT_EQ(st, kStatusCancelled);
  // The header line is 13 bytes with its LF; the full size shows that the line is still there and
  // the text was not cut.
  EXPECT_EQ(ReadAll(Path("L.PAS")).size(), 13u + (1u << 20));
  EXPECT_EQ(OtherFiles("L.PAS"), 0);
}

TEST_F(HeaderStep, ContentReplacedInPlaceKeepsTheFile) {
  const std::string target = Path("USER.PAS"), link = Path("LINK.PAS"), prepared = Path("NEW.PAS");
  WriteAll(target, "{KELP=a,b,c}\nold text\n");
  // A second name for the same file: new content read through it proves that the file itself was
  // written, where a rename over the target would leave the old text under this name.
  ASSERT_EQ(LinkFile(target, link), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0750), 0);
  WriteAll(prepared, "new\r\n");
  ASSERT_EQ(SetFileDosTime(prepared, UnixToDosDateTime(1600000000)), 0);
  ASSERT_EQ(MakeDir(Path("scratch")), 0);
  ASSERT_EQ(ReplaceFileContent(prepared, target, Path("scratch")), 0);
  EXPECT_EQ(ReadAll(link), "new\r\n");
  struct stat sb;
  ASSERT_EQ(::stat(target.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 07777, 0750u);
  EXPECT_EQ(sb.st_nlink, 2u);
  uint32_t stamp = 0;
  ASSERT_EQ(GetFileDosTime(target, stamp), 0);
  // The time comes from the prepared file, while the mode and the link count are the target's own.
  EXPECT_EQ(stamp, UnixToDosDateTime(1600000000));

  // A write that fails half way puts the old content back.
  const std::string old = ReadAll(target);
  WriteAll(prepared, std::string(200000, 'n'));
  int writes = 0;
  SetFaultHook([&](DosOp op, const std::string& path) -> uint16_t {
    // Counts only writes to the target, as the path is tested before ++writes. The first write
    // succeeds, so old content is already overwritten when the second fails; later writes pass
    // again, which lets the old content be put back.
    return op == DosOp::Write && path == ResolvePath(target) && ++writes == 2 ? kDosDiskFull : 0;
  });
  EXPECT_EQ(ReplaceFileContent(prepared, target, Path("scratch")), kDosDiskFull);
  SetFaultHook(nullptr);
  EXPECT_EQ(ReadAll(link), old);
}

TEST_F(HeaderStep, EscLeavesTheFileAsItWas) {
  const std::string body = "no header\nsecond\n";
  for (bool quit : {false, true}) {
    SCOPED_TRACE(quit);
    WriteAll(Path("A.PAS"), body);
    HeaderFields h;
    HeaderPrompts p;
    // A refused dialog leads to confirm_quit, whose answer chooses between skipping this file and
    // quitting.
    p.dialog = [](std::string_view, SnippetFields&) { return false; };
    p.confirm_quit = [&] { return quit; };
    uint16_t st = 0;
    EXPECT_EQ(PrepareSnippetFile(Path("A.PAS"), h, p, st),
              quit ? HeaderOutcome::Quit : HeaderOutcome::Skip);
    // The user's refusal is no error: the status stays 0, unlike the cancel during a copy, which
    // gives kStatusCancelled.
    EXPECT_EQ(st, 0);
    EXPECT_EQ(ReadAll(Path("A.PAS")), body);
    EXPECT_EQ(OtherFiles("A.PAS"), 0);
  }
}

TEST_F(HeaderStep, FailedWriteNeverShortensTheFile) {
  const std::string body = "{KELP=A,B,C}\n" + std::string(9000, 'x') + "\n";
  WriteAll(Path("B.PAS"), body);
  SetFaultHook([](DosOp op, const std::string& path) -> uint16_t {
    // Fails only writes to paths holding ".___", the work file's; a write to the user's file would
    // pass and show up as changed content.
    return op == DosOp::Write && path.find(".___") != std::string::npos ? kDosDiskFull : 0;
  });
  HeaderFields h;
  uint16_t st = 0;
  EXPECT_EQ(PrepareSnippetFile(Path("B.PAS"), h, HeaderPrompts{}, st), HeaderOutcome::Skip);
  EXPECT_EQ(st, kDosDiskFull);
  EXPECT_EQ(ReadAll(Path("B.PAS")), body);
  EXPECT_EQ(OtherFiles("B.PAS"), 0);
  // The same with a scratch directory given: nothing is left in it.
  ASSERT_EQ(MakeDir(Path("scratch")), 0);
  EXPECT_EQ(PrepareSnippetFile(Path("B.PAS"), h, HeaderPrompts{}, st, Path("scratch")), HeaderOutcome::Skip);
  EXPECT_EQ(st, kDosDiskFull);
  SetFaultHook(nullptr);
  EXPECT_EQ(ReadAll(Path("B.PAS")), body);
  EXPECT_TRUE(DirectoryExists(Path("scratch")));
  // Removing the directory fails if a file was left in it, so this is the check that the work file
  // is gone there too.
  ASSERT_EQ(RemoveDir(Path("scratch")), 0);  // empty
  EXPECT_EQ(OtherFiles("B.PAS"), 0);
}

TEST_F(HeaderStep, CrcCoversTheWholeFileAcrossBlocks) {
  // For 4096 the loop adds 409 lines of 10 bytes, 4090 in all, and 6 letters fill the rest; for
  // 4097 it is 7. The missing last line end then adds 2 bytes, so the files end with 4098 and
  // 4099.
  for (size_t size : {4096u, 4097u}) {
    SCOPED_TRACE(size);
    // Short CR LF lines (lines are cut to 255 characters), no header line.
    std::string body;
    while (body.size() + 10 <= size) body += "abcdefgh\r\n";
    body += std::string(size - body.size(), 'z');
    WriteAll(Path("C.PAS"), body);
    HeaderFields h;
    HeaderPrompts p;
    p.dialog = [](std::string_view, SnippetFields&) { return true; };
    uint16_t st = 0;
    ASSERT_EQ(PrepareSnippetFile(Path("C.PAS"), h, p, st), HeaderOutcome::Ready);
    std::string now = ReadAll(Path("C.PAS"));
    EXPECT_EQ(now, body + "\r\n");
    EXPECT_EQ(h.crc32, SnippetCrc32(reinterpret_cast<const uint8_t*>(now.data()), now.size()));
  }
}

TEST_F(HeaderStep, MissingFileIsItsDosError) {
  HeaderFields h;
  uint16_t st = 0;
  // Empty prompts do here: the missing file is reported through the status, with no dialog needed.
  EXPECT_EQ(PrepareSnippetFile(Path("NONE.PAS"), h, HeaderPrompts{}, st), HeaderOutcome::Skip);
  EXPECT_EQ(st, kDosFileNotFound);
}

}  // namespace
}  // namespace kelp
