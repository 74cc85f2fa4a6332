// The update run on the scripted screen: the first screen with the path
// prompt and the progress box (golden files in tests/update/golden/, written
// anew with KELP_UPDATE_GOLDEN=1), Esc between snippets, a refused prompt,
// a path that is no directory of packets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "common/dos.h"
#include "engine/packet.h"
#include "reader/core/settings.h"
#include "screen/lineedit.h"
#include "screen/script_backend.h"
#include "tests/support/packet_bytes.h"
#include "update/screen_run.h"
#include "tests/support/golden.h"
#include "tests/support/files.h"

namespace kelp {
namespace {

constexpr auto& Read = test::ReadBytes;
constexpr auto& Write = test::WriteBytes;

void ExpectGolden(const std::string& name, const std::string& dump) {
  const std::string path = std::string(KELP_SOURCE_DIR) + "/tests/update/golden/" + name + ".txt";
  test::ExpectGoldenFile(path, dump);
}

test::HandEntry Snip(const std::string& packet, const std::string& text, const std::string& subject) {
  test::HandEntry e;
  e.name = "0001.PAS";
  e.text = text;
  e.packet = packet;
  e.subject = subject;
  e.method = '1';
  return e;
}

class UpdateScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    InitEngine();
    ClearNamedHistories();
    // A fixed parent, so that the paths on the screen have one length.
    ASSERT_EQ(root.Make("/tmp", "kelpupd-screen-"), 0);
    lib = JoinPath(root.Path(), "lib");
    ASSERT_EQ(MakeDir(lib), 0);
    Write(JoinPath(lib, "CRC.KLP"), test::BuildPacket({Snip("CRC.KLP", "old", "Old")}, {.title = "CRCS"}));
    // A program file: an MZ image of one page, then the payload.
    std::string mz(512, '\0');
    mz[0] = 'M', mz[1] = 'Z', mz[4] = 1;
    program = JoinPath(root.Path(), "KELPUPD.EXE");
    Write(program, mz + test::BuildPacket({Snip("CRC.KLP", "new crc", "A CRC-32 table"),
                                           Snip("MISC.KLP", "misc", "Anything"),
                                           Snip("CRC.KLP", "old", "Old")}));
    state.packet_dir = lib + "/";
  }
  void TearDown() override { InitEngine(); }
  // The dump with the random part of the directory's name made fixed.
  std::string Dump(const Grid& g) {
    std::string d = g.Dump();
    const std::string random = NamePart(root.Path()).substr(std::string("kelpupd-screen-").size());
    for (size_t at = d.find(random); at != std::string::npos; at = d.find(random, at)) d.replace(at, random.size(), std::string(random.size(), 'X'));
    // The elapsed time depends on the machine.
    for (size_t at = d.find("Time : "); at != std::string::npos; at = d.find("Time : ", at + 1)) d.replace(at + 7, 5, "mm:ss");
    return d;
  }
  int Run() {
    UpdateSetup setup;
    return RunUpdateOnScreen(screen, state, program, setup);
  }

  TempDir root;
  std::string lib, program;
  ReaderState state;
  ScriptBackend term;
  Screen screen{term};
};

TEST_F(UpdateScreen, FirstScreenProgressAndTheEnd) {
  term.RecordFrames(true);
  term.Then([&] { ExpectGolden("first_screen", Dump(screen.grid())); });
  term.Key(kKeyEnter);
  EXPECT_EQ(Run(), 0);
  // The progress box as it showed the last snippet.
  const Grid* last = nullptr;
  for (const Grid& g : term.Frames())
    if (g.RowText(16).find("3   CRC.KLP Old") != std::string::npos) last = &g;
  ASSERT_NE(last, nullptr);
  ExpectGolden("progress", Dump(*last));
  std::string fifty;  // columns 32 to 34 of the bar, which starts in column 7
  for (int c = 7 + 31; c < 7 + 34; ++c) fifty += static_cast<char>(last->At(18, c).ch);
  EXPECT_EQ(fifty, "50%");
  EXPECT_EQ(test::ParsePacket(Read(JoinPath(lib, "CRC.KLP"))).entries.size(), 2u);
  EXPECT_EQ(test::ParsePacket(Read(JoinPath(lib, "MISC.KLP"))).entries.size(), 1u);
  // The end: the screen cleared, the work directory gone.
  EXPECT_EQ(screen.RowText(12).find_first_not_of(' '), std::string::npos);
}

TEST_F(UpdateScreen, ALongPathKeepsItsEndInsideTheFrame) {
  std::string deep = lib;
  for (int i = 0; i < 4; ++i) ASSERT_EQ(MakeDir(deep = JoinPath(deep, "a-rather-long-directory-name")), 0);
  Write(JoinPath(deep, "CRC.KLP"), Read(JoinPath(lib, "CRC.KLP")));
  state.packet_dir = deep + "/";
  term.RecordFrames(true);
  term.Key(kKeyEnter);
  EXPECT_EQ(Run(), 0);
  const Grid* shown = nullptr;
  for (const Grid& g : term.Frames())
    if (g.RowText(22).find("KELP Path : ...") != std::string::npos) shown = &g;
  ASSERT_NE(shown, nullptr);
  const std::string row = shown->RowText(22);
  const std::string full = deep + "/";
  EXPECT_NE(row.find("KELP Path : ..." + full.substr(full.size() - 60)), std::string::npos) << row;
  EXPECT_EQ(shown->At(22, 4).ch, 'K') << row;
  EXPECT_EQ(shown->At(22, 80).ch, 0xBA) << row;  // the frame stays
}

TEST_F(UpdateScreen, TheNewsFileInTheViewerAtTheEnd) {
  const std::string start = CurrentDir();
  ASSERT_EQ(ChangeDir(root.Path()), 0);
  Write(JoinPath(root.Path(), "NEWFOR.3xx"), "What is new in this update.\r\nSecond line.\r\n");
  term.Key(kKeyEnter);
  bool shown = false;
  term.Then([&] {
    shown = screen.grid().Text().find("What is new in this update.") != std::string::npos;
    EXPECT_NE(screen.RowText(1).find(" VIEW : NEWFOR.3XX "), std::string::npos) << screen.RowText(1);  // no title: the name
    EXPECT_EQ(screen.AttrAt(2, 2), 0x0F);  // the text in attribute 15
  });
  term.Key(kKeyEsc);
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(shown);
  ChangeDir(start);
}

TEST_F(UpdateScreen, EscBetweenSnippetsAndKeysThatStay) {
  // Esc typed ahead: nothing is installed.
  term.Key(kKeyEnter).Key(kKeyEsc);
  const std::string crc = Read(JoinPath(lib, "CRC.KLP"));
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Read(JoinPath(lib, "CRC.KLP")), crc);
  EXPECT_FALSE(FileExists(JoinPath(lib, "MISC.KLP")));
  // Another key first: it stays pending, and the Esc behind it is not seen.
  term.Key(kKeyEnter).Type("x").Key(kKeyEsc);
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(FileExists(JoinPath(lib, "MISC.KLP")));
  EXPECT_EQ(screen.ReadKey(), CharKey('x'));
}

TEST_F(UpdateScreen, RefusedPromptAndWrongDirectory) {
  const std::string crc = Read(JoinPath(lib, "CRC.KLP"));
  term.Key(kKeyEsc);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Read(JoinPath(lib, "CRC.KLP")), crc);
  // A path that is no directory of packets: the message, a key, exit code 1.
  term.Key(kKeyCtrlY).Type(JoinPath(root.Path(), "nowhere")).Key(kKeyEnter);
  term.Then([&] {
    EXPECT_NE(screen.RowText(12).find("ERROR : " + JoinPath(root.Path(), "nowhere") + " does not exist"),
              std::string::npos)
        << screen.RowText(12);
  });
  term.Key(kKeyEnter);
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(Read(JoinPath(lib, "CRC.KLP")), crc);
  EXPECT_FALSE(FileExists(JoinPath(lib, "MISC.KLP")));
}

}  // namespace
}  // namespace kelp
