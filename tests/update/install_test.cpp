// Installing and removing snippets without a screen: names, fields, texts,
// trailers, skips, removals by position, and batches that give the bytes of
// one snippet at a time.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/dos.h"
#include "engine/packet.h"
#include "engine/policy.h"
#include "tests/support/cases.h"
#include "tests/support/packet_bytes.h"
#include "update/install.h"
#include "tests/support/files.h"

namespace kelp {
namespace {

constexpr auto& Read = test::ReadBytes;
constexpr auto& Write = test::WriteBytes;

test::HandEntry Snip(const std::string& packet, const std::string& text, const std::string& subject = "S") {
  test::HandEntry e;
  e.name = "X.PAS";
  e.text = text;
  e.packet = packet;
  e.subject = subject;
  e.author = "A. WRITER";
  e.keys = "K1,K2";
  e.method = '1';
  e.attribute = 0x20;
  return e;
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    InitEngine();
    ASSERT_EQ(root.Make(TempRoot(), "install-test-"), 0);
    lib = JoinPath(root.Path(), "lib");
    work = JoinPath(root.Path(), "work");
    ASSERT_EQ(MakeDir(lib), 0);
    ASSERT_EQ(MakeDir(work), 0);
  }
  void TearDown() override { InitEngine(); }
  std::string L(const std::string& name) { return JoinPath(lib, name); }

  // Installs the payload into lib; the events in order.
  std::vector<UpdateEvent> Run(const std::vector<test::HandEntry>& payload, bool group_all = true,
                               bool one_at_a_time = false) {
    const std::string src = JoinPath(root.Path(), "SOURCE.KLP");
    Write(src, test::BuildPacket(payload));
    UpdateSource source;
    EXPECT_EQ(ReadUpdateSource(src, source), 0);
    std::vector<UpdateEvent> events;
    Installer inst(source, lib, work, [&](const UpdateEvent& ev) { events.push_back(ev); });
    inst.SetGroupAll(group_all);
    inst.SetOneAtATime(one_at_a_time);
    for (size_t i = 0; i < source.entries.size(); ++i) EXPECT_EQ(inst.Add(i), 0);
    EXPECT_EQ(inst.Flush(), 0);
    std::vector<std::string> left;
    ListDirectory(work, left);
    EXPECT_TRUE(left.empty()) << "work files left: " << left.size();
    return events;
  }

  TempDir root;
  std::string lib, work;
};

TEST_F(Install, NewPacketsGetTheirAreaTitleAndTheFirstNumber) {
  auto ev = Run({Snip("MISC.KLP", "one\r\n\x1A", "First"), Snip("NEWAREA.KLP", "two\r\n\x1A"),
                 Snip("MISC.KLP", "three\r\n\x1A", "Third")});
  ASSERT_EQ(ev.size(), 3u);
  test::ParsedPacket misc = test::ParsePacket(Read(L("MISC.KLP")));
  ASSERT_EQ(misc.error, "");
  EXPECT_EQ(misc.title, "ANYTHING NOT OTHERWISE CLASSIFIED");
  ASSERT_EQ(misc.entries.size(), 2u);
  EXPECT_EQ(misc.count, 2);
  EXPECT_EQ(misc.entries[0].name, "0001.PAS");
  EXPECT_EQ(misc.entries[1].name, "0002.PAS");
  EXPECT_EQ(test::ParsePacket(Read(L("NEWAREA.KLP"))).title, "UNKNOWN TITLE");
  // The fields come from the payload entry, the text byte for byte.
  const test::ParsedEntry& e = misc.entries[0];
  EXPECT_EQ(e.text, "one\r\n\x1A");
  EXPECT_EQ(e.crc32, test::TextCrc32("one\r\n\x1A"));
  EXPECT_EQ(e.subject, "First");
  EXPECT_EQ(e.author, "A. WRITER");
  EXPECT_EQ(e.keywords, "K1,K2");
  EXPECT_EQ(e.packet_name, "MISC.KLP");
  EXPECT_EQ(e.date, test::kSampleDate);
  EXPECT_EQ(e.time, test::kSampleTime);
  EXPECT_EQ(e.attribute, 0x20);
}

TEST_F(Install, NextNumberTrailerCountsAndSkips) {
  // A packet of 95 entries whose trailer counts wrongly: the new entry is
  // numbered after the entries present and the trailer counts them.
  std::vector<test::HandEntry> old;
  for (int i = 0; i < 95; ++i) old.push_back(Snip("DOS.KLP", "old " + std::to_string(i)));
  Write(L("DOS.KLP"), test::BuildPacket(old, {.trailer_count = 0, .title = "MY DOS"}));
  // An entryless packet and a file that is no packet are left alone.
  Write(L("EMPTY.KLP"), test::BuildPacket({}, {.title = "NOTHING"}));
  Write(L("TEXT.KLP"), "just some text");
  const std::string empty_before = Read(L("EMPTY.KLP"));
  auto ev = Run({
      Snip("DOS.KLP", "new text\x1A more\r\n"),  // a 1A inside is a character
      Snip("DOS.KLP", "old 7"),                   // present already
      Snip("DOS.KLP", "new text\x1A more\r\n"),  // twice in the payload
      Snip("EMPTY.KLP", "x"),
      Snip("TEXT.KLP", "y"),
      Snip("../X.KLP", "z"),  // a name, never a path
  });
  test::ParsedPacket dos = test::ParsePacket(Read(L("DOS.KLP")));
  ASSERT_EQ(dos.error, "");
  ASSERT_EQ(dos.entries.size(), 96u);
  EXPECT_EQ(dos.count, 96);
  EXPECT_EQ(dos.title, "MY DOS");
  EXPECT_EQ(dos.entries[95].name, "0096.PAS");
  EXPECT_EQ(dos.entries[95].text, "new text\x1A more\r\n");
  EXPECT_EQ(Read(L("EMPTY.KLP")), empty_before);
  EXPECT_EQ(Read(L("TEXT.KLP")), "just some text");
  EXPECT_TRUE(FileExists(L("X.KLP")));
  EXPECT_FALSE(FileExists(JoinPath(root.Path(), "X.KLP")));
  using K = UpdateEvent::Kind;
  std::map<K, int> kinds;
  for (const UpdateEvent& e : ev) ++kinds[e.kind];
  EXPECT_EQ(kinds[K::Installed], 2);  // DOS.KLP and X.KLP
  EXPECT_EQ(kinds[K::Present], 2);
  EXPECT_EQ(kinds[K::NotPacket], 2);
}

TEST_F(Install, ASecondRunChangesNothing) {
  std::vector<test::HandEntry> payload = {Snip("CRC.KLP", "a"), Snip("MISC.KLP", "b"), Snip("CRC.KLP", "c")};
  Write(L("CRC.KLP"), test::BuildPacket({Snip("CRC.KLP", "old")}, {.title = "CRCS"}));
  Run(payload);
  const std::string crc = Read(L("CRC.KLP")), misc = Read(L("MISC.KLP"));
  auto ev = Run(payload);
  for (const UpdateEvent& e : ev) EXPECT_EQ(e.kind, UpdateEvent::Kind::Present);
  EXPECT_EQ(Read(L("CRC.KLP")), crc);
  EXPECT_EQ(Read(L("MISC.KLP")), misc);
  EXPECT_EQ(test::ParsePacket(crc).entries.size(), 3u);
}

TEST_F(Install, BatchesGiveTheBytesOfOneAtATime) {
  std::vector<test::HandEntry> payload;
  for (int i = 0; i < 12; ++i) {
    const char* packets[] = {"STRINGS.KLP", "MATH.KLP", "FILES.KLP"};
    payload.push_back(Snip(packets[i % 3], "text number " + std::to_string(i) + std::string(i * 50, 'q')));
  }
  // A packet whose next numbers cross from four digits to five.
  std::vector<test::HandEntry> many;
  for (int i = 0; i < 9998; ++i) {
    many.push_back(Snip("FILES.KLP", std::to_string(i)));
    many.back().method = '0';
  }
  const std::string files = test::BuildPacket(many, {.title = "FILES"});
  Write(L("FILES.KLP"), files);
  // One rewrite a packet; FILES.KLP takes two, as its names grow a digit.
  int rewrites = 0;
  SetFaultHook([&](DosOp op, const std::string& path) -> uint16_t {
    if (op == DosOp::Rename && path.size() > 4 && path.substr(path.size() - 4) == ".)2(") ++rewrites;
    return 0;
  });
  Run(payload, /*group_all=*/true);
  SetFaultHook(nullptr);
  EXPECT_EQ(rewrites, 4);
  std::map<std::string, std::string> batched;
  for (const char* p : {"STRINGS.KLP", "MATH.KLP", "FILES.KLP"}) batched[p] = Read(L(p));
  test::ParsedPacket fp = test::ParsePacket(batched["FILES.KLP"]);
  ASSERT_EQ(fp.entries.size(), 10002u);
  EXPECT_EQ(fp.entries[9998].name, "9999.PAS");
  EXPECT_EQ(fp.entries[9999].name, "10000.PAS");
  EXPECT_EQ(fp.entries[10001].name, "10002.PAS");
  for (const char* p : {"STRINGS.KLP", "MATH.KLP"}) ASSERT_EQ(DeleteFile(L(p)), 0);
  Write(L("FILES.KLP"), files);
  Run(payload, /*group_all=*/false, /*one_at_a_time=*/true);
  for (const auto& [name, bytes] : batched) EXPECT_TRUE(Read(L(name)) == bytes) << name;
}

TEST_F(Install, RemovingTakesExactlyTheEntryOfThatCrc) {
  // Two entries of one name: only the one with the CRC goes.
  auto a = Snip("SORTING.KLP", "keep me"), b = Snip("SORTING.KLP", "obsolete"), c = Snip("SORTING.KLP", "me too");
  a.name = b.name = c.name = "0001.PAS";
  Write(L("SORTING.KLP"), test::BuildPacket({a, b, c}, {.trailer_count = 9, .title = "SORTS"}));
  Write(L("ONE.KLP"), test::BuildPacket({b}));
  Write(L("EMPTY.KLP"), test::BuildPacket({}));
  const std::string empty = Read(L("EMPTY.KLP"));
  std::vector<UpdateEvent> ev;
  auto note = [&](const UpdateEvent& e) { ev.push_back(e); };
  const uint32_t crc = test::TextCrc32("obsolete");
  EXPECT_EQ(RemoveObsolete(L("SORTING.KLP"), crc, note), 0);
  test::ParsedPacket s = test::ParsePacket(Read(L("SORTING.KLP")));
  ASSERT_EQ(s.entries.size(), 2u);
  EXPECT_EQ(s.entries[0].text, "keep me");
  EXPECT_EQ(s.entries[1].text, "me too");
  EXPECT_EQ(s.count, 2);
  EXPECT_EQ(s.title, "SORTS");
  const std::string after = Read(L("SORTING.KLP"));
  EXPECT_EQ(RemoveObsolete(L("SORTING.KLP"), crc, note), 0);  // no match: unchanged
  EXPECT_EQ(Read(L("SORTING.KLP")), after);
  EXPECT_EQ(RemoveObsolete(L("ONE.KLP"), crc, note), 0);      // the last entry: erased
  EXPECT_FALSE(FileExists(L("ONE.KLP")));
  EXPECT_EQ(RemoveObsolete(L("EMPTY.KLP"), crc, note), 0);
  EXPECT_EQ(Read(L("EMPTY.KLP")), empty);
  EXPECT_EQ(RemoveObsolete(L("MISSING.KLP"), crc, note), 0);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_FALSE(ev[0].erased);
  EXPECT_TRUE(ev[1].erased);
  // The table's slots, joined to the directory.
  ObsoleteTable t{};
  ObsoleteSlot(t, 3, test::TextCrc32("keep me"), "sorting.klp");
  EXPECT_EQ(RemoveObsoleteItems(lib, t, {}), 0);
  EXPECT_EQ(test::ParsePacket(Read(L("SORTING.KLP"))).entries.size(), 1u);
}

TEST(InstallPieces, PacketFilesNamesAndDestinations) {
  TempDir d;
  ASSERT_EQ(d.Make(TempRoot(), "install-pieces-"), 0);
  struct Case {
    const char* what;
    std::string bytes;
    bool packet;
  } cases[] = {
      {"a packet", test::BuildPacket({Snip("A.KLP", "x")}), true},
      {"entryless", test::BuildPacket({}), false},
      {"short", "ab-k", false},
      {"leading bytes", test::BuildPacket({Snip("A.KLP", "x")}, {.leading = "MZ"}), false},
      {"text", "hello world", false},
  };
  test::ForEachCase(cases, [&](const Case& c) {
    const std::string p = JoinPath(d.Path(), "P.KLP");
    Write(p, c.bytes);
    EXPECT_EQ(IsPacketFile(p), c.packet);
  });
  EXPECT_FALSE(IsPacketFile(JoinPath(d.Path(), "NONE.KLP")));
  EXPECT_EQ(SnippetEntryName(0), "0001.PAS");
  EXPECT_EQ(SnippetEntryName(95), "0096.PAS");
  EXPECT_EQ(SnippetEntryName(9999), "10000.PAS");
  EntryHeader h;
  h.packet_name.Set("misc.klp");
  EXPECT_EQ(DestinationPath("/lib", h), "/lib/MISC.KLP");
  h.packet_name.Set("..\\..\\X.KLP");
  EXPECT_EQ(DestinationPath("/lib/", h), "/lib/X.KLP");
  h.packet_name.Set("..");
  EXPECT_EQ(DestinationPath("/lib", h), "");
}

}  // namespace
}  // namespace kelp
