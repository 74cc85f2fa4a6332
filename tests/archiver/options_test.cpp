/*
 * Checks how the words of a command line become an action, flags, a packet name and parameters,
 * and which texts the program shows for usage, results and progress. ParseCommandLine takes the
 * words already separated and returns its findings as fields, problems included, so each row of
 * the table can compare a whole result. The remaining tests call functions that turn a code or a
 * size into text or numbers. The last one depends on an environment variable, which belongs to the
 * whole process and is therefore removed at its end.
 */
#include "archiver/options.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/dos.h"

#include "archiver/run.h"

namespace kelp {
namespace {

struct LineCase {
  std::vector<std::string> words;
  ArchiverAction action;
  bool confirm;
  bool help;
  const char* packet;
  std::vector<std::string> params;
  const char* invalid;
};

// When several actions are given, their rank decides and not their order: "/A" "/D" and "/D/A"
// both delete, "/U" wins over "/A" and "/D", and "/D" wins over "/F". A word may hold several
// options, and "-" works like "/". A packet name without extension gets ".KLP"; only its last part
// is put in capitals, so "/home/me/lib" becomes "/home/me/LIB.KLP".
TEST(CommandLineWords, OptionsPriorityAndParameters) {
  const LineCase cases[] = {
      {{"/A", "PKT", "*.PAS"}, ArchiverAction::Add, false, false, "PKT.KLP", {"*.PAS"}, ""},
      {{"-a", "pkt", "x.pas"}, ArchiverAction::Add, false, false, "PKT.KLP", {"x.pas"}, ""},
      {{"/A", "/D", "PKT", "3"}, ArchiverAction::Delete, false, false, "PKT.KLP", {"3"}, ""},
      {{"/D/A", "PKT", "3"}, ArchiverAction::Delete, false, false, "PKT.KLP", {"3"}, ""},
      {{"/U", "/A", "PKT"}, ArchiverAction::UpdateTitle, false, false, "PKT.KLP", {}, ""},
      {{"/F", "-d", "PKT"}, ArchiverAction::Delete, false, false, "PKT.KLP", {}, ""},
      {{"/a", "/c", "pkt.old", "a", "b"}, ArchiverAction::Add, true, false, "PKT.OLD", {"a", "b"}, ""},
      {{"-a-c", "PKT"}, ArchiverAction::Add, true, false, "PKT.KLP", {}, ""},
      {{"/A/A", "PKT"}, ArchiverAction::Add, false, false, "PKT.KLP", {}, "/A"},  // the first one counts
      {{"/?", "PKT"}, ArchiverAction::NoAction, false, true, "PKT.KLP", {}, ""},
      {{"-h"}, ArchiverAction::NoAction, false, true, "", {}, ""},
      {{"/A", "PKT", "/X"}, ArchiverAction::Add, false, false, "PKT.KLP", {}, "/X"},
      {{"/A", "PKT", "-q"}, ArchiverAction::Add, false, false, "PKT.KLP", {}, "-q"},
      // "/" separates directories here: paths never hide an option.
      {{"-a", "/home/me/lib", "src/d/x.pas", "a-c.pas"}, ArchiverAction::Add, false, false, "/home/me/LIB.KLP",
       {"src/d/x.pas", "a-c.pas"}, ""},
      {{"-a", "/tmp/home/alice/LIB", "x.pas"}, ArchiverAction::Add, false, false, "/tmp/home/alice/LIB.KLP",
       {"x.pas"}, ""},
      {{"home/alice/LIB", "/A", "x.pas"}, ArchiverAction::Add, false, false, "home/alice/LIB.KLP", {"x.pas"}, ""},
      {{"/d/u", "/dev/LIB"}, ArchiverAction::UpdateTitle, false, false, "/dev/LIB.KLP", {}, ""},
      // Each word is one parameter, blanks and all.
      {{"/A", "B", "my file.pas"}, ArchiverAction::Add, false, false, "B.KLP", {"my file.pas"}, ""},
      {{"/A", "my lib", "x.pas"}, ArchiverAction::Add, false, false, "MY LIB.KLP", {"x.pas"}, ""},
      {{"/D", "P", "old notes.txt"}, ArchiverAction::Delete, false, false, "P.KLP", {"old notes.txt"}, ""},
      {{"PKT"}, ArchiverAction::NoAction, false, false, "PKT.KLP", {}, ""},
      {{"/A", ".hidden", "x"}, ArchiverAction::Add, false, false, ".HIDDEN.KLP", {"x"}, ""},
      {{"/A", "lib/", "x"}, ArchiverAction::Add, false, false, "", {"x"}, ""},  // names no packet
  };
  for (const LineCase& c : cases) {
    std::string trace;
    // The brackets show where each word ends, so a parameter with a blank in it can be told from
    // two words.
    for (const std::string& w : c.words) trace += "[" + w + "]";
    SCOPED_TRACE(trace);
    CommandLine cl = ParseCommandLine(c.words);
    EXPECT_EQ(cl.action, c.action);
    EXPECT_EQ(cl.confirm, c.confirm);
    EXPECT_EQ(cl.help, c.help);
    EXPECT_EQ(cl.packet, c.packet);
    EXPECT_EQ(cl.params, c.params);
    EXPECT_EQ(cl.invalid, c.invalid);
  }
  // A word that ends in a directory names no packet. It comes back unchanged in bad_packet, while
  // the "lib/" row above shows that packet itself stays empty.
  for (const char* dir : {"/", "lib/", ".", ".."}) EXPECT_EQ(ParseCommandLine({"/A", dir, "x"}).bad_packet, dir);
  EXPECT_TRUE(ParseCommandLine({}).empty);
  // Words that are empty or blank count as no words at all.
  EXPECT_TRUE(ParseCommandLine({"", " "}).empty);
}

TEST(CommandLineWords, UsageTextHasItsBlankLineAfterTheFirstLine) {
  std::string text = UsageText();
  // Searching backwards from position 0 can only match at the start, so this is a test of the
  // prefix.
  EXPECT_EQ(text.rfind("Usage: KELP [Options] Filename[.KLP] [files...]\n\nParameters:\n", 0), 0u);
  EXPECT_NE(text.find("\n  AND/OR \n  filenums..  one or more file numbers contained in KELP file.\n"),
            std::string::npos);
  // 39 is the length of the expected last line with its line break. For a shorter text the
  // subtraction would wrap around and substr would throw.
  EXPECT_EQ(text.substr(text.size() - 39), "  /?          display this help screen\n");
  EXPECT_EQ(ActionLabel(ArchiverAction::UpdateTitle), "Update Title in KELP file");
}

TEST(RunTexts, ResultMessagesAndProgressRows) {
  EXPECT_EQ(ResultMessage(2), "Failed because a file in the list wasn't found");
  // 10002 shares the text of 2. Further down, 9964 gets only its number, while 9972 and 9973 get
  // number and reason.
  EXPECT_EQ(ResultMessage(10002), "Failed because a file in the list wasn't found");
  EXPECT_EQ(ResultMessage(2926), "Canceled on request, old archive was restored");
  EXPECT_EQ(ResultMessage(9967), "No files to compress, freshen or delete.  Check commandline");
  EXPECT_EQ(ResultMessage(9964), "Failed due to error 9964");
  EXPECT_EQ(ResultMessage(9972), "Failed due to error 9972: Too many entries for one packet (at most 65535)");
  EXPECT_EQ(ResultMessage(9973), "Failed due to error 9973: Packet is in use by another program");

  // Up to 63 full blocks there is one dot for each started 4096 bytes: 4097 bytes need 2. Above
  // that the step is total / 63, rounded down, and the remainder takes a 64th dot: 1000000 / 63 is
  // 15873, which covers 999999 bytes in 63 dots and leaves one byte. An empty total has no dots
  // but still a step of 4096.
  struct { uint32_t total, dots, step; } rows[] = {
      {0, 0, 4096}, {1, 1, 4096}, {4096, 1, 4096}, {4097, 2, 4096},
      {63 * 4096, 63, 4096}, {63 * 4096 + 1, 64, (63 * 4096 + 1) / 63}, {1000000, 64, 1000000 / 63},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.total);
    ProgressRow row = ProgressRowFor(r.total);
    EXPECT_EQ(row.dots, r.dots);
    EXPECT_EQ(row.step, r.step);
  }
}

TEST(RunTexts, WorkDirectoryGoesUnderPktmpWhenItExists) {
  TempDir d;
  // A failure here leaves the test before PKTMP is set, so no later test can see a changed
  // environment.
  ASSERT_EQ(d.Make(TempRoot(), "kelp-pktmp-"), 0);
  ::setenv("PKTMP", d.Path().c_str(), 1);
  EXPECT_EQ(WorkDirectoryParent(), d.Path());
  ::setenv("PKTMP", (d.Path() + "/missing").c_str(), 1);
  // A PKTMP that names a missing directory is treated like one that is not set.
  EXPECT_EQ(WorkDirectoryParent(), TempRoot());
  ::unsetenv("PKTMP");
  EXPECT_EQ(WorkDirectoryParent(), TempRoot());
}

}  // namespace
}  // namespace kelp
