// kelptool on packets made by the engine and on packets laid out byte by
// byte here (leading bytes, stored and empty entries, damaged checksums and
// texts, truncated files, stored names that try to leave the target
// directory).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "common/dos.h"
#include "engine/snippet.h"
#include "tools/kelptool.h"
#include "tools/text.h"
#include "tests/support/cases.h"
#include "tests/support/packet_bytes.h"

namespace kelp {
namespace {

using Bytes = std::string;

// Reads the whole file in binary mode, so CR LF, Ctrl-Z and bytes above 127 come back unchanged. A
// path that cannot be opened gives an empty string, so a comparison with "" does not by itself
// prove that the file exists.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces whatever the path held before. It follows a symbolic link, so the tests plant links
// with symlink() after the link's target has been written.
void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// The result code of GetFileDosTime is dropped and packed starts at 0. Tests that must know
// whether the lookup worked call GetFileDosTime themselves and assert on its result.
uint32_t Stamp(const std::string& path) {
  uint32_t packed = 0;
  GetFileDosTime(path, packed);
  return packed;
}

// lstat looks at the name itself and does not follow a symbolic link. A dangling link therefore
// counts as existing, which stat() would deny; the checks that nothing was created at a path
// depend on this.
bool PathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Names in a directory (without "." and "..").
std::vector<std::string> Listing(const std::string& dir) {
  // The names stay in the order FindFirst and FindNext deliver them, and the tests compare whole
  // vectors against it: capitals stand before small letters, as in "PLAIN.TXT" before "abs.txt".
  // The mask "*" with kAttrAnyFile also brings back directories and names that start with a dot,
  // so leftover temporary files show up here.
  std::vector<std::string> names;
  SearchRec rec;
  for (uint16_t st = FindFirst(JoinPath(dir, "*"), kAttrAnyFile, rec); st == 0; st = FindNext(rec)) {
    if (rec.name != "." && rec.name != "..") names.push_back(rec.name);
  }
  return names;
}

// ---- A packet laid out by hand ------------------------------------------------

using test::HandEntry;

// A trailer_count of -1 makes the trailer agree with the entries, which is why verify accepts the
// default packet. Another value is stored as given, so a trailer that contradicts the entries can
// be built.
Bytes HandPacket(const std::vector<HandEntry>& entries, const Bytes& leading = "", int trailer_count = -1,
                 const std::string& title = "HAND MADE") {
  return test::BuildPacket(entries, {leading, trailer_count, title, true});
}

// Three stored entries: a text with CR LF and a Ctrl-Z, an empty one, and
// one whose subject holds CP437 letters and a control character.
std::vector<HandEntry> ThreeEntries() {
  // The sizes of these texts reappear as literals in the list test: 14 + 7 + 6 + 1 = 28 bytes for
  // the first, 0 for the second and 8 for the third. A changed text also changes the expected CRC
  // there.
  HandEntry a;
  a.name = "0001.PAS";
  a.text = "program One;\r\nbegin\r\nend.\r\n\x1A";
  HandEntry b;
  b.name = "EMPTY.TXT";
  b.text = "";
  b.subject = "";
  HandEntry c;
  c.name = "0003.PAS";
  c.text = "{ \x82t\xE9 }\n";
  c.subject = "caf\x82\tend";
  c.author = "M\x81LLER";
  return {a, b, c};
}

// rc starts at -1, a value none of the tests expects, so a Result that was not filled in cannot
// pass for a successful run.
struct Result {
  int rc = -1;
  std::string out, err;
};

// Runs the tool inside the test process through RunKelpTool, with string streams in place of
// standard output and standard error. args begins with the command, not with a program name.
// Because it is the same process, a hook set with SetFaultHook also acts on the file operations of
// this call.
Result Kt(std::vector<std::string> args) {
  std::ostringstream out, err;
  Result r;
  r.rc = RunKelpTool(args, out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// Gives each test a fresh temporary directory, and P() turns a plain name into a path below it.
// TearDown clears the fault hook even when an ASSERT has left the test early; otherwise the
// injected disk error would leak into the tests that follow.
class KelpToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dir_.Make(TempRoot(), "kelptool-test-"), 0);
    root_ = dir_.Path();
  }
  void TearDown() override { SetFaultHook(nullptr); }
  std::string P(const std::string& name) const { return JoinPath(root_, name); }
  // The file name is fixed, so a second call in the same test overwrites the first packet. A test
  // that needs both must finish with the first one or write the second under another name.
  std::string Hand(const std::vector<HandEntry>& entries, const Bytes& leading = "", int count = -1) {
    std::string path = P("HAND.KLP");
    WriteFile(path, HandPacket(entries, leading, count));
    return path;
  }

  TempDir dir_;
  std::string root_;
};

// ---- Command line ------------------------------------------------------------

TEST_F(KelpToolTest, CommandLineErrorsExitTwoAndHelpExitsZero) {
  std::string packet = Hand(ThreeEntries());
  // Status 2 stands for a mistake in the command line, in contrast to 1 for a failure while
  // working on files. "-1" is expected to be taken as an unknown option and not as a bad entry
  // number, because it starts with a dash. The title of 66 characters is one over the limit of 65.
  struct Case {
    std::vector<std::string> args;
    int rc;
    std::string in_out, in_err;
  } cases[] = {
      {{}, 2, "", "Usage: kelptool COMMAND"},
      {{"--help"}, 0, "Usage: kelptool COMMAND", ""},
      {{"help", "extract"}, 0, "Usage: kelptool extract", ""},
      {{"cat", "--help"}, 0, "Usage: kelptool cat", ""},
      {{"add", "-h"}, 0, "--title T", ""},
      {{"frobnicate", packet}, 2, "", "unknown command frobnicate"},
      {{"list", packet, "--jsno"}, 2, "", "unknown option --jsno"},
      {{"list"}, 2, "", "Try 'kelptool list --help'"},
      {{"list", packet, packet}, 2, "", "one packet"},
      {{"cat", packet}, 2, "", "entry numbers"},
      {{"cat", packet, "0"}, 2, "", "not an entry number: 0"},
      {{"cat", packet, "two"}, 2, "", "not an entry number: two"},
      {{"delete", packet, "-1"}, 2, "", "unknown option -1"},
      {{"extract", packet, "-d"}, 2, "", "needs a value"},
      {{"extract", packet, "-x"}, 2, "", "unknown option -x"},
      {{"add", packet}, 2, "", "one or more files"},
      {{"add", packet, P("x"), "--title", std::string(66, 'T')}, 2, "", "longer than 65"},
      {{"verify"}, 2, "", "one or more packets"},
  };
  const Bytes before = ReadFile(packet);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Result r = Kt(c.args);
    EXPECT_EQ(r.rc, c.rc);
    // An empty expectation is found at position 0 of any string, so "" in the table means that the
    // stream is not checked, not that it must be empty.
    EXPECT_NE(r.out.find(c.in_out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.in_err), std::string::npos) << r.err;
  }
  // Compared once after all the cases: none of the rejected command lines, delete and add among
  // them, may have touched the packet.
  EXPECT_EQ(ReadFile(packet), before);
}

// ---- list, info ----------------------------------------------------------------

TEST_F(KelpToolTest, ListShowsEveryEntryBehindLeadingBytes) {
  std::string packet = Hand(ThreeEntries(), Bytes(100, 'x'));
  Result r = Kt({"list", packet});
  EXPECT_EQ(r.rc, 0) << r.err;
  // Eleven columns separated by tabs. The tab inside the third subject has to come out as "?", or
  // it would split that row into twelve columns; the CP437 byte 82 passes through unchanged. The
  // empty subject of entry 2 leaves two tabs side by side, so the column count stays the same.
  EXPECT_EQ(r.out,
            "1\t-kp0-\t28\t28\t1996-08-30 09:36:12\t5D284B4A\t0001.PAS\tHAND.KLP\tSubject\tAUTHOR\tKEYS\n"
            "2\t-kp0-\t0\t0\t1996-08-30 09:36:12\tFFFFFFFF\tEMPTY.TXT\tHAND.KLP\t\tAUTHOR\tKEYS\n"
            "3\t-kp0-\t8\t8\t1996-08-30 09:36:12\t120EC1E7\t0003.PAS\tHAND.KLP\tcaf\x82?end\tM\x81LLER\tKEYS\n");

  r = Kt({"list", packet, "--utf8"});
  EXPECT_NE(r.out.find("\tcaf\xC3\xA9?end\tM\xC3\xBCLLER\t"), std::string::npos) << r.out;

  r = Kt({"list", "--json", packet});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out.substr(0, 2), "[\n");
  EXPECT_NE(r.out.find("{\"number\":3,\"method\":\"-kp0-\",\"packed\":8,\"unpacked\":8,\"date\":\"1996-08-30\","
                       "\"time\":\"09:36:12\",\"crc32\":\"120EC1E7\",\"name\":\"0003.PAS\",\"packet\":\"HAND.KLP\","
                       "\"subject\":\"caf\xC3\xA9\\u0009end\",\"author\":\"M\xC3\xBCLLER\",\"keywords\":\"KEYS\"}\n]\n"),
            std::string::npos)
      << r.out;
}

TEST_F(KelpToolTest, InfoReportsTrailerWalkLeadingBytesAndSize) {
  // The trailer claims 7 entries while the packet holds 3. info shows both numbers and still exits
  // 0, since it reports what is stored; judging the mismatch is left to verify.
  std::string packet = Hand(ThreeEntries(), Bytes(100, 'x'), 7);
  Result r = Kt({"info", packet});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "packet: " + packet + "\ntitle: HAND MADE\ntrailer count: 7\nentries: 3\nleading bytes: 100\n"
                   "file size: " + std::to_string(ReadFile(packet).size()) + "\n");
  r = Kt({"info", packet, "--json"});
  // The good bytes are kept because the packet is overwritten next. The trailer is the last 129
  // bytes; they are replaced by as many spaces, so the file size and the end marker in front of
  // them do not change.
  const Bytes good = ReadFile(packet);
  EXPECT_EQ(r.out, "{\"packet\":\"" + packet + "\",\"title\":\"HAND MADE\",\"trailer_count\":7,\"entries\":3,"
                   "\"leading_bytes\":100,\"file_size\":" + std::to_string(ReadFile(packet).size()) + "}\n");

  // Entries behind a trailer without its signature are still shown.
  WriteFile(packet, good.substr(0, good.size() - 129) + Bytes(129, ' '));
  r = Kt({"info", packet});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("title: (no valid trailer)\ntrailer count: -\nentries: 3\n"), std::string::npos) << r.out;
  EXPECT_NE(Kt({"info", packet, "--json"}).out.find("\"title\":null,\"trailer_count\":null,\"entries\":3"),
            std::string::npos);
}

// With no entries the file consists of the end marker and the trailer. This has to be told apart
// from an empty file, which the next test expects to be refused.
TEST_F(KelpToolTest, PacketWithoutEntriesIsAPacket) {
  std::string packet = Hand({});
  Result r = Kt({"info", packet});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("entries: 0\n"), std::string::npos);
  EXPECT_EQ(Kt({"list", packet, "--json"}).out, "[]\n");
  EXPECT_EQ(Kt({"verify", packet}).out, packet + ": OK (0 entries)\n");
}

// Corrupt, cut and foreign files: one line on standard error, exit 1, for
// every command; the file is never changed.
TEST_F(KelpToolTest, CorruptAndForeignFilesGiveOneLineErrors) {
  Bytes good = HandPacket(ThreeEntries());
  // The size of the first entry is also the offset of the second one. The cases below use it to
  // cut or damage the second header while the first entry stays whole, so the error must come from
  // walking on and not from opening the file.
  const size_t second = test::EntryBytes(ThreeEntries()[0]).size();
  std::vector<HandEntry> bad_method = ThreeEntries();
  bad_method[0].method = '7';
  struct Case {
    std::string what;
    Bytes bytes;
  } cases[] = {
      {"text file", "just some text\nwithout any entry\n"},
      {"empty file", ""},
      {"cut in the first header", good.substr(0, 60)},
      {"cut in the second entry", good.substr(0, second + 100)},
      {"second header damaged", good.substr(0, second + 2) + "XX" + good.substr(second + 4)},
      {"name length byte 255", good.substr(0, 186) + "\xFF" + good.substr(187)},
  };
  // The archive is an optional extra case: where the fixture is not present, the test runs with
  // the hand-made cases alone.
  std::string fixture = KELP_SOURCE_DIR "/../shared/fixtures/lh1/lharc113-gpl2.lzh";
  std::vector<Case> all(std::begin(cases), std::end(cases));
  if (FileExists(fixture)) all.push_back({"lh1 archive", ReadFile(fixture)});
  test::ForEachCase(all, [&](const auto& c) {
    std::string path = P("BAD.KLP");
    WriteFile(path, c.bytes);
    // Removes what an earlier case or command may have extracted, so each case starts without a
    // target directory.
    RemoveTree(P("out"));
    // add gets the damaged file both as the packet and as the file to add. The source thus exists,
    // and the error can only come from reading it as a packet.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"list", path}, {"info", path}, {"cat", path, "2"}, {"extract", path, "-d", P("out")},
             {"delete", path, "1"}, {"add", path, path}}) {
      SCOPED_TRACE(args[0]);
      Result r = Kt(args);
      EXPECT_EQ(r.rc, 1);
      // The assertion has to come before the next check. For an empty string, find() returns npos
      // and size() - 1 wraps around to the same value, so a missing message would pass as exactly
      // one line.
      ASSERT_FALSE(r.err.empty());
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
      EXPECT_EQ(r.err.rfind("kelptool: ", 0), 0u) << r.err;
    }
    EXPECT_EQ(ReadFile(path), c.bytes);
    // verify prints its findings on standard output instead of standard error, so it is kept out
    // of the loop above and its exit status alone is checked here.
    EXPECT_EQ(Kt({"verify", path}).rc, 1);
  });
  WriteFile(P("T.TXT"), "text\n");
  EXPECT_EQ(Kt({"list", P("T.TXT")}).err, "kelptool: " + P("T.TXT") + ": Not an LZH file\n");
  EXPECT_EQ(Kt({"info", P("NONE.KLP")}).err, "kelptool: " + P("NONE.KLP") + ": File not found\n");
  // A directory under a packet's name is said to be one, by every command.
  MakeDir(P("DIR.KLP"));
  // These three commands need no operand besides the packet. cat, add and delete follow one by one
  // because they would otherwise stop with a usage error, and verify because its message goes to
  // standard output without the "kelptool: " prefix.
  for (const char* command : {"list", "info", "extract"}) {
    SCOPED_TRACE(command);
    Result r = Kt({command, P("DIR.KLP")});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "kelptool: " + P("DIR.KLP") + ": is a directory\n");
  }
  WriteFile(P("one.txt"), "1");
  Result r = Kt({"cat", P("DIR.KLP"), "1"});
  EXPECT_EQ(r.err, "kelptool: " + P("DIR.KLP") + ": is a directory\n");
  r = Kt({"add", P("DIR.KLP"), P("one.txt")});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, "kelptool: " + P("DIR.KLP") + ": is a directory\n");
  r = Kt({"delete", P("DIR.KLP"), "1"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, "kelptool: " + P("DIR.KLP") + ": is a directory\n");
  r = Kt({"verify", P("DIR.KLP")});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out, P("DIR.KLP") + ": is a directory\n");
}

// ---- cat -----------------------------------------------------------------------

TEST_F(KelpToolTest, CatWritesTheStoredBytes) {
  std::string packet = Hand(ThreeEntries());
  // The texts come out in the order of the arguments, 3 before 1, not in packet order. The empty
  // entry 2 adds nothing, not even a line break.
  Result r = Kt({"cat", packet, "3", "1", "2"});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, Bytes("{ \x82t\xE9 }\n") + "program One;\r\nbegin\r\nend.\r\n\x1A");
  // Byte E9 is the Greek capital theta in CP437 (CE 98 in UTF-8) but an accented e in Latin-1, so
  // this text shows which of the two tables was used. Byte 82 is the accented e of CP437.
  EXPECT_EQ(Kt({"cat", packet, "3", "--utf8"}).out, "{ \xC3\xA9t\xCE\x98 }\n");

  // A number beyond the last entry does not hold back the valid ones: entry 1 is still written,
  // and the missing entry makes the exit status 1.
  r = Kt({"cat", packet, "1", "4"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out, "program One;\r\nbegin\r\nend.\r\n\x1A");
  EXPECT_EQ(r.err, "kelptool: " + packet + ": no entry 4 (the packet holds 3)\n");
}

// With a wrong CRC-16 the text can still be unpacked, so cat hands it over in full and leaves the
// warning to standard error and the exit status. extract behaves differently: it writes no file
// for such an entry.
TEST_F(KelpToolTest, CatOfADamagedTextWritesItAndFails) {
  std::vector<HandEntry> entries = ThreeEntries();
  entries[0].bad_crc16 = true;
  std::vector<HandEntry> unknown = ThreeEntries();
  unknown[0].method = '7';
  std::string packet = Hand(entries);
  Result r = Kt({"cat", packet, "1"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out, entries[0].text);
  EXPECT_EQ(r.err, "kelptool: " + packet + ": entry 1 (0001.PAS): Bad CRC, file is probably corrupted\n");
  packet = Hand(unknown);
  r = Kt({"cat", packet, "1"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, "kelptool: " + packet + ": entry 1 (0001.PAS): Unknown compression method\n");
}

// ---- verify --------------------------------------------------------------------

TEST_F(KelpToolTest, VerifyReportsEachFaultOnItsOwnLine) {
  // Builds the three standard entries, applies one change and returns the copy, so a case shows
  // nothing but what makes it differ from the good packet.
  auto with = [](auto change) {
    std::vector<HandEntry> e = ThreeEntries();
    change(e);
    return e;
  };
  Bytes good = HandPacket(ThreeEntries());
  struct Case {
    std::string what;
    Bytes bytes;
    std::vector<std::string> lines;  // after "PATH: "
  } cases[] = {
      {"good", good, {"OK (3 entries)"}},
      {"leading bytes", HandPacket(ThreeEntries(), Bytes(300, '\x01')), {"OK (3 entries)"}},
      {"bad checksum, walk goes on",
       HandPacket(with([](auto& e) { e[0].bad_checksum = true; e[2].bad_crc16 = true; })),
       {"entry 1 at offset 0 (0001.PAS): header checksum differs",
        "entry 3 (0003.PAS): Bad CRC, file is probably corrupted"}},
      {"unknown method", HandPacket(with([](auto& e) { e[1].method = 'x'; })),
       {"entry 2 (EMPTY.TXT): Unknown compression method"}},
      {"trailer count", HandPacket(ThreeEntries(), "", 5), {"the trailer counts 5 entries, the packet holds 3"}},
      {"cut trailer", good.substr(0, good.size() - 10), {"the trailer is missing or cut short"}},
      {"cut data", good.substr(0, 200), {"entry 1 (0001.PAS): packed data runs past the end of the file"}},
      {"text changed, CRC-16 made to fit", HandPacket(with([](auto& e) {
         // The order matters. The CRC-32 is taken from the old text and pinned in the entry, then
         // one byte is changed, and the packet is built with a CRC-16 of the new text. Swapped,
         // both checks would agree with the text and the case would come out as OK.
         e[2].crc32 = test::TextCrc32(e[2].text);
         e[2].text[2] = 'X';
       })),
       {"entry 3 (0003.PAS): the snippet CRC-32 differs from the text"}},
      {"no snippet CRC-32", HandPacket(with([](auto& e) { e[0].crc32 = 0; })),
       {"OK (3 entries; 1 without a snippet CRC-32, not checked against one)"}},
      {"stray bytes", good.substr(0, good.size() - 129) + "junk" + good.substr(good.size() - 129),
       {"4 bytes between the end marker and the trailer"}},
      {"bad signature", good.substr(0, good.size() - 129) + Bytes(129, 'Z'),
       {"the trailer has no valid signature"}},
  };
  test::ForEachCase(cases, [&](const auto& c) {
    std::string path = P("V.KLP");
    WriteFile(path, c.bytes);
    Result r = Kt({"verify", path});
    // The full output is compared, so a fault that is found but not listed in the case, or one
    // reported twice, also fails. In the case with two faults this proves that the walk goes on
    // past a bad header checksum.
    std::string expected;
    for (const std::string& l : c.lines) expected += path + ": " + l + "\n";
    EXPECT_EQ(r.out, expected);
    // The clean cases are picked out by their names; a renamed case, or a new one that should exit
    // 0, must be changed here as well. A stored CRC-32 of 0 counts as not present and is no fault.
    EXPECT_EQ(r.rc, c.what == "good" || c.what == "leading bytes" || c.what == "no snippet CRC-32" ? 0 : 1);
  });
  // Several packets: each is checked; one fault makes the exit status 1.
  WriteFile(P("A.KLP"), good);
  WriteFile(P("B.KLP"), "no packet");
  // The good packet comes again after the bad one to show that checking goes on after a fault and
  // that a later success does not set the status back to 0.
  Result r = Kt({"verify", P("A.KLP"), P("B.KLP"), P("A.KLP")});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out, P("A.KLP") + ": OK (3 entries)\n" + P("B.KLP") + ": Not an LZH file\n" + P("A.KLP") +
                       ": OK (3 entries)\n");
}

// ---- extract -------------------------------------------------------------------

TEST_F(KelpToolTest, ExtractNeverWritesOutsideTheTargetDirectory) {
  std::vector<HandEntry> entries;
  for (std::string name : {"../up.txt", "/abs.txt", "sub/dir/deep.txt", "..\\back.txt", "..", "PLAIN.TXT",
                           "C:DRIVE.TXT"}) {
    HandEntry e;
    e.name = name;
    e.text = "text of " + name + "\r\n";
    entries.push_back(e);
  }
  // The packet and the target lie two levels deep inside the test's own directory. If "../up.txt"
  // were followed, the file would land in area/out, where the listing below would show it, and not
  // somewhere outside the test's reach.
  MakeDir(P("area"));
  std::string packet = JoinPath(P("area"), "HAND.KLP");
  WriteFile(packet, HandPacket(entries));
  std::string out = JoinPath(P("area"), "out/inner");  // made, parents too
  Result r = Kt({"extract", packet, "-d", out});
  // Just ".." leaves no file name once the directories are cut off, so that entry is refused and
  // the status is 1, while the other six are still written under their last name part. Both "/"
  // and "\" count as separators, but the colon in "C:DRIVE.TXT" stays.
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, "kelptool: " + packet + ": entry 5 (..): the stored name is not a usable file name\n");
  std::vector<std::string> want = {"C:DRIVE.TXT", "PLAIN.TXT", "abs.txt", "back.txt", "deep.txt", "up.txt"};
  EXPECT_EQ(Listing(out), want);
  EXPECT_EQ(ReadFile(JoinPath(out, "up.txt")), "text of ../up.txt\r\n");
  EXPECT_EQ(ReadFile(JoinPath(out, "back.txt")), "text of ..\\back.txt\r\n");
  EXPECT_EQ(Listing(P("area")), (std::vector<std::string>{"HAND.KLP", "out"}));
  EXPECT_EQ(Listing(JoinPath(P("area"), "out")), std::vector<std::string>{"inner"});
  // A file of that name may exist on the machine for other reasons. It counts as a failure only if
  // it holds the text of this entry.
  EXPECT_FALSE(PathExists("/abs.txt") && ReadFile("/abs.txt") == "text of /abs.txt\r\n");
  // The entry's date and time become the file's.
  uint32_t stamp = 0;
  ASSERT_EQ(GetFileDosTime(JoinPath(out, "PLAIN.TXT"), stamp), 0);
  // The entries were all built without setting a date or time, so entries[0] has the same values
  // as the entry for PLAIN.TXT.
  EXPECT_EQ(stamp, MakeDosDateTime(entries[0].date, entries[0].time));
}

TEST_F(KelpToolTest, ExtractSelectsByNumberAndMaskInPacketOrder) {
  std::string packet = Hand(ThreeEntries());
  // Entry 1 is chosen twice, by the mask and by its number, yet must be written once: a second
  // attempt without -f would find the file from the first, keep it and end with status 1.
  Result r = Kt({"extract", packet, "*.PAS", "2", "1", "-d", P("o")});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(Listing(P("o")), (std::vector<std::string>{"0001.PAS", "0003.PAS", "EMPTY.TXT"}));
  EXPECT_EQ(ReadFile(JoinPath(P("o"), "EMPTY.TXT")), "");
  r = Kt({"extract", packet, "NOSUCH.*", "9", "-d", P("p")});
  // The missing number is expected before the unmatched mask, although the arguments name them the
  // other way round.
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, "kelptool: " + packet + ": no entry 9 (the packet holds 3)\nkelptool: " + packet +
                       ": no entry matches NOSUCH.*\n");
  EXPECT_FALSE(PathExists(P("p")));  // nothing to write, no directory made
}

TEST_F(KelpToolTest, ExtractKeepsExistingFilesAndLinksUnlessForced) {
  std::string packet = Hand(ThreeEntries());
  std::string out = P("o");
  MakeDir(out);
  WriteFile(JoinPath(out, "0001.PAS"), "mine");
  std::string outside = P("outside.txt");
  WriteFile(outside, "outside");
  // Two kinds of link are planted. Writing through the first would overwrite outside.txt; writing
  // through the dangling one would create "nowhere". A test for existence that follows links would
  // miss the second and take the name as free.
  ASSERT_EQ(::symlink(outside.c_str(), JoinPath(out, "0003.PAS").c_str()), 0);
  ASSERT_EQ(::symlink(P("nowhere").c_str(), JoinPath(out, "EMPTY.TXT").c_str()), 0);  // dangling

  Result r = Kt({"extract", packet, "-d", out});
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find(JoinPath(out, "0001.PAS") + ": exists, kept (use -f to replace it)"), std::string::npos);
  EXPECT_NE(r.err.find(JoinPath(out, "EMPTY.TXT") + ": exists, kept"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(JoinPath(out, "0001.PAS")), "mine");
  EXPECT_EQ(ReadFile(outside), "outside");
  EXPECT_FALSE(PathExists(P("nowhere")));

  // With -f the link itself has to be replaced by a regular file, and its target must stay as it
  // is. That is why lstat is used below: stat() would report a regular file for a surviving link
  // too.
  r = Kt({"extract", packet, "-f", "--dir", out});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(ReadFile(JoinPath(out, "0001.PAS")), ThreeEntries()[0].text);
  EXPECT_EQ(ReadFile(JoinPath(out, "0003.PAS")), ThreeEntries()[2].text);
  struct stat st;
  ASSERT_EQ(::lstat(JoinPath(out, "0003.PAS").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile(outside), "outside");
  EXPECT_FALSE(PathExists(P("nowhere")));
  EXPECT_EQ(Listing(out).size(), 3u);  // no temporary left behind
}

TEST_F(KelpToolTest, ExtractIntoAFileSaysItIsNoDirectory) {
  std::string packet = Hand(ThreeEntries());
  WriteFile(P("plain"), "x");
  Result r = Kt({"extract", packet, "-d", P("plain")});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, "kelptool: " + P("plain") + ": is a file, not a directory\n");
  EXPECT_EQ(ReadFile(P("plain")), "x");
}

// Covers two ways to fail: a text whose CRC does not match, and a disk that fills up during the
// write. Despite -f the old file must survive the first, so it may not be replaced before the text
// has been checked.
TEST_F(KelpToolTest, ExtractFailuresLeaveNoFileAndKeepTheOldOne) {
  std::vector<HandEntry> entries = ThreeEntries();
  entries[0].bad_crc16 = true;
  std::string packet = Hand(entries);
  std::string out = P("o");
  MakeDir(out);
  WriteFile(JoinPath(out, "0001.PAS"), "mine");
  Result r = Kt({"extract", packet, "1", "-f", "-d", out});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, "kelptool: " + packet + ": entry 1 (0001.PAS): Bad CRC, file is probably corrupted\n");
  EXPECT_EQ(ReadFile(JoinPath(out, "0001.PAS")), "mine");

  // A write that fails in the middle: nothing under the entry's name.
  SetFaultHook([](DosOp op, const std::string& path) -> uint16_t {
    // Fails just the writes to paths that contain "/.kelptool-", the temporary file of extract. A
    // return of 0 lets the other operations go through, so reading the packet still works.
    return op == DosOp::Write && path.find("/.kelptool-") != std::string::npos ? kDosDiskFull : 0;
  });
  r = Kt({"extract", packet, "3", "-d", out});
  SetFaultHook(nullptr);
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, "kelptool: " + packet + ": entry 3 (0003.PAS): Disk is full\n");
  // The temporary file must be gone as well. Listing returns names with a leading dot, so a
  // leftover would show up here.
  EXPECT_EQ(Listing(out), std::vector<std::string>{"0001.PAS"});
}

// ---- add, delete ---------------------------------------------------------------

TEST_F(KelpToolTest, AddStoresFilesAsSnippetsAndNeverChangesThem) {
  // The first line carries author, subject and keys and is cut off before storing, which leaves
  // the 20 bytes of body below. The keys are derived: "to unit-source files" becomes
  // UNIT,SOURCE,FILES, with the hyphen as a separator and "to" dropped.
  const Bytes header_file = "{KELP=JOE SMITH, Converts text, to unit-source files}\r\nunit A;\r\ninterface\r\n";
  // No header, and a Ctrl-Z in the middle: the text must be stored whole and not end at that byte.
  // Without a header the subject is the file name, and the listing below expects the author of
  // A.PAS for this file too.
  const Bytes plain_file = "no header\n\tkept \x82 as is\r\n\x1A tail";
  WriteFile(P("A.PAS"), header_file);
  WriteFile(P("B.TXT"), plain_file);
  // Packs a DOS date and time: year 1980 + 20, month 2, day 3, then 4 hours, 5 minutes and 6 units
  // of two seconds. This is what the listing shows as 2000-02-03 04:05:12. The seconds must be
  // even, since the format cannot hold odd ones.
  ASSERT_EQ(SetFileDosTime(P("A.PAS"), MakeDosDateTime((20 << 9) | (2 << 5) | 3, (4 << 11) | (5 << 5) | 6)), 0);
  uint32_t stamp_a = 0;
  GetFileDosTime(P("A.PAS"), stamp_a);

  std::string packet = P("NEW.KLP");
  Result r = Kt({"add", packet, P("A.PAS"), P("B.TXT"), "--title", "MY SNIPPETS"});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "added A.PAS\nadded B.TXT\n");
  EXPECT_EQ(ReadFile(P("A.PAS")), header_file);
  EXPECT_EQ(ReadFile(P("B.TXT")), plain_file);
  uint32_t now_a = 0;
  GetFileDosTime(P("A.PAS"), now_a);
  EXPECT_EQ(now_a, stamp_a);

  const Bytes body = "unit A;\r\ninterface\r\n";
  r = Kt({"list", packet});
  EXPECT_EQ(r.rc, 0) << r.err;
  char crc_a[16], crc_b[16];
  // The checksum covers the text as stored, so for A.PAS it is taken over body without the header
  // line, and for B.TXT over the whole file.
  std::snprintf(crc_a, sizeof crc_a, "%08X", SnippetCrc32(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
  std::snprintf(crc_b, sizeof crc_b, "%08X",
                SnippetCrc32(reinterpret_cast<const uint8_t*>(plain_file.data()), plain_file.size()));
  EXPECT_EQ(r.out, "1\t-kp0-\t20\t20\t2000-02-03 04:05:12\t" + std::string(crc_a) +
                       "\tA.PAS\tNEW.KLP\tConverts text\tJOE SMITH\tUNIT,SOURCE,FILES\n"
                       "2\t-kp0-\t" + std::to_string(plain_file.size()) + "\t" + std::to_string(plain_file.size()) +
                       "\t" + DosDateText(DosDateOf(Stamp(P("B.TXT")))) + " " +
                       DosTimeText(DosTimeOf(Stamp(P("B.TXT")))) + "\t" + std::string(crc_b) +
                       "\tB.TXT\tNEW.KLP\tB.TXT\tJOE SMITH\tTXT\n");
  EXPECT_EQ(Kt({"cat", packet, "1"}).out, body);
  EXPECT_EQ(Kt({"cat", packet, "2"}).out, plain_file);
  r = Kt({"info", packet});
  EXPECT_NE(r.out.find("title: MY SNIPPETS\ntrailer count: 2\nentries: 2\n"), std::string::npos) << r.out;
  EXPECT_EQ(Kt({"verify", packet}).rc, 0);
}

TEST_F(KelpToolTest, AddOptionsWinAndLargeFilesAreCompressed) {
  Bytes big;
  // The lines repeat after every 50 steps, so more than 50000 bytes pack well and the entry is
  // expected as -kp1-, while the short texts in these tests are stored as -kp0-.
  for (int i = 0; big.size() < 50000; ++i) big += "procedure Step" + std::to_string(i % 50) + "; begin Inc(Count) end;\r\n";
  WriteFile(P("BIG.PAS"), "{KELP=LINE AUTHOR,Line subject,LINE KEYS}\n" + big);
  std::string packet = P("OPT.KLP");
  // Each option must win over the matching part of the header line. The value can follow as its
  // own argument or after "=". The keys given here consist of nothing but filler words, so they
  // are derived from the subject instead, where "32", "for" and "386" drop out.
  Result r = Kt({"add", packet, P("BIG.PAS"), "--from", "OPTION AUTHOR", "--subject", "Fast 32-bit move for 386 CPUs",
                  "--keys=" + std::string("and the, or of")});
  EXPECT_EQ(r.rc, 0) << r.err;
  r = Kt({"list", packet, "--json"});
  EXPECT_NE(r.out.find("\"method\":\"-kp1-\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"unpacked\":" + std::to_string(big.size())), std::string::npos);
  // Keys that derive to nothing fall back to the subject's.
  EXPECT_NE(r.out.find("\"subject\":\"Fast 32-bit move for 386 CPUs\",\"author\":\"OPTION AUTHOR\","
                       "\"keywords\":\"FAST,BIT,MOVE,CPUS\""),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Kt({"cat", packet, "1"}).out, big);
  EXPECT_NE(Kt({"info", packet}).out.find("title: UNTITLED\n"), std::string::npos);
  EXPECT_EQ(Kt({"verify", packet}).out, packet + ": OK (1 entry)\n");

  // A damaged byte in the packed data is found by verify.
  Bytes damaged = ReadFile(packet);
  // Flipping one bit makes sure that the byte really changes, whatever its value was. The index
  // lies behind the first header, in the packed data.
  damaged[300] = static_cast<char>(damaged[300] ^ 0x10);
  WriteFile(P("DAMAGED.KLP"), damaged);
  r = Kt({"verify", P("DAMAGED.KLP")});
  EXPECT_EQ(r.rc, 1);
  // Only the start of the report is compared, because the damage may surface as a decoding error
  // or as a checksum that does not match.
  EXPECT_EQ(r.out.rfind(P("DAMAGED.KLP") + ": entry 1 (BIG.PAS): ", 0), 0u) << r.out;

  // Adding to an existing packet keeps its title; the new entries go behind
  // the old ones, and an entry of the same name stays beside the new one.
  WriteFile(P("BIG.PAS"), "short now\n");
  WriteFile(P("C.PAS"), "c\n");
  r = Kt({"add", packet, P("C.PAS"), P("BIG.PAS")});
  EXPECT_EQ(r.rc, 0) << r.err;
  r = Kt({"list", packet});
  EXPECT_EQ(r.out.substr(0, 8), "1\t-kp1-\t") << r.out;
  // C.PAS was named first on the command line, but BIG.PAS is expected as entry 2: the 10 bytes of
  // "short now\n" identify it, and the 2 bytes of C.PAS follow as entry 3. The old BIG.PAS remains
  // entry 1.
  EXPECT_NE(r.out.find("\n2\t-kp0-\t10\t10\t"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\tBIG.PAS\tOPT.KLP\tBIG.PAS\t"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n3\t-kp0-\t2\t2\t"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\n4\t"), std::string::npos);
  EXPECT_EQ(Kt({"cat", packet, "2"}).out, "short now\n");
  EXPECT_NE(Kt({"info", packet}).out.find("title: UNTITLED\ntrailer count: 3\nentries: 3\n"), std::string::npos);
}

TEST_F(KelpToolTest, AddRefusesWhatCannotBeStoredAndChangesNothing) {
  std::string packet = Hand(ThreeEntries());
  const Bytes before = ReadFile(packet);
  // 69 characters, one more than an entry name may have.
  std::string long_name = P(std::string(69, 'L'));
  WriteFile(long_name, "x");
  WriteFile(P(".hidden"), "x");
  WriteFile(P("a?.txt"), "x");
  MakeDir(P("d1"));
  MakeDir(P("d2"));
  WriteFile(P("d1/same.txt"), "1");
  WriteFile(P("d2/SAME.TXT"), "2");
  struct Case {
    std::vector<std::string> files;
    std::string message;
  } cases[] = {
      {{long_name}, long_name + ": Entry name too long (at most 68 characters)"},
      {{P(".hidden")}, P(".hidden") + ": a name that starts with \".\" cannot be stored"},
      {{P("a?.txt")}, P("a?.txt") + ": a name with \"*\", \"?\" or \"\\\" cannot be stored"},
      {{P("d1/same.txt"), P("d2/SAME.TXT")}, P("d2/SAME.TXT") + ": named like " + P("d1/same.txt") + "; one packet entry each"},
      {{P("missing.txt")}, P("missing.txt") + ": File not found"},
      {{P("d1")}, P("d1") + ": is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"add", packet};
    args.insert(args.end(), c.files.begin(), c.files.end());
    // Each set of files is tried twice: on the existing packet, which must keep its bytes, and
    // then on a name that does not exist, where no new packet may be left. In the case with two
    // files, the valid first one must not be added on its own.
    Result r = Kt(args);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "kelptool: " + c.message + "\n");
    EXPECT_EQ(ReadFile(packet), before);
    args[1] = P("FRESH.KLP");
    EXPECT_EQ(Kt(args).rc, 1);
    EXPECT_FALSE(PathExists(P("FRESH.KLP")));
  }
  // A failure inside the engine's rewrite removes a packet made for it.
  WriteFile(P("ok.txt"), "fine");
  SetFaultHook([](DosOp op, const std::string& path) -> uint16_t {
    // Hits just the writes to names that contain ".)2(", used by the engine while it rewrites a
    // packet. The new packet file can therefore be made first, and the failure comes after that.
    return op == DosOp::Write && path.find(".)2(") != std::string::npos ? kDosDiskFull : 0;
  });
  Result r = Kt({"add", P("FRESH.KLP"), P("ok.txt")});
  SetFaultHook(nullptr);
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, "kelptool: " + P("FRESH.KLP") + ": Disk is full\n");
  // The complete listing proves both that FRESH.KLP was removed and that the interrupted rewrite
  // left no working file.
  EXPECT_EQ(Listing(root_), (std::vector<std::string>{".hidden", "HAND.KLP", std::string(69, 'L'), "a?.txt", "d1", "d2", "ok.txt"}));
}

TEST_F(KelpToolTest, AddToANameWithoutExtensionUsesTheEngineName) {
  WriteFile(P("x.txt"), "x\n");
  EXPECT_EQ(Kt({"add", P("NOTES"), P("x.txt")}).rc, 0);
  EXPECT_TRUE(FileExists(P("NOTES.LZH")));
  EXPECT_FALSE(PathExists(P("NOTES")));
  WriteFile(P("y.txt"), "y\n");
  // The second add has to resolve NOTES to the NOTES.LZH made by the first. The listing must show
  // both files in that one packet.
  EXPECT_EQ(Kt({"add", P("NOTES"), P("y.txt")}).rc, 0);
  Result r = Kt({"list", P("NOTES.LZH")});
  EXPECT_NE(r.out.find("\tx.txt\tNOTES.LZH\t"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\ty.txt\tNOTES.LZH\t"), std::string::npos) << r.out;
}

TEST_F(KelpToolTest, DeleteRemovesExactlyTheNumberedEntries) {
  std::vector<HandEntry> entries = ThreeEntries();
  // With equal names in entries 1 and 3, a delete that went by name would remove both or the wrong
  // one. The cat of entry 1 after the delete shows that the number decided.
  entries[2].name = entries[0].name;  // two entries of one name
  std::string packet = Hand(entries, Bytes(20, 'L'));
  // Bytes in front of the first entry are dropped by a rewrite: only on request.
  const Bytes with_leading = ReadFile(packet);
  Result r = Kt({"delete", packet, "3"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, "kelptool: " + packet + ": 20 bytes stand in front of the first entry and a rewrite drops them; "
                   "nothing changed (--drop-leading allows it)\n");
  WriteFile(P("new.txt"), "new\n");
  EXPECT_EQ(Kt({"add", packet, P("new.txt")}).rc, 1);
  EXPECT_EQ(ReadFile(packet), with_leading);
  r = Kt({"delete", packet, "3", "--drop-leading"});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "deleted 3 0001.PAS\n");
  EXPECT_EQ(Kt({"cat", packet, "1"}).out, entries[0].text);
  r = Kt({"info", packet});
  EXPECT_EQ(r.out, "packet: " + packet + "\ntitle: HAND MADE\ntrailer count: 2\nentries: 2\nleading bytes: 0\n"
                   "file size: " + std::to_string(ReadFile(packet).size()) + "\n");

  const Bytes before = ReadFile(packet);
  // Entry 1 exists and entry 3 no longer does. The numbers are all checked before anything is
  // removed, so one bad number cancels the whole request.
  r = Kt({"delete", packet, "1", "3"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, "kelptool: " + packet + ": no entry 3 (the packet holds 2); nothing deleted\n");
  EXPECT_EQ(ReadFile(packet), before);
  // A damaged second header refuses a delete of the first entry too.
  Bytes damaged = before;
  // Finds the second entry from the first: its name length is at 186 and its packed size at 7, so
  // the entry starts at 189 + 8 + 28 = 225 and the byte changed is 231. The casts keep values
  // above 127 from turning negative. Reading a single size byte is enough because the text is
  // shorter than 256 bytes.
  damaged[189 + static_cast<uint8_t>(damaged[186]) + static_cast<uint8_t>(damaged[7]) + 6] = 'x';
  WriteFile(packet, damaged);
  r = Kt({"delete", packet, "1"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, "kelptool: " + packet + ": entry 2: Bad archive file format\n");
  EXPECT_EQ(ReadFile(packet), damaged);
  WriteFile(packet, before);

  // A repeated number counts once, and the entries are reported in packet order. Numbers refer to
  // the packet as it was before the call, so removing entry 1 does not shift what 2 means.
  r = Kt({"delete", packet, "2", "1", "2"});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "deleted 1 0001.PAS\ndeleted 2 EMPTY.TXT\n");
  // Deleting the last entries keeps the file as a valid empty packet: one zero byte as end marker,
  // then the trailer with its old title and a count of 0.
  EXPECT_EQ(ReadFile(packet), Bytes(1, '\0') + test::TrailerBytes("HAND MADE", 0));
  EXPECT_EQ(Kt({"verify", packet}).rc, 0);
}

// ---- The program itself ----------------------------------------------------------

std::string Program() { return KELP_BINARY_DIR "/bin/kelptool"; }

// Runs the program through the shell with the command line `cmd`; answers the
// exit status and standard output.
int Shell(const std::string& cmd, std::string& out) {
  // For a pipeline the shell returns the status of the last command, not that of kelptool.
  // Standard error is not captured unless cmd redirects it. The answer is -1 if the shell cannot
  // be started or is ended by a signal.
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  out.clear();
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // Called after reading to the end, so the program is not cut off while it still writes. pclose
  // returns a wait status, from which the exit code has to be unpacked.
  int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(KelpToolTest, ProgramWorksInPipesWithItsExitCodes) {
  // The other tests call the tool as a function and do not need the program file, so this one is
  // skipped when it has not been built.
  if (!FileExists(Program())) GTEST_SKIP() << "kelptool is not built at " << Program();
  std::string packet = Hand(ThreeEntries());
  std::string out;
  EXPECT_EQ(Shell(Program() + " cat '" + packet + "' 1 | od -An -c | tr -s ' ' | head -c 8", out), 0);
  EXPECT_EQ(out, " p r o g");
  // cmp finds a difference from the empty /dev/null and exits 1. The echo prints that status and
  // ends with 0 itself, which is why the two checks expect different numbers.
  EXPECT_EQ(Shell(Program() + " cat '" + packet + "' 1 2 3 | cmp -s - /dev/null; echo $?", out), 0);
  EXPECT_EQ(out, "1\n");
  EXPECT_EQ(Shell(Program() + " list '" + packet + "' | cut -f7", out), 0);
  EXPECT_EQ(out, "0001.PAS\nEMPTY.TXT\n0003.PAS\n");
  EXPECT_EQ(Shell(Program() + " verify '" + packet + "' /dev/null 2>&1", out), 1);
  EXPECT_EQ(Shell(Program() + " list 2>/dev/null", out), 2);
  // Writing to /dev/full fails with a full disk, possibly not before buffered output is flushed.
  // The tool has to notice this and exit 1 instead of reporting success for a list that was lost.
  EXPECT_EQ(Shell(Program() + " list '" + packet + "' >/dev/full 2>/dev/null; echo $?", out), 0);
  EXPECT_EQ(out, "1\n");
  // Without -d the current directory is the target.
  MakeDir(P("here"));
  EXPECT_EQ(Shell("cd '" + P("here") + "' && " + Program() + " extract '" + packet + "' 3", out), 0);
  EXPECT_EQ(Listing(P("here")), std::vector<std::string>{"0003.PAS"});
  EXPECT_EQ(Shell(Program() + " --help", out), 0);
  EXPECT_NE(out.find("Usage: kelptool"), std::string::npos);
}

}  // namespace
}  // namespace kelp
