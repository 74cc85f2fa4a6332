/*
 * Tests the table of open files, which finds files by name and holds at most kMaxOpenFiles of
 * them, and the text and untyped file objects it hands out. The fixture records each error report
 * and throws from the exit hook, so a failed open or close reaches the test as an exception with
 * its report in reports. The error state, the table and the fault hook are shared by the whole
 * process and are reset around each test. The last tests use TextFile directly, for line ends,
 * long lines and write errors that show late.
 */
#include "common/files.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/dos.h"
#include "common/errors.h"

namespace kelp {
namespace {

// Thrown by the exit hook to unwind out of the failing call; it carries nothing because the
// details are in reports.
struct ProgramEnded {};

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetErrorState();
    // The presenter keeps a pointer to this fixture, so it must not be called after the fixture is
    // gone.
    SetErrorPresenter([this](const ErrorReport& r) { reports.push_back(r); });
    SetErrorExitHook([](int) { throw ProgramEnded{}; });
    ASSERT_EQ(dir.Make(TempRoot(), "files_test"), 0);
    InitFileManager();
  }
  void TearDown() override {
    // The fault hook goes first: after a test that stopped early it could still fail the closes
    // below or refer to locals that no longer exist.
    SetFaultHook(nullptr);
    CloseAllFiles();
    ResetErrorState();
  }
  std::string Path(const std::string& name) { return JoinPath(dir.Path(), name); }
  // Writes through DosFile, which takes no slot in the table. A failing ASSERT leaves only this
  // helper, and the calling test goes on.
  void Put(const std::string& name, const std::string& bytes) {
    DosFile f;
    ASSERT_EQ(f.Create(Path(name)), 0);
    ASSERT_EQ(f.Write(bytes.data(), bytes.size()), 0);
  }

  TempDir dir;
  std::vector<ErrorReport> reports;
};

TEST_F(FilesTest, MissingTextFileEndsInTheErrorWindow) {
  SetActionText("Print Screen And Notify QORVEX");
  TextFileRef t;
  std::string name = Path("NOFILE.TXT");
  EXPECT_THROW(OpenTextfile(name, t), ProgramEnded);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].title, " Disk Error ");
  // The source is cut to 79 characters. "OpenTextfile - " takes 15 of them, which leaves 64 for
  // the path.
  EXPECT_EQ(reports[0].source, ("OpenTextfile - " + name).substr(0, 79));
  EXPECT_EQ(reports[0].code, 2);
  EXPECT_EQ(reports[0].description, "File not found ");
  EXPECT_EQ(reports[0].action, "Print Screen And Notify QORVEX");
  // A failed open leaves no trace: no slot is taken and the caller's reference stays null.
  EXPECT_TRUE(OpenFileNames().empty());
  EXPECT_EQ(t, nullptr);
}

TEST_F(FilesTest, FailedOpensReportTheirOperation) {
  UntypedFileRef f;
  EXPECT_THROW(OpenUntypefile(Path("NONE.DAT"), f, 1), ProgramEnded);
  EXPECT_EQ(reports.at(0).source, "OpenUntypefile - " + Path("NONE.DAT"));
  // No action text is set in this test, so the default appears; a text set by an earlier test must
  // not survive ResetErrorState.
  EXPECT_EQ(reports.at(0).action, "Print Screen And Call Supervisor");

  // Creating a file that is merely missing would succeed, so a missing directory is used to force
  // the failure. It gives code 3, not 2.
  EXPECT_THROW(RewriteUntypedfile(Path("NODIR/X.DAT"), f, 1), ProgramEnded);
  EXPECT_EQ(reports.at(1).source, "RewriteUntypedfile - " + Path("NODIR/X.DAT"));
  EXPECT_EQ(reports.at(1).code, 3);
  EXPECT_EQ(reports.at(1).description, "Path not found ");
}

TEST_F(FilesTest, FiftyFirstFileClosesTheOldestStamp) {
  // With 50 slots this makes files F0 to F50 and 51 references. refs[1] is still used after its
  // file has lost its slot.
  std::vector<TextFileRef> refs(kMaxOpenFiles + 1);
  for (int i = 0; i <= kMaxOpenFiles; ++i) Put("F" + std::to_string(i), "line\n");
  for (int i = 0; i < kMaxOpenFiles; ++i) OpenTextfile(Path("F" + std::to_string(i)), refs[i]);
  ASSERT_EQ(OpenFileNames().size(), 50u);

  // Reopening an open name counts nothing and refreshes its stamp: F0 is no
  // longer the oldest, F1 is.
  TextFileRef again;
  OpenTextfile(Path("F0"), again);
  EXPECT_EQ(again, refs[0]);
  EXPECT_EQ(OpenFileNames().size(), 50u);

  // All 50 slots are in use, so this open closes the file with the oldest stamp, now F1.
  OpenTextfile(Path("F50"), refs[50]);
  std::vector<std::string> names = OpenFileNames();
  EXPECT_EQ(names.size(), 50u);
  EXPECT_EQ(names.front(), Path("F50"));
  EXPECT_EQ(std::count(names.begin(), names.end(), Path("F1")), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), Path("F0")), 1);
  EXPECT_FALSE(refs[1]->IsOpen());
  EXPECT_TRUE(refs[0]->IsOpen());
  // The evicted file answers "file not open" instead of reading another file.
  std::string line;
  EXPECT_EQ(refs[1]->ReadLine(line), kDosFileNotOpen);
  // Eviction is silent, and ReadLine returns its error code without going through the error
  // window.
  EXPECT_TRUE(reports.empty());
}

TEST_F(FilesTest, NamesAreComparedAsWritten) {
  Put("A.TXT", "upper\n");
  TextFileRef upper, lower;
  OpenTextfile(Path("A.TXT"), upper);
  OpenTextfile(Path("a.txt"), lower);  // found whatever its case, but a slot of its own
  EXPECT_EQ(OpenFileNames().size(), 2u);
  EXPECT_NE(upper, lower);

  // Long names are compared whole, not cut to 80 characters.
  std::string stem(90, 'n');
  // The names are 91 characters long and differ in the last one. Cut to 80 they would be equal,
  // and the second open would reuse the first file and read "one".
  Put(stem + "1", "one\n");
  Put(stem + "2", "two\n");
  TextFileRef one, two;
  OpenTextfile(Path(stem + "1"), one);
  OpenTextfile(Path(stem + "2"), two);
  std::string line;
  EXPECT_EQ(two->ReadLine(line), 0);
  EXPECT_EQ(line, "two");
  EXPECT_EQ(OpenFileNames().size(), 4u);
}

TEST_F(FilesTest, ReusedTextFileContinuesWhereItStands) {
  Put("T.TXT", "first\r\nsecond\n");
  TextFileRef t, u;
  std::string line;
  OpenTextfile(Path("T.TXT"), t);
  ASSERT_EQ(t->ReadLine(line), 0);
  EXPECT_EQ(line, "first");
  OpenTextfile(Path("T.TXT"), u);
  ASSERT_EQ(u->ReadLine(line), 0);
  EXPECT_EQ(line, "second");
  // Both references share one open file, so the line read through u moves t to the end as well.
  EXPECT_TRUE(t->Eof());
}

TEST_F(FilesTest, UntypedFilesReuseAndRewrite) {
  Put("R.DAT", std::string(40, 'x'));
  UntypedFileRef f, g;
  OpenUntypefile(Path("R.DAT"), f, 10);
  char rec[10];
  ASSERT_EQ(f->BlockRead(rec, 1), 0);
  OpenUntypefile(Path("R.DAT"), g, 1);  // reused: position and record size stay
  EXPECT_EQ(g, f);
  int64_t pos = 0, size = 0;
  EXPECT_EQ(g->FilePos(pos), 0);
  // The position counts records, not bytes: the 10 bytes read are one record of size 10. Had the
  // second open changed the record size to 1, this would be 10.
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(g->RecordSize(), 10u);

  // Rewriting an open name closes that slot first and truncates the file.
  UntypedFileRef h;
  RewriteUntypedfile(Path("R.DAT"), h, 4);
  EXPECT_FALSE(f->IsOpen());
  EXPECT_NE(h, f);
  EXPECT_EQ(OpenFileNames(), std::vector<std::string>{Path("R.DAT")});
  EXPECT_EQ(h->FileSize(size), 0);
  EXPECT_EQ(size, 0);
  // Two records of 4 bytes give the 8 bytes found after the close.
  ASSERT_EQ(h->BlockWrite("abcdefgh", 2), 0);
  Closefile(Path("R.DAT"));
  EXPECT_EQ(FileSize(Path("R.DAT"), size), 0);
  EXPECT_EQ(size, 8);
  EXPECT_TRUE(OpenFileNames().empty());
}

TEST_F(FilesTest, OtherKindUnderTheSameNameIsOpenedAnew) {
  Put("K.TXT", "text\n");
  UntypedFileRef f;
  TextFileRef t;
  OpenUntypefile(Path("K.TXT"), f, 1);
  OpenTextfile(Path("K.TXT"), t);
  ASSERT_NE(t, nullptr);
  // An untyped file cannot serve as a text file, so its slot is closed before the name is opened
  // again, and the count stays at one.
  EXPECT_FALSE(f->IsOpen());
  std::string line;
  EXPECT_EQ(t->ReadLine(line), 0);
  EXPECT_EQ(line, "text");
  EXPECT_EQ(OpenFileNames().size(), 1u);
}

TEST_F(FilesTest, FailedCloseIsReported) {
  Put("C.TXT", "x\n");
  TextFileRef t;
  OpenTextfile(Path("C.TXT"), t);
  // A nonzero answer makes the operation fail with that code; 0 lets it proceed.
  SetFaultHook([](DosOp op, const std::string&) -> uint16_t { return op == DosOp::Close ? 6 : 0; });
  EXPECT_THROW(Closefile(Path("C.TXT")), ProgramEnded);
  SetFaultHook(nullptr);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].source, "Closefile - " + Path("C.TXT"));
  EXPECT_EQ(reports[0].code, 6);
  // The slot is freed even though the close failed, so the second Closefile finds no such name and
  // reports nothing.
  EXPECT_TRUE(OpenFileNames().empty());
  // A name that is not open is ignored.
  Closefile(Path("C.TXT"));
  EXPECT_EQ(reports.size(), 1u);
}

TEST_F(FilesTest, CloseAllFilesMostRecentFirst) {
  for (const char* n : {"X1", "X2", "X3"}) Put(n, "");
  TextFileRef a, b, c;
  OpenTextfile(Path("X1"), a);
  OpenTextfile(Path("X2"), b);
  OpenTextfile(Path("X3"), c);
  std::vector<std::string> closed;
  SetFaultHook([&](DosOp op, const std::string& p) -> uint16_t {
    if (op == DosOp::Close) closed.push_back(NamePart(p));
    return 0;
  });
  CloseAllFiles();
  // The hook writes to the local vector closed, so it must be removed before the test returns.
  SetFaultHook(nullptr);
  EXPECT_EQ(closed, (std::vector<std::string>{"X3", "X2", "X1"}));
  EXPECT_TRUE(OpenFileNames().empty());
}

TEST_F(FilesTest, TextFileLines) {
  // Mixes both line ends, an empty line and the byte 0x1A, which ends the text: "tail" is returned
  // without a line end, and "junk" is not returned.
  Put("L.TXT", std::string("crlf\r\nlf\n\nlast") + "\r\n" + "tail" + "\x1A" + "junk\n");
  TextFile t;
  ASSERT_EQ(t.OpenRead(Path("L.TXT")), 0);
  std::vector<std::string> lines;
  std::string line;
  while (!t.Eof()) {
    ASSERT_EQ(t.ReadLine(line), 0);
    lines.push_back(line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"crlf", "lf", "", "last", "tail"}));
  // Reading past the end is no error but gives an empty line, so a reading loop has to ask Eof.
  EXPECT_EQ(t.ReadLine(line), 0);
  EXPECT_EQ(line, "");

  // Lines longer than the buffer come whole.
  std::string big(10000, 'b');
  Put("B.TXT", big + "\n" + "end");
  ASSERT_EQ(t.OpenRead(Path("B.TXT")), 0);
  ASSERT_EQ(t.ReadLine(line), 0);
  EXPECT_EQ(line, big);
  ASSERT_EQ(t.ReadLine(line), 0);
  EXPECT_EQ(line, "end");
  EXPECT_TRUE(t.Eof());
}

TEST_F(FilesTest, TextFileWrites) {
  TextFile t;
  ASSERT_EQ(t.Create(Path("W.TXT")), 0);
  ASSERT_EQ(t.WriteLine("one"), 0);
  ASSERT_EQ(t.Write(std::string(5000, 'z')), 0);
  ASSERT_EQ(t.Close(), 0);
  ASSERT_EQ(t.Append(Path("W.TXT")), 0);
  ASSERT_EQ(t.WriteLine("!"), 0);
  ASSERT_EQ(t.Close(), 0);
  int64_t size = 0;
  ASSERT_EQ(FileSize(Path("W.TXT"), size), 0);
  // WriteLine adds a two-byte line end: "one" makes 5 bytes and "!" makes 3. The total of 5008
  // also shows that Append kept the earlier content.
  EXPECT_EQ(size, 5 + 5000 + 3);

  // A failing write shows at the flush.
  ASSERT_EQ(t.Create(Path("F.TXT")), 0);
  // The four bytes wait in the buffer, so Write succeeds. The fault set afterwards strikes the
  // write made by Close, whose result a caller must therefore check.
  ASSERT_EQ(t.Write("data"), 0);
  SetFaultHook([](DosOp op, const std::string&) -> uint16_t { return op == DosOp::Write ? 101 : 0; });
  EXPECT_EQ(t.Close(), 101);
  SetFaultHook(nullptr);
}

}  // namespace
}  // namespace kelp
