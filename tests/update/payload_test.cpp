#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "common/dos.h"
#include "engine/packet.h"
#include "engine/policy.h"
#include "engine/rewrite.h"
#include "update/areas.h"
#include "update/payload.h"
#include "tests/support/files.h"
#include "update/setup.h"

namespace kelp {
namespace {

constexpr auto& Read = test::ReadBytes;
constexpr auto& Write = test::WriteBytes;

TEST(AreaTable, RowsAndTitles) {
  for (int n = 1; n <= kAreaCount; ++n) EXPECT_EQ(AreaRow(n).size(), kAreaRowLength) << n;
  EXPECT_EQ(AreaRow(1).substr(0, 9), "ANSI.KLP,");
  EXPECT_EQ(AreaRow(58).substr(0, 12), "WIN-OS2.KLP,");
  EXPECT_NE(AreaRow(42).back(), ' ');  // PRINTING.KLP fills the whole row
  for (int n = 1; n <= kAreaCount; ++n)
    if (n != 42) EXPECT_EQ(AreaRow(n).back(), ' ') << n;
  struct Case {
    const char* path;
    const char* title;
  } cases[] = {
      {"C:\\KELP\\MISC.KLP", "ANYTHING NOT OTHERWISE CLASSIFIED"},
      {"/home/me/kelp/MISC.KLP", "ANYTHING NOT OTHERWISE CLASSIFIED"},
      {"C:\\KELP\\NEWAREA.KLP", "UNKNOWN TITLE"},
      {"S.KLP", "ARCHIVE HANDLING"},  // the first row holding the name
      {"misc.klp", "UNKNOWN TITLE"},  // case-sensitive
      {"DOS.KLP", "DOS & ENVIRONMENT ROUTINES"},
      {"PRINTING.KLP", "PRINTING/PRINTER MANAGEMENT ROUTINES"},
      {"CRC.KLP", "16/32 BIT CRC ROUTINES"},
  };
  for (const Case& c : cases) EXPECT_EQ(AreaTitle(c.path), c.title) << c.path;
}

TEST(AreaTable, ObsoleteItemsAndIntroduction) {
  ObsoleteTable t = ObsoleteItems();
  EXPECT_EQ(t[0].packet, "CRC.KLP");
  EXPECT_EQ(t[0].crc32, 0xAFACF224u);
  EXPECT_EQ(t[11].packet, "DELPHI.KLP");
  EXPECT_EQ(t[11].crc32, 0x9F508A88u);
  for (int i = 12; i < kObsoleteSlots; ++i) EXPECT_TRUE(t[i].packet.empty());
  ObsoleteSlot(t, 21, 1, "X.KLP");  // ignored
  ObsoleteSlot(t, 20, 7, "X.KLP");
  EXPECT_EQ(t[19].crc32, 7u);
  std::string all;
  for (std::string_view line : IntroText()) {
    EXPECT_LE(line.size(), 80u);
    all += std::string(line) + "\n";
  }
  EXPECT_NE(all.find("MUST be ~KELP~ verison 3.x  files"), std::string::npos);
  EXPECT_NE(all.find("~NEWFOR.3xx~"), std::string::npos);
  EXPECT_TRUE(IntroText()[2].empty());
  EXPECT_TRUE(IntroText()[9].empty());
}

class Payload : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(dir.Make(TempRoot(), "payload-test-"), 0); }
  std::string P(const std::string& name) { return JoinPath(dir.Path(), name); }
  TempDir dir;
};

TEST_F(Payload, ImageSizeOfMzElfAndOtherFiles) {
  // MZ: 3 pages, 100 bytes used in the last: 2 * 512 + 100.
  std::string mz(1124, '\0');
  mz[0] = 'M', mz[1] = 'Z', mz[2] = 100, mz[4] = 3;
  Write(P("a.exe"), mz + "PAYLOAD");
  ProgramImage s = ReadImageSize(P("a.exe"));
  EXPECT_EQ(s.image_size, 1124u);
  EXPECT_EQ(s.file_size, 1131u);
  EXPECT_TRUE(s.HasPayload());
  mz[2] = 0;  // last-page count 0: whole pages
  Write(P("b.exe"), mz);
  EXPECT_EQ(ReadImageSize(P("b.exe")).image_size, 1536u);
  mz[2] = 100, mz[4] = 0;  // no pages: no image, never a wrapped size
  Write(P("c.exe"), mz);
  EXPECT_EQ(ReadImageSize(P("c.exe")).image_size, 0u);
  Write(P("text"), "plain text, no program header at all");
  EXPECT_EQ(ReadImageSize(P("text")).image_size, 0u);  // the whole file is payload
  EXPECT_EQ(ReadImageSize(P("missing")).file_size, 0u);
  // This test program itself: an ELF file whose image is all of it.
  ProgramImage self = ReadImageSize(OwnProgramPath());
  EXPECT_GT(self.image_size, 0u);
  EXPECT_FALSE(self.HasPayload());
  std::string prog = Read(OwnProgramPath());
  Write(P("with"), prog + "behind the image");
  ProgramImage with = ReadImageSize(P("with"));
  EXPECT_EQ(with.image_size, prog.size());
  EXPECT_EQ(with.PayloadSize(), 16u);
  EXPECT_FALSE(with.CutShort());
  // Cut short inside its image: the image as far as the file goes, what the
  // headers claim beside it.
  Write(P("cut"), prog.substr(0, prog.size() / 2));
  ProgramImage cut = ReadImageSize(P("cut"));
  EXPECT_EQ(cut.image_size, prog.size() / 2);
  EXPECT_EQ(cut.claimed_size, prog.size());
  EXPECT_TRUE(cut.CutShort());
  EXPECT_FALSE(cut.HasPayload());
}

TEST_F(Payload, CopyPayloadTakesEverythingBehindTheImage) {
  std::string mz(512, 'x');
  mz[0] = 'M', mz[1] = 'Z', mz[2] = 0, mz[4] = 1;
  std::string payload(200000, 'p');
  Write(P("u.exe"), mz + payload);
  ASSERT_EQ(CopyPayload(P("u.exe"), P("KELP9608.DDD"), 512), 0);
  EXPECT_EQ(Read(P("KELP9608.DDD")), payload);
  EXPECT_NE(CopyPayload(P("nothere.exe"), P("W"), 512), 0);
  EXPECT_NE(CopyPayload(P("u.exe"), P("no/such/dir/W"), 512), 0);
  // A program cut short inside its own image: no payload to copy.
  Write(P("cut.exe"), mz.substr(0, 300));
  ProgramImage cut = ReadImageSize(P("cut.exe"));
  EXPECT_EQ(cut.PayloadSize(), 0u);
  EXPECT_TRUE(cut.CutShort());
  EXPECT_EQ(CopyPayload(P("cut.exe"), P("W2"), cut.image_size), kDosShortRead);
}

TEST_F(Payload, BundleWritesTheImageAndThePacketByteForByte) {
  Write(P("snippet.pas"), "program p; begin end.\r\n");
  InitEngine();
  EXPECT_EQ(CreatePacket(P("NEW.KLP")), 0);
  ASSERT_EQ(AddFile(P("snippet.pas")), 0);
  EXPECT_EQ(OpenPacket(P("NEW.KLP")), 0);
  PacketTrailer t;
  EXPECT_EQ(WriteTrailer(t, 1), 0);
  ClosePacket();
  InitEngine();
  std::string prog = Read(OwnProgramPath());
  ASSERT_EQ(BundleUpdate(OwnProgramPath(), P("NEW.KLP"), P("update")), 0);
  EXPECT_EQ(Read(P("update")), prog + Read(P("NEW.KLP")));
  struct stat st;
  ASSERT_EQ(::stat(P("update").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Readers find the packet behind the image, which counts as leading bytes.
  ASSERT_EQ(OpenExistingPacket(P("update")), 0);
  EXPECT_EQ(FirstEntryOffset(), static_cast<int64_t>(prog.size()));
  ClosePacket();
  InitEngine();
  // A bundle of a bundle carries one image and the new packet only.
  ASSERT_EQ(BundleUpdate(P("update"), P("NEW.KLP"), P("again")), 0);
  EXPECT_EQ(Read(P("again")), Read(P("update")));
  Write(P("BAD.KLP"), "not a packet");
  EXPECT_NE(BundleUpdate(OwnProgramPath(), P("BAD.KLP"), P("bad")), 0);
  EXPECT_FALSE(FileExists(P("bad")));
}

TEST(PrepareUpdate, AProgramFileThatCannotBeReadIsSaidSo) {
  // Run but not readable (mode 711 for another user): the payload behind it
  // cannot be found, and the run must not go on as if there were none.
  const std::string program = OwnProgramPath();
  SetFaultHook([&](DosOp op, const std::string& path) -> uint16_t {
    return op == DosOp::Open && path == program ? kDosAccessDenied : 0;
  });
  UpdateSetup setup;
  const std::string said = PrepareUpdate(program, setup);
  SetFaultHook(nullptr);
  EXPECT_EQ(said.rfind("ERROR : " + program + ". ", 0), 0u) << said;
  EXPECT_EQ(said.find("GREPKELP"), std::string::npos) << said;
}

TEST(PrepareUpdate, AWorkDirectoryAKilledRunLeftGoesWithTheNextRun) {
  TempDir tmp;
  ASSERT_EQ(tmp.Make(TempRoot(), "kelpupd-test-"), 0);
  const char* old_tmpdir = std::getenv("TMPDIR");
  const std::string saved = old_tmpdir ? old_tmpdir : "";
  ::setenv("TMPDIR", tmp.Path().c_str(), 1);
  const int pid = ::fork();
  if (pid == 0) _exit(0);
  ASSERT_GT(pid, 0);
  ::waitpid(pid, nullptr, 0);
  const std::string dead = JoinPath(tmp.Path(), std::string(kWorkDirBase) + std::to_string(pid) + "-Ab12Cd");
  const std::string live = JoinPath(tmp.Path(), std::string(kWorkDirBase) + "1-Xy34Zw");  // init never ends
  ASSERT_EQ(MakeDir(dead), 0);
  ASSERT_EQ(MakeDir(live), 0);
  Write(JoinPath(dead, kWorkFileName), "a payload copied out");
  {
    UpdateSetup setup;
    PrepareUpdate(OwnProgramPath(), setup);  // whatever it finds to install
    EXPECT_FALSE(DirectoryExists(dead));
    EXPECT_TRUE(DirectoryExists(live));
    EXPECT_NE(NamePart(setup.work.Path()).find(std::string(kWorkDirBase) + std::to_string(::getpid()) + "-"),
              std::string::npos)
        << setup.work.Path();
  }
  if (old_tmpdir) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace kelp
