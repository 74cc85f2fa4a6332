// Rewrites: add, freshen and delete, the merge, hooks and every failure row.
#include "engine/rewrite.h"

#include <sys/stat.h>

#include <map>

#include "engine/entries.h"
#include "engine/masks.h"
#include "engine/packet.h"
#include "engine_test_util.h"

namespace kelp {
namespace {

using test::Bytes;
using test::EntryNames;
using test::ParsePacket;

// Helpers shared by the tests below. MakePacket and Trailer end with the packet closed, while the
// source files stay on disk, so a later mask such as *.PAS matches them as well as the files a
// test adds itself.
class RewriteTest : public test::EngineDirTest {
 protected:
  // Writes the files and packs them into a new packet with a trailer.
  void MakePacket(const std::string& packet, const std::map<std::string, std::string>& files) {
    FileMaskList masks;
    for (const auto& [name, text] : files) {
      test::WriteText(name, text);
      AddName(name, masks);
    }
    // A failed ASSERT returns from this helper only, and the calling test runs on. AddFiles closes
    // the packet, which is why Trailer has to open it again before it can write the title.
    ASSERT_EQ(CreatePacket(packet), 0);
    ASSERT_EQ(AddFiles(masks), 0);
    Trailer(packet, "MY TITLE", static_cast<uint32_t>(files.size()));
  }
  void Trailer(const std::string& packet, const std::string& title, uint32_t count) {
    ASSERT_EQ(OpenPacket(packet), 0);
    PacketTrailer t;
    t.title.Set(title);
    ASSERT_EQ(WriteTrailer(t, count), 0);
    ClosePacket();
  }
  // Answers the status of the rewrite.
  uint16_t Add(const std::string& packet, const std::string& mask) {
    // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not compile
    // in a function that returns a status.
    EXPECT_EQ(OpenPacket(packet), 0);
    FileMaskList masks;
    AddMask(mask, masks);
    return AddFiles(masks);
  }
  std::string Text(const test::ParsedPacket& p, const std::string& name) {
    // The first entry of that name wins, so a packet with two equal names needs its entries
    // checked by index. The marker text keeps a missing entry apart from one stored empty.
    for (const auto& e : p.entries) {
      if (e.name == name) return e.text;
    }
    return "<missing>";
  }
};

TEST_F(RewriteTest, ReplacesInPlaceAndInsertsInNameOrder) {
  MakePacket("P.KLP", {{"B.PAS", "bbb"}, {"D.PAS", "ddd"}});
  test::WriteText("B.PAS", test::SampleText(3000, 7));
  test::WriteText("C.PAS", "ccc");
  test::WriteText("a.pas", "aaa");
  ASSERT_EQ(Add("P.KLP", "B.PAS"), 0);
  EXPECT_FALSE(PacketIsOpen());  // every rewrite ends with the packet closed
  ASSERT_EQ(Add("P.KLP", "C.PAS"), 0);
  ASSERT_EQ(Add("P.KLP", "A.PAS"), 0);  // found whatever its case; stored under its real name
  auto p = ParsePacket(test::ReadBytes("P.KLP"));
  ASSERT_EQ(p.error, "");
  // Entries are ordered without regard to case: a.pas comes before B.PAS, though by byte value 'a'
  // (0x61) lies behind 'D' (0x44).
  EXPECT_EQ(EntryNames(p), (std::vector<std::string>{"a.pas", "B.PAS", "C.PAS", "D.PAS"}));
  EXPECT_EQ(Text(p, "B.PAS"), test::SampleText(3000, 7));
  EXPECT_EQ(Text(p, "D.PAS"), "ddd");
  // The old trailer travels with the new packet, counting its entries.
  EXPECT_TRUE(p.has_trailer);
  EXPECT_EQ(p.title, "MY TITLE");
  // Two entries at the start, B.PAS replaced, C.PAS and a.pas inserted: 2 + 0 + 1 + 1 = 4.
  EXPECT_EQ(p.count, 4);
  // The directory listing, unlike the packet, is in byte order, so a.pas comes last. It also shows
  // that neither P.)1( nor P.)2( was left behind.
  EXPECT_EQ(Listing(), (std::vector<std::string>{"B.PAS", "C.PAS", "D.PAS", "P.KLP", "a.pas"}));
}

TEST_F(RewriteTest, StarDotStarSkipsThePacketAndItsRewriteFiles) {
  MakePacket("P.KLP", {{"X.TXT", "x"}});
  test::WriteText("P.)2(", "stale");  // left by someone; overwritten, never packed
  test::WriteText("Y.TXT", "y");
  // The mask matches P.KLP and P.)2( too. X.TXT is already an entry and is replaced, not doubled.
  ASSERT_EQ(Add("P.KLP", "*.*"), 0);
  auto p = ParsePacket(test::ReadBytes("P.KLP"));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(EntryNames(p), (std::vector<std::string>{"X.TXT", "Y.TXT"}));
  // P.)2( is gone because the rewrite builds its new packet under that name and then renames it to
  // P.KLP.
  EXPECT_EQ(Listing(), (std::vector<std::string>{"P.KLP", "X.TXT", "Y.TXT"}));
}

TEST_F(RewriteTest, CancelDuringTheThirdFileLeavesThePacketAsItWas) {
  MakePacket("P.KLP", {{"A.PAS", "a"}, {"Z.PAS", "z"}});
  // Six files match *.PAS in the end, because A.PAS and Z.PAS are still on disk from MakePacket.
  for (const char* n : {"B.PAS", "C.PAS", "D.PAS", "E.PAS"}) test::WriteText(n, test::SampleText(20000, n[0]));
  const Bytes before = test::ReadBytes("P.KLP");
  const auto listing = Listing();
  int files = 0;
  SetProgressHook([&](uint32_t done, uint32_t) {
    // A call with done at 0 marks the start of a file. The third file's opening call still answers
    // true and its next call answers false, so the cancel arrives with that file partly handled.
    if (done == 0) ++files;
    return !(files == 3 && done > 0);  // cancel in the middle of the third
  });
  EXPECT_EQ(Add("P.KLP", "*.PAS"), kStatusCancelled);
  // The count stays at 3 only if no further file is started after the cancel.
  EXPECT_EQ(files, 3);
  EXPECT_EQ(test::ReadBytes("P.KLP"), before);
  EXPECT_EQ(Listing(), listing);
}

TEST_F(RewriteTest, LeadingBytesAreDroppedByAnyRewrite) {
  Bytes lead(100, 'L');
  Bytes p = test::HandPacket({"A.PAS", "B.PAS"});
  lead.insert(lead.end(), p.begin(), p.end());
  test::WriteBytes("P.KLP", lead);
  EXPECT_EQ(OpenPacket("P.KLP"), 0);
  // The entries start behind the 100 bytes of 'L'. A rewrite that copied from offset 0 would carry
  // them into the new packet.
  ASSERT_EQ(FirstEntryOffset(), 100);
  EXPECT_EQ(DeleteEntries(FileMaskList{}), 0);  // delete nothing?  an empty list matches all
  ASSERT_EQ(EngineStatus(), 0);
  auto parsed = ParsePacket(test::ReadBytes("P.KLP"));
  ASSERT_EQ(parsed.error, "");
  // Deleting every entry leaves a packet that still parses, not a missing file.
  EXPECT_TRUE(parsed.entries.empty());

  test::WriteBytes("Q.KLP", lead);
  EXPECT_EQ(OpenPacket("Q.KLP"), 0);
  FileMaskList none;
  AddMask("NOMATCH.*", none);
  EXPECT_EQ(DeleteEntries(none), 0);  // masks that match nothing: rewritten unchanged, status 0
  ASSERT_EQ(EngineStatus(), 0);
  EXPECT_EQ(test::ReadBytes("Q.KLP"), p);  // the same packet without its 100 leading bytes
}

TEST_F(RewriteTest, DeleteByMaskAndByPosition) {
  // Two entries share a name; a delete by position removes exactly one.
  test::WriteBytes("P.KLP", test::HandPacket({"A.PAS", "X.PAS", "B.PAS", "X.PAS"}));
  EXPECT_EQ(OpenPacket("P.KLP"), 0);
  std::vector<std::string> shown;
  std::vector<uint16_t> options;
  // The mode character is 0 for a delete. The options are read inside the hook because the flags
  // checked below describe the operation in progress.
  SetShowEntryHook([&](char m, const std::string& n) {
    EXPECT_EQ(m, 0);
    shown.push_back(n);
    options.push_back(EngineOptions());
  });
  // Asked to find every position, a position beyond the last entry
  // refuses the change: the packet stays byte for byte.
  const test::Bytes before = test::ReadBytes("P.KLP");
  // Positions count from 1: with four entries, 4 is the last one and 5 does not exist. The second
  // argument makes one missing position refuse the whole call, so entry 4 stays too.
  EXPECT_EQ(DeleteEntriesAt({4, 5}, true), kStatusNoSuchEntry);
  EXPECT_EQ(test::ReadBytes("P.KLP"), before);
  EXPECT_FALSE(FileExists("P.)1(") || FileExists("P.)2("));
  EXPECT_EQ(OpenPacket("P.KLP"), 0);
  shown.clear();
  options.clear();
  // Without the second argument the missing position 9 is ignored and entry 4 is still removed.
  ASSERT_EQ(DeleteEntriesAt({4, 9}), 0);
  auto p = ParsePacket(test::ReadBytes("P.KLP"));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(EntryNames(p), (std::vector<std::string>{"A.PAS", "X.PAS", "B.PAS"}));
  // The texts of HandPacket are numbered from 0, so "text 1" identifies the survivor as the X.PAS
  // at position 2. The name alone could not tell the two apart.
  EXPECT_EQ(p.entries[1].text, "text 1");
  EXPECT_EQ(shown, (std::vector<std::string>{"X.PAS"}));
  EXPECT_TRUE(options[0] & OptDeleting);
  EXPECT_FALSE(options[0] & OptCompressing);

  test::WriteBytes("P.KLP", test::HandPacket({"A.PAS", "X.PAS", "B.TXT", "X.PAS"}));
  EXPECT_EQ(OpenPacket("P.KLP"), 0);
  FileMaskList masks;
  AddMask("X.PAS", masks);
  AddMask("*.TXT", masks);
  // One call removes three entries: X.PAS matches two of them and *.TXT matches B.TXT.
  ASSERT_EQ(DeleteEntries(masks), 0);
  p = ParsePacket(test::ReadBytes("P.KLP"));
  EXPECT_EQ(EntryNames(p), (std::vector<std::string>{"A.PAS"}));
  EXPECT_EQ(p.count, 1);
}

TEST_F(RewriteTest, FreshenRecompressesAcceptedFilesOnly) {
  MakePacket("P.KLP", {{"A.PAS", "old a"}, {"B.PAS", "old b"}, {"C.PAS", "old c"}});
  test::WriteText("A.PAS", "new a");
  test::WriteText("B.PAS", "new b");
  DeleteFile("C.PAS");
  EXPECT_EQ(OpenPacket("P.KLP"), 0);
  std::vector<std::string> asked;
  SetOkToCompressHook([&](const std::string& path, const EntryHeader& h) {
    asked.push_back(path);
    EXPECT_EQ(h.StoredName(), path);  // the old entry's header
    // Refusing B.PAS only skips it: its old entry is kept and the rewrite still ends with status
    // 0.
    return path == "A.PAS";
  });
  std::vector<uint16_t> done;
  SetEntryDoneHook([&](const EntryHeader& h, uint16_t st) {
    done.push_back(st);
    EXPECT_EQ(h.StoredName(), "A.PAS");
    return st == 0;
  });
  ASSERT_EQ(FreshenEntries(), 0);
  EXPECT_EQ(asked, (std::vector<std::string>{"A.PAS", "B.PAS"}));  // C.PAS is not on disk
  // Neither the refused B.PAS nor the absent C.PAS reports a result here.
  EXPECT_EQ(done, (std::vector<uint16_t>{0}));
  auto p = ParsePacket(test::ReadBytes("P.KLP"));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(EntryNames(p), (std::vector<std::string>{"A.PAS", "B.PAS", "C.PAS"}));
  EXPECT_EQ(p.entries[0].text, "new a");
  EXPECT_EQ(p.entries[1].text, "old b");
  EXPECT_EQ(p.entries[2].text, "old c");
}

TEST_F(RewriteTest, HooksAndHeaderFields) {
  ASSERT_EQ(MakeDir("src"), 0);
  test::WriteText("src/UNIT.PAS", test::SampleText(9000, 3));
  EXPECT_EQ(CreatePacket("P.KLP"), 0);
  EngineOptions() |= OptStripPath;
  std::vector<std::string> events;
  SetShowPacketHook([&](const std::string& n) { events.push_back("packet " + n); });
  SetShowEntryHook([&](char, const std::string& n) { events.push_back("entry " + n); });
  SetOkToCompressHook([&](const std::string& path, const EntryHeader& h) {
    // The header offered is that of the entry about to be replaced. Empty brackets mean that there
    // is none.
    events.push_back("ok " + path + " [" + h.StoredName() + "]");
    EXPECT_TRUE(EngineOptions() & OptCompressing);
    return true;
  });
  SetProgressHook([&](uint32_t done, uint32_t total) {
    if (done == 0) events.push_back("progress 0/" + std::to_string(total));
    return true;
  });
  // The stored name is already set when this hook runs, and what it fills in ends up in the
  // packet: the author and the CRC are read back below.
  SetHeaderFieldsHook([&](EntryHeader& h) {
    events.push_back("fields " + h.StoredName());
    h.author.Set("AN AUTHOR");
    h.subject.Set("A subject");
    h.keywords.Set("SUBJECT");
    h.packet_name.Set("P.KLP");
    h.snippet_crc32 = 0x12345678;
  });
  SetEntryDoneHook([&](const EntryHeader& h, uint16_t st) {
    events.push_back("done " + h.StoredName() + " " + std::to_string(st));
    return true;
  });
  FileMaskList masks;
  AddMask("src/*.PAS", masks);
  ASSERT_EQ(AddFiles(masks), 0);
  // Consent is asked before the entry is shown, and the fields are filled before the entry is
  // reported done. The first hooks get the path on disk; the last two see the stored name, without
  // src/.
  EXPECT_EQ(events, (std::vector<std::string>{"packet P.KLP", "ok src/UNIT.PAS []", "entry src/UNIT.PAS",
                                              "progress 0/9000", "fields UNIT.PAS", "done UNIT.PAS 0"}));
  auto p = ParsePacket(test::ReadBytes("P.KLP"));
  ASSERT_EQ(p.error, "");
  ASSERT_EQ(p.entries.size(), 1u);
  EXPECT_EQ(p.entries[0].name, "UNIT.PAS");
  EXPECT_EQ(p.entries[0].author, "AN AUTHOR");
  EXPECT_EQ(p.entries[0].crc32, 0x12345678u);
  // The commit writes the trailer of a new packet too.
  EXPECT_TRUE(p.has_trailer);
  EXPECT_EQ(p.title, "UNTITLED");
  EXPECT_EQ(p.count, 1u);

  // A file from another directory is merged by its whole path: it goes behind
  // the entries stored without a directory, beside the entry of its name.
  events.clear();
  EXPECT_EQ(OpenPacket("P.KLP"), 0);
  test::WriteText("src/UNIT.PAS", "changed");
  // OptStripPath is still set, so the new entry is stored as UNIT.PAS although it was placed as
  // src/UNIT.PAS. Two entries now share one stored name.
  ASSERT_EQ(AddFiles(masks), 0);
  p = ParsePacket(test::ReadBytes("P.KLP"));
  EXPECT_EQ(EntryNames(p), (std::vector<std::string>{"UNIT.PAS", "UNIT.PAS"}));
  EXPECT_EQ(p.entries[1].text, "changed");
  EXPECT_EQ(events[1], "ok src/UNIT.PAS []");  // no old entry at that place

  // A path equal to the stored name replaces that entry, the old header offered.
  events.clear();
  EXPECT_EQ(OpenPacket("P.KLP"), 0);
  test::WriteText("UNIT.PAS", "in place");
  FileMaskList here;
  AddMask("UNIT.PAS", here);
  ASSERT_EQ(AddFiles(here), 0);
  p = ParsePacket(test::ReadBytes("P.KLP"));
  EXPECT_EQ(EntryNames(p), (std::vector<std::string>{"UNIT.PAS", "UNIT.PAS"}));
  // Both entries are stored as UNIT.PAS, yet the new file takes the place of the first only.
  EXPECT_EQ(p.entries[0].text, "in place");
  EXPECT_EQ(p.entries[1].text, "changed");
  EXPECT_EQ(events[1], "ok UNIT.PAS [UNIT.PAS]");
}

TEST_F(RewriteTest, GoingOnAfterAFailedFileLeavesNoPartOfIt) {
  MakePacket("P.KLP", {{"B.PAS", "old b"}});
  test::WriteText("A.PAS", test::SampleText(30000, 1));
  test::WriteText("B.PAS", test::SampleText(30000, 2));
  test::WriteText("C.PAS", test::SampleText(30000, 3));
  int reads = 0;
  SetFaultHook([&](DosOp op, const std::string& path) -> uint16_t {
    // The && short-circuits, so the counter sees only reads of B.PAS. Failing the third one means
    // that earlier parts of the file have already been read, and may have been written, when the
    // error comes.
    if (op == DosOp::Read && NamePart(path) == "B.PAS" && ++reads == 3) return kDosAccessDenied;
    return 0;
  });
  std::vector<uint16_t> done;
  SetEntryDoneHook([&](const EntryHeader&, uint16_t st) {
    done.push_back(st);
    // Answering true even for a failure lets the run go on, and the rewrite as a whole then
    // reports 0. The last row of the failure table answers false instead and gets the read's
    // status back.
    return true;
  });
  EXPECT_EQ(Add("P.KLP", "*.PAS"), 0);
  EXPECT_EQ(done, (std::vector<uint16_t>{0, kDosAccessDenied, 0}));
  auto p = ParsePacket(test::ReadBytes("P.KLP"));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(EntryNames(p), (std::vector<std::string>{"A.PAS", "B.PAS", "C.PAS"}));
  EXPECT_EQ(p.entries[1].text, "old b");  // the failed file's old entry stays
  EXPECT_EQ(p.entries[2].text, test::SampleText(30000, 3));
}

TEST_F(RewriteTest, AddingToAPacketWithoutEntries) {
  // End marker and trailer only: not recognised, but it takes new entries
  // and keeps its title.
  test::WriteBytes("P.KLP", test::HandPacket({}, "EMPTY ONE"));
  test::WriteText("X.PAS", "x");
  // The refused open still leaves the packet selected: AddFile below takes no packet name and
  // works on this one.
  EXPECT_EQ(OpenPacket("P.KLP"), kStatusNotPacket);
  ASSERT_EQ(AddFile("X.PAS"), 0);
  auto p = ParsePacket(test::ReadBytes("P.KLP"));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(EntryNames(p), (std::vector<std::string>{"X.PAS"}));
  EXPECT_EQ(p.title, "EMPTY ONE");
  EXPECT_EQ(p.count, 1);
}

TEST_F(RewriteTest, LeftoverOldPacketIsRenamedBackAtOpen) {
  // P.)1( is the name the old packet holds during a rewrite. Here it is the only copy, so opening
  // P.KLP has to bring it back instead of failing.
  test::WriteBytes("P.)1(", test::HandPacket({"A.PAS"}));
  EXPECT_EQ(OpenPacket("P.KLP"), 0);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"P.KLP"}));
  // With the packet present, a leftover is not touched by the open, and the
  // next rewrite replaces it.
  ClosePacket();
  test::WriteText("P.)1(", "junk");
  EXPECT_EQ(OpenPacket("P.KLP"), 0);
  EXPECT_EQ(test::ReadBytes("P.)1("), Bytes({'j', 'u', 'n', 'k'}));
  // A.PAS, the only entry, is deleted, so P.KLP remains as a packet without entries while the junk
  // file goes.
  EXPECT_EQ(DeleteEntries(FileMaskList{}), 0);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"P.KLP"}));
}

// Every row of the failure table: the status, and the packet as it was.
TEST_F(RewriteTest, FailureTable) {
  struct Row {
    const char* what;
    std::function<uint16_t()> act;  // runs the rewrite on the open packet "P.KLP", answers its status
    uint16_t status;
    // Rows that leave this out get an empty function. Calling one would throw, so the loop tests
    // it first.
    std::function<void()> prepare = nullptr;  // changes the packet before the snapshot
  };
  auto add = [](const char* mask) {
    // Only the pointer is captured, so the text must outlive the returned function. String
    // literals do, and long_name lives until the end of the test.
    return [mask] {
      FileMaskList m;
      AddMask(mask, m);
      return AddFiles(m);
    };
  };
  auto fail = [](DosOp op, const char* name, uint16_t code) {
    // Captured by value because the hook runs after this lambda has returned. Only the name part
    // of the path is compared, so a directory in front of it makes no difference.
    SetFaultHook([=](DosOp o, const std::string& path) -> uint16_t {
      return o == op && NamePart(path) == name ? code : 0;
    });
  };
  auto damage = [](size_t at) {
    return [at] {
      Bytes b = test::ReadBytes("P.KLP");
      // Byte 1 (the checksum) or byte 6 (a dash) of the second header.
      b[189 + b[186] + test::Le32(b, 7) + at] = 'x';
      test::WriteBytes("P.KLP", b);
    };
  };
  const std::string long_name(69, 'N');
  const Row rows[] = {
      {"empty mask list", [] { return AddFiles(FileMaskList{}); }, kStatusNoMasks},
      {"mask matches no file", add("*.XYZ"), kDosFileNotFound},
      {"mask directory missing", add("nodir/*.PAS"), kDosPathNotFound},
      {"packet cannot get its second name", [&] {
         SetFaultHook([](DosOp o, const std::string& p) -> uint16_t {
           // Linking and creating are both refused, so the second name cannot be made by the one
           // way when the other fails.
           return (o == DosOp::Link || o == DosOp::Create) && NamePart(p) == "P.)1(" ? kDosAccessDenied : 0;
         });
         return add("NEW.PAS")();
       }, kDosAccessDenied},
      {"old packet cannot be opened", [&] { fail(DosOp::Open, "P.KLP", kDosAccessDenied); return add("NEW.PAS")(); },
       kDosAccessDenied},
      {"new packet cannot be created", [&] { fail(DosOp::Create, "P.)2(", kDosAccessDenied); return add("NEW.PAS")(); },
       kDosAccessDenied},
      {"old packet damaged (add)", add("NEW.PAS"), kStatusBadFormat, damage(1)},
      {"old packet damaged (freshen)", [] { return FreshenEntries(); }, kStatusBadFormat, damage(6)},
      {"old packet damaged (delete)", [] { return DeleteEntries(FileMaskList{}); }, kStatusBadFormat, damage(1)},
      {"source cannot be opened", [&] { fail(DosOp::Open, "NEW.PAS", kDosAccessDenied); return add("NEW.PAS")(); },
       kDosAccessDenied},
      {"source cannot be read", [&] { fail(DosOp::Read, "NEW.PAS", kDosGeneralFailure); return add("NEW.PAS")(); },
       kDosGeneralFailure},
      {"progress cancelled", [&] {
         SetProgressHook([](uint32_t, uint32_t) { return false; });
         return add("NEW.PAS")();
       }, kStatusCancelled},
      {"disk full", [&] { fail(DosOp::Write, "P.)2(", kDosDiskFull); return add("NEW.PAS")(); }, kDosDiskFull},
      {"flush fails", [&] { fail(DosOp::Flush, "P.)2(", kDosGeneralFailure); return add("NEW.PAS")(); },
       kDosGeneralFailure},
      {"rename into place fails", [&] { fail(DosOp::Rename, "P.)2(", kDosAccessDenied); return add("NEW.PAS")(); },
       kDosAccessDenied},
      {"old name cannot be deleted at the end", [&] {
         // This failure comes at the end of the rewrite, yet the checks in the loop are the same:
         // the old bytes must be back under P.KLP with no extra file beside it.
         fail(DosOp::Delete, "P.)1(", kDosAccessDenied);
         return add("NEW.PAS")();
       }, kDosAccessDenied},
      {"stored name too long", [&] { return add(long_name.c_str())(); }, kStatusNameTooLong},
      {"entry done refuses a failure", [&] {
         // Accepts successes only. The read error of NEW.PAS is answered with false, which ends
         // the run with that error as its status.
         SetEntryDoneHook([](const EntryHeader&, uint16_t st) { return st == 0; });
         fail(DosOp::Read, "NEW.PAS", kDosGeneralFailure);
         return add("NEW.PAS")();
       }, kDosGeneralFailure},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Rows set progress and entry hooks that nothing else in this loop takes away. A cancelling
    // progress hook left from one row would spoil the MakePacket of the next.
    InitEngine();
    SetFaultHook(nullptr);
    for (const auto& n : Listing()) DeleteFile(n);
    MakePacket("P.KLP", {{"A.PAS", test::SampleText(5000, 1)}, {"C.PAS", "c"}});
    test::WriteText("NEW.PAS", test::SampleText(20000, 2));
    test::WriteText(long_name, "x");
    // The damage goes in before the snapshot, so a failed rewrite is held to the damaged bytes and
    // must not alter them. The first header stays whole, which is why the open still answers 0.
    if (row.prepare) row.prepare();
    const auto listing = Listing();
    EXPECT_EQ(OpenPacket("P.KLP"), 0);
    const Bytes before = test::ReadBytes("P.KLP");
    const uint16_t st = row.act();
    // Cleared before the checks, so that an injected fault cannot reach the reads and listings
    // that follow.
    SetFaultHook(nullptr);
    EXPECT_EQ(st, row.status);
    // An empty mask list is the one case where the packet may still be open afterwards. In the
    // other rows it must be closed.
    EXPECT_FALSE(PacketIsOpen() && row.status != kStatusNoMasks);
    EXPECT_EQ(test::ReadBytes("P.KLP"), before);
    EXPECT_EQ(Listing(), listing);
  }
}

}  // namespace
}  // namespace kelp

namespace kelp {
namespace {

// These tests build their packets step by step and use none of the RewriteTest helpers.
class RewriteGuardTest : public test::EngineDirTest {};

TEST_F(RewriteGuardTest, CallerStatusFromOkToCompressEndsTheRun) {
  test::WriteText("A.PAS", "aaa");
  EXPECT_EQ(CreatePacket("P.KLP"), 0);
  FileMaskList masks;
  AddName("A.PAS", masks);
  ASSERT_EQ(AddFiles(masks), 0);
  const Bytes before = test::ReadBytes("P.KLP");
  test::WriteText("B.PAS", "bbb");
  // A file the caller could not prepare: it sets the status and answers false.
  SetOkToCompressHook([](const std::string&, const EntryHeader&) {
    // Answering false alone just skips a file, as the freshen test above shows. With a status set
    // as well, the run ends and returns that status.
    SetEngineStatus(kDosAccessDenied);
    return false;
  });
  EXPECT_EQ(OpenPacket("P.KLP"), 0);
  FileMaskList more;
  AddName("B.PAS", more);
  EXPECT_EQ(AddFiles(more), kDosAccessDenied);
  EXPECT_EQ(test::ReadBytes("P.KLP"), before);
  EXPECT_EQ(OpenPacket("P.KLP"), 0);
  // The same hook is still set and now meets A.PAS, which is both an entry and a file on disk, so
  // freshening stops in the same way.
  EXPECT_EQ(FreshenEntries(), kDosAccessDenied);
  EXPECT_EQ(test::ReadBytes("P.KLP"), before);
}

TEST_F(RewriteGuardTest, FreshenReadsOnlyPlainNamesOfTheCurrentDirectory) {
  ASSERT_EQ(MakeDir("sub"), 0);
  test::WriteText("sub/X.PAS", "old x");
  test::WriteText("Y.PAS", "old y");
  EXPECT_EQ(CreatePacket("P.KLP"), 0);
  FileMaskList masks;
  AddName("sub/X.PAS", masks);  // stored with its directory: no OptStripPath
  AddName("Y.PAS", masks);
  ASSERT_EQ(AddFiles(masks), 0);
  test::WriteText("sub/X.PAS", "new x");
  test::WriteText("Y.PAS", "new y");
  EXPECT_EQ(OpenPacket("P.KLP"), 0);
  ASSERT_EQ(FreshenEntries(), 0);
  auto p = ParsePacket(test::ReadBytes("P.KLP"));
  ASSERT_EQ(p.error, "");
  ASSERT_EQ(p.entries.size(), 2u);
  // Entries without a directory come first. By name alone, ignoring case, sub/X.PAS would precede
  // Y.PAS.
  EXPECT_EQ(p.entries[0].name, "Y.PAS");
  EXPECT_EQ(p.entries[0].text, "new y");
  EXPECT_EQ(p.entries[1].name, "sub/X.PAS");
  EXPECT_EQ(p.entries[1].text, "old x");  // a stored path is never looked up
}

TEST_F(RewriteGuardTest, ReadOnlyPacketIsLeftAloneAndPermissionsAreKept) {
  test::WriteText("A.PAS", "aaa");
  EXPECT_EQ(CreatePacket("P.KLP"), 0);
  FileMaskList masks;
  AddName("A.PAS", masks);
  ASSERT_EQ(AddFiles(masks), 0);
  // A rewrite puts a new file in the packet's place, so the mode has to be carried over. 0640
  // differs from the 0644 that a common umask would give.
  ASSERT_EQ(::chmod("P.KLP", 0640), 0);
  EXPECT_EQ(OpenPacket("P.KLP"), 0);
  ASSERT_EQ(AddFiles(masks), 0);
  struct stat st;
  ASSERT_EQ(::stat("P.KLP", &st), 0);
  // The mask drops the file type bits that st_mode also holds, leaving only the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  ASSERT_EQ(SetAttributes("P.KLP", kAttrReadOnly), 0);
  const Bytes before = test::ReadBytes("P.KLP");
  ASSERT_EQ(OpenPacket("P.KLP"), 0);  // it can still be read
  // Replacing a file by rename needs write permission on the directory, not on the file, so the
  // system alone would not stop this. The engine has to refuse by itself.
  EXPECT_EQ(AddFiles(masks), kDosAccessDenied);
  EXPECT_EQ(test::ReadBytes("P.KLP"), before);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"A.PAS", "P.KLP"}));
  ASSERT_EQ(SetAttributes("P.KLP", 0), 0);
}

}  // namespace
}  // namespace kelp
