// Locating the packet directory and the program search with its home walk.
#include "reader/core/packet_dir.h"

#include <unistd.h>

#include "reader_fixture.h"

namespace kelp {
namespace {

class PacketDirTest : public test::ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    ForgetHomeWalks();
    SetSearchHome("");
    MakeDir(Path("work"));
    ChangeDir(Path("work"));
  }
  void TearDown() override {
    ForgetHomeWalks();
    SetWalkLimit(20000);
    ReaderTest::TearDown();
  }
};

TEST_F(PacketDirTest, KelpWinsAndCrtKlpKeepsTheGivenDirectory) {
  MakeDir(Path("env"));
  MakeDir(Path("given"));
  test::WriteText(Path("given/CRT.KLP"), "x");
  env_.Set("KELP", Path("env"));
  // CRT.KLP in the given directory keeps it ...
  EXPECT_EQ(LocatePacketDir(Path("given/")), Path("given/"));
  // ... otherwise KELP names the directory.
  MakeDir(Path("other"));
  EXPECT_EQ(LocatePacketDir(Path("other")), Path("env/"));
  env_.Unset("KELP");
  EXPECT_EQ(LocatePacketDir(Path("given")), Path("given/"));
}

TEST_F(PacketDirTest, AnExistingDirectoryWithoutCrtKlpStaysItself) {
  MakeDir(Path("packets"));
  EXPECT_EQ(LocatePacketDir(Path("packets")), Path("packets/"));
  EXPECT_EQ(LocatePacketDir(Path("PACKETS/")), Path("packets/"));
}

TEST_F(PacketDirTest, NothingGivenSearchesTheCurrentDirectoryPathAndHomeOnce) {
  // Nothing anywhere: the current directory.
  EXPECT_EQ(LocatePacketDir(""), Path("work/"));
  // In the home directory, below a hidden directory and a link that would
  // be found first, and in a visible one.
  MakeDir(Path("home/.hidden"));
  test::WriteText(Path("home/.hidden/A.KLP"), "x");
  MakeDir(Path("home/b"));
  MakeDir(Path("home/b/deep"));
  test::WriteText(Path("home/b/deep/DOS.KLP"), "x");
  ASSERT_EQ(::symlink(Path("home/.hidden").c_str(), Path("home/a-link").c_str()), 0);
  ForgetHomeWalks();
  EXPECT_EQ(LocatePacketDir(""), Path("home/b/deep/"));
  EXPECT_EQ(LocatePacketDir("/no/such/dir"), Path("home/b/deep/"));
  EXPECT_EQ(HomeWalkCount(), 1);  // the second search used the first walk
  // A directory of PATH comes before the home directory.
  MakeDir(Path("bin"));
  test::WriteText(Path("bin/crt.klp"), "x");
  env_.Set("PATH", Path("nothing") + ":" + Path("bin"));
  EXPECT_EQ(LocatePacketDir(""), Path("bin/"));
  // And the current directory before both.
  test::WriteText(Path("work/MINE.KLP"), "x");
  EXPECT_EQ(LocatePacketDir(""), Path("work/"));
  EXPECT_EQ(ProgramSearch("*.klp"), Path("work/MINE.KLP"));
}

TEST_F(PacketDirTest, TheWalkGivesUpAtItsLimit) {
  MakeDir(Path("home/a"));
  MakeDir(Path("home/b"));
  test::WriteText(Path("home/b/X.KLP"), "x");
  SetWalkLimit(2);  // home and home/a
  EXPECT_EQ(ProgramSearch("X.KLP"), "");
  SetWalkLimit(3);
  ForgetHomeWalks();
  EXPECT_EQ(ProgramSearch("X.KLP"), Path("home/b/X.KLP"));
}

}  // namespace
}  // namespace kelp
