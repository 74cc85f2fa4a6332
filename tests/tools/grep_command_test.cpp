// kelptool grep over packets made with kelptool add.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/dos.h"
#include "tools/kelptool.h"

namespace kelp {
namespace {

// Each test runs inside its own temporary directory, so packets are named by relative paths and a
// search of "." prints them as "./A.KLP".
class KelptoolGrep : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = CurrentDir();
    ASSERT_EQ(tmp_.Make(TempRoot(), "grep-test-"), 0);
    ASSERT_EQ(ChangeDir(tmp_.Path()), 0);
    // The order fixes the entry numbers: qsort.pas is entry 1 of A.KLP and crc.pas entry 2.
    // Author, subject and keywords come from the KELP= first line.
    Add("A.KLP", "qsort.pas", "KELP=J. DOE,Quick sort of integers,SORT\r\nprogram q;\r\n");
    Add("A.KLP", "crc.pas", "KELP=A. SMITH,Table CRC,CRC\r\nunit c; { polynomial }\r\n");
    Add("B.KLP", "mouse.pas", "KELP=J. DOE,Mouse cursor,MOUSE\r\nunit m;\r\n");
  }
  // The current directory belongs to the whole process, so later tests would otherwise start in
  // this one's directory.
  void TearDown() override { ChangeDir(old_); }
  void Add(const std::string& packet, const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
    std::ostringstream out, err;
    ASSERT_EQ(RunKelpTool({"add", packet, file}, out, err), 0) << err.str();
  }
  // Clears both streams first, so out and err hold the last call's output alone.
  int Grep(std::vector<std::string> args) {
    out.str("");
    err.str("");
    args.insert(args.begin(), "grep");
    return RunKelpTool(args, out, err);
  }
  std::ostringstream out, err;
  std::string old_;
  TempDir tmp_;
};

// Exit codes: 0 for a hit, 1 for none or a path that does not exist, 2 for bad arguments.
TEST_F(KelptoolGrep, PrintsOneLinePerHitWithTheExitCodeOfTheOutcome) {
  EXPECT_EQ(Grep({"doe", "."}), 0);
  std::istringstream lines(out.str());
  std::string a, b, rest;
  std::getline(lines, a);
  std::getline(lines, b);
  std::getline(lines, rest);
  EXPECT_EQ(a.substr(0, 20), "./A.KLP\t1\tqsort.pas\t");
  // The first 20 characters end at the tab after the name; a ten-character date fills 20 to 29.
  EXPECT_EQ(a.substr(30), "\tJ. DOE\tQuick sort of integers");  // after the date
  EXPECT_EQ(b.substr(0, 20), "./B.KLP\t1\tmouse.pas\t");
  EXPECT_TRUE(rest.empty());
  // Both words must be in one entry; here they are in different ones.
  EXPECT_EQ(Grep({"sort&smith", "A.KLP"}), 1);  // no hit
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(Grep({"polynomial", "."}), 1);       // only in the text
  EXPECT_EQ(Grep({"polynomial", ".", "--text"}), 0);
  EXPECT_NE(out.str().find("crc.pas"), std::string::npos);
  EXPECT_EQ(Grep({"doe", ".", "--since", "13/45/99"}), 2);
  EXPECT_EQ(Grep({}), 2);
  EXPECT_EQ(Grep({"--bogus", "."}), 2);  // an unknown option, also before the expression
  EXPECT_EQ(Grep({"doe", ".", "-x"}), 2);
  EXPECT_EQ(Grep({"doe", "nowhere"}), 1);
}

TEST_F(KelptoolGrep, IntoWritesTheResultPacketOrNone) {
  // Either word is enough: doe finds qsort.pas and mouse.pas, crc finds crc.pas, hence three
  // entries.
  EXPECT_EQ(Grep({"doe;crc", ".", "--into", "HITS.KLP"}), 0);
  std::ostringstream o, e;
  ASSERT_EQ(RunKelpTool({"info", "HITS.KLP"}, o, e), 0);
  EXPECT_NE(o.str().find("title: KELP FILES MATCHING : DOE|CRC"), std::string::npos) << o.str();
  EXPECT_NE(o.str().find("entries: 3"), std::string::npos) << o.str();
  ASSERT_EQ(RunKelpTool({"verify", "HITS.KLP"}, o, e), 0);
  // A search without hits also removes the result packet of the earlier one.
  EXPECT_EQ(Grep({"nothing", ".", "--into", "HITS.KLP"}), 1);
  EXPECT_FALSE(FileExists("HITS.KLP"));
  EXPECT_EQ(Grep({"doe", ".", "--json"}), 0);
  EXPECT_EQ(out.str().substr(0, 2), "[\n");
}

}  // namespace
}  // namespace kelp
