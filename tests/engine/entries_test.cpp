// Entry lists, extraction into files and memory, header rewrite, safe names.
#include "engine/entries.h"

#include <cstring>

#include "engine/masks.h"
#include "engine/packet.h"
#include "engine/rewrite.h"
#include "engine_test_util.h"
#include "tests/support/cases.h"

namespace kelp {
namespace {

using test::Bytes;

// A packet of stored entries with chosen authors, subjects and dates.
struct Spec {
  std::string name, author, subject;
  // Goes into the header as it stands, so the tests can use small numbers such as 10 and 30 as
  // plain sort keys.
  uint16_t date;
  std::string text;
};

// Lays the entries out as header, text, header, text, and closes with one zero byte. The texts go
// in unpacked, which is why both sizes are the text's length and the method is '0'.
Bytes BuildPacket(const std::vector<Spec>& specs) {
  Bytes b;
  for (const Spec& s : specs) {
    EntryHeader h;
    h.SetMethod('0');
    h.packed_size = h.unpacked_size = static_cast<uint32_t>(s.text.size());
    h.name.Set(s.name);
    h.author.Set(s.author);
    h.subject.Set(s.subject);
    h.file_date = s.date;
    h.file_time = 0x4C86;
    // The checksum comes from the bit-by-bit routine of the test helpers rather than from the
    // engine, so a wrong CRC in the engine cannot cancel itself out.
    h.crc16 = test::BitwiseCrc16(reinterpret_cast<const uint8_t*>(s.text.data()), s.text.size());
    // Sealing follows the last field change and precedes the encoding, so what is sealed is what
    // lands in the packet.
    h.Seal();
    uint8_t disk[300];
    const size_t n = EncodeHeaderDisk(h, disk);
    b.insert(b.end(), disk, disk + n);
    b.insert(b.end(), s.text.begin(), s.text.end());
  }
  // A zero byte where the next header would start marks the end; with no specs it is the whole
  // packet.
  b.push_back(0);
  return b;
}

// Follows the forward links alone, so a broken back link or tail does not show here; CheckLinks
// covers those.
std::vector<std::string> Names(const EntryList& list) {
  std::vector<std::string> out;
  for (EntryNode* n = list.head; n; n = n->next) out.push_back(n->header.StoredName());
  return out;
}

// The links both ways, the tail and the count agree.
void CheckLinks(const EntryList& list) {
  uint16_t count = 0;
  EntryNode* prev = nullptr;
  for (EntryNode* n = list.head; n; n = n->next) {
    EXPECT_EQ(n->prev, prev);
    prev = n;
    ++count;
  }
  // For an empty list the loop never runs and prev stays null, so the tail must be null and the
  // count 0 as well.
  EXPECT_EQ(list.tail, prev);
  EXPECT_EQ(list.count, count);
}

class EntriesTest : public test::EngineDirTest {};

TEST_F(EntriesTest, SortOrders) {
  test::WriteBytes("P.KLP", BuildPacket({{"1.PAS", "B", "zeta", 30, "a"},
                                         {"2.PAS", "A", "alpha", 10, "b"},
                                         {"3.PAS", "B", "Alpha", 20, "c"},
                                         {"4.TXT", "AB", "alpha", 10, "d"}}));
  EXPECT_EQ(OpenPacket("P.KLP"), 0);
  const struct {
    int order;
    std::vector<std::string> names;
  } cases[] = {
      {kOrderPacket, {"1.PAS", "2.PAS", "3.PAS", "4.TXT"}},
      {kOrderAuthor, {"2.PAS", "4.TXT", "3.PAS", "1.PAS"}},   // A, AB, then the later B first
      {kOrderSubject, {"3.PAS", "4.TXT", "2.PAS", "1.PAS"}},  // byte-wise: "Alpha" < "alpha"
      {kOrderDate, {"4.TXT", "2.PAS", "3.PAS", "1.PAS"}},
      {7, {"4.TXT", "3.PAS", "2.PAS", "1.PAS"}},
      {-1, {"4.TXT", "3.PAS", "2.PAS", "1.PAS"}},
  };
  for (const auto& c : cases) {
    EntryList list;
    InitEntryList(list);
    // A mask list without masks lets all entries through.
    EXPECT_EQ(BuildSortedEntryList(list, FileMaskList{}, c.order), 0);
    EXPECT_EQ(Names(list), c.names) << "order " << c.order;
    CheckLinks(list);
    for (EntryNode* n = list.head; n; n = n->next) EXPECT_EQ(n->flag, 1);
    DisposeEntryList(list);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.count, 0);
  }

  // Inserting into a list that holds nodes already goes node by node and
  // gives the same ties: new nodes in front of equal keys.
  EntryList list;
  InitEntryList(list);
  FileMaskList pas;
  AddMask("*.PAS", pas);
  EXPECT_EQ(BuildSortedEntryList(list, pas, kOrderAuthor), 0);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"2.PAS", "3.PAS", "1.PAS"}));
  // The second build adds to the list instead of replacing it. From 2, 3, 1 it puts 1.PAS (B) in
  // front of 3.PAS, giving 2, 1, 3, 1; then 2.PAS (A) at the very front; then 3.PAS (B) in front
  // of the new 1.PAS. The result is 2, 2, 3, 1, 3, 1.
  EXPECT_EQ(BuildSortedEntryList(list, pas, kOrderAuthor), 0);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"2.PAS", "2.PAS", "3.PAS", "1.PAS", "3.PAS", "1.PAS"}));
  CheckLinks(list);
  DisposeEntryList(list);
}

// The list sorted in one go equals the one-by-one insertion over many
// entries with many equal keys.
TEST_F(EntriesTest, SortedBuildEqualsInsertionOneByOne) {
  std::vector<Spec> specs;
  uint32_t x = 99;
  // The comma first steps the generator and then yields its upper 16 bits, as the low bits of such
  // a generator repeat after short periods. The fixed start value gives the same packet on every
  // run.
  auto next = [&x] { return x = x * 1103515245u + 12345u, (x >> 16); };
  // With 3000 entries on five authors, five subjects and six dates, ties are the normal case. The
  // subject "s" is also a prefix of "s0" to "s3", so a shorter key has to sort before its
  // extensions. The number in the name is unique, which makes the order among ties visible.
  for (int i = 0; i < 3000; ++i) {
    specs.push_back({std::to_string(i) + ".PAS", std::string(1, static_cast<char>('A' + next() % 5)) + "X",
                     next() % 3 ? "s" + std::to_string(next() % 4) : "s", static_cast<uint16_t>(next() % 6), "t"});
  }
  test::WriteBytes("P.KLP", BuildPacket(specs));
  EXPECT_EQ(OpenPacket("P.KLP"), 0);
  for (int order : {kOrderAuthor, kOrderSubject, kOrderDate}) {
    // The reference: insert in front of the first node whose key is not less.
    std::vector<const Spec*> ref;
    for (const Spec& s : specs) {
      // Strictly less: with "less or equal" the scan would pass the equal keys and put the new
      // entry behind them, the opposite tie order.
      auto less = [&](const Spec* a) {
        if (order == kOrderAuthor) return a->author < s.author;
        if (order == kOrderSubject) return a->subject < s.subject;
        return a->date < s.date;
      };
      auto at = ref.begin();
      while (at != ref.end() && less(*at)) ++at;
      ref.insert(at, &s);
    }
    std::vector<std::string> want;
    for (const Spec* s : ref) want.push_back(s->name);
    EntryList list;
    InitEntryList(list);
    EXPECT_EQ(BuildSortedEntryList(list, FileMaskList{}, order), 0);
    EXPECT_EQ(Names(list), want) << "order " << order;
    CheckLinks(list);
    DisposeEntryList(list);
  }
}

TEST_F(EntriesTest, MasksNoMatchAndRemoval) {
  test::WriteBytes("P.KLP", BuildPacket({{"A.PAS", "X", "s", 1, "a"}, {"B.TXT", "X", "s", 1, "b"},
                                         {"C.PAS", "X", "s", 1, "c"}}));
  EXPECT_EQ(OpenPacket("P.KLP"), 0);
  EntryList list;
  InitEntryList(list);
  FileMaskList none;
  AddMask("*.XYZ", none);
  EXPECT_EQ(BuildEntryList(list, none), kStatusNoEntries);
  EXPECT_EQ(list.head, nullptr);

  InitEntryList(list);
  FileMaskList pas;
  AddMask("*.PAS", pas);
  EXPECT_EQ(BuildEntryList(list, pas), 0);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"A.PAS", "C.PAS"}));
  // Positions count from 1 over the whole packet, not over the matches: B.TXT is left out by the
  // mask, yet C.PAS keeps position 3.
  EXPECT_EQ(list.head->position, 1u);
  EXPECT_EQ(list.tail->position, 3u);
  EntryNode stranger;
  RemoveEntryNode(list, &stranger);  // not in the list: ignored
  EXPECT_EQ(list.count, 2);
  // Kept before the removal, so that the new tail can be compared with the node that stood in
  // front of the old one.
  EntryNode* first = list.head;
  RemoveEntryNode(list, list.tail);  // the last node: its predecessor is the tail
  EXPECT_EQ(list.tail, first);
  EXPECT_EQ(first->next, nullptr);
  CheckLinks(list);
  // Taking out the sole remaining node has to clear head and tail together.
  RemoveEntryNode(list, list.head);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
  EXPECT_EQ(list.count, 0);

  // A damaged header ends the walk; the list keeps the entries before it.
  Bytes b = test::ReadBytes("P.KLP");
  // The first entry fills bytes 0 to 194: a header of 189 bytes plus the 5 of its name, then one
  // byte of text. The second header starts at 195, and its checksum is the byte after that, 196.
  // Another name or text length in the specs above moves this offset.
  b[189 + 5 + 1 + 1] ^= 0x40;  // checksum of the second entry
  test::WriteBytes("P.KLP", b);
  // Opened anew because the file was written over behind the engine's back.
  EXPECT_EQ(OpenPacket("P.KLP"), 0);
  InitEntryList(list);
  EXPECT_EQ(BuildEntryList(list, FileMaskList{}), kStatusBadFormat);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"A.PAS"}));
  // A build that fails halfway still leaves nodes in the list, so it has to be disposed of as
  // after a success.
  DisposeEntryList(list);
}

// Numbers count from 1. Both 0 and a number past the last entry give false with status 0, so a
// caller has to look at the return value to learn that there is no such entry.
TEST_F(EntriesTest, FindEntryByNumber) {
  test::WriteBytes("P.KLP", BuildPacket({{"A.PAS", "X", "s", 1, "a"}, {"B.PAS", "X", "s", 1, "b"}}));
  EXPECT_EQ(OpenPacket("P.KLP"), 0);
  EntryHeader h;
  int64_t data = 0;
  EXPECT_FALSE(FindEntryByNumber(0, h));
  EXPECT_EQ(EngineStatus(), 0);
  EXPECT_TRUE(FindEntryByNumber(2, h, data));
  EXPECT_EQ(h.StoredName(), "B.PAS");
  // Two headers of 189 + 5 bytes and the single text byte of A.PAS lie before the data of B.PAS,
  // which puts it at 389.
  EXPECT_EQ(data, 2 * (189 + 5) + 1);
  EXPECT_FALSE(FindEntryByNumber(3, h));
  EXPECT_EQ(EngineStatus(), 0);
}

// A walk starts from a clean status: an error left by an earlier call
// (which the caller has dealt with) neither stops it nor empties the list.
TEST_F(EntriesTest, AnEarlierErrorDoesNotStopAWalk) {
  test::WriteBytes("P.KLP", BuildPacket({{"A.PAS", "X", "s", 1, "a"}, {"B.PAS", "X", "s", 1, "b"}}));
  EXPECT_EQ(OpenPacket("P.KLP"), 0);
  EntryList list;
  InitEntryList(list);
  SetEngineStatus(kDosGeneralFailure);
  EXPECT_EQ(BuildEntryList(list, FileMaskList{}), 0);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"A.PAS", "B.PAS"}));
  DisposeEntryList(list);
  // The error is planted again before the next call, since the walk before it has already ended
  // with status 0.
  SetEngineStatus(kDosGeneralFailure);
  EXPECT_EQ(BuildSortedEntryList(list, FileMaskList{}, kOrderSubject), 0);
  EXPECT_EQ(list.count, 2u);
  DisposeEntryList(list);
  SetEngineStatus(kDosGeneralFailure);
  EntryHeader h;
  EXPECT_TRUE(FindEntryByNumber(2, h));
  EXPECT_EQ(h.StoredName(), "B.PAS");
  EXPECT_EQ(EngineStatus(), 0);
}

// Works on a packet that the engine itself made from two files, one that gets compressed and one
// that is empty. The pointers big_ and empty_ point into list_ and hold until TearDown disposes of
// it.
class ExtractTest : public test::EngineDirTest {
 protected:
  void SetUp() override {
    test::EngineDirTest::SetUp();
    // The tests call SampleText again with the same size and seed to get the expected text, so
    // these two numbers must change together with theirs.
    test::WriteText("BIG.PAS", test::SampleText(24098, 5));
    test::WriteText("EMPTY.PAS", "");
    EXPECT_EQ(CreatePacket("P.KLP"), 0);
    FileMaskList masks;
    AddMask("*.PAS", masks);
    ASSERT_EQ(AddFiles(masks), 0);
    EXPECT_EQ(OpenPacket("P.KLP"), 0);
    InitEntryList(list_);
    EXPECT_EQ(BuildEntryList(list_, FileMaskList{}), 0);
    ASSERT_EQ(list_.count, 2);
    big_ = list_.head;
    empty_ = list_.tail;
    // Makes sure that the tests below really run the decoder; a stored entry would bypass it.
    ASSERT_EQ(big_->header.MethodChar(), '1');
  }
  void TearDown() override {
    // The list goes first, while the engine state and the directory of the test are still in
    // place; the base class then resets both.
    DisposeEntryList(list_);
    test::EngineDirTest::TearDown();
  }
  EntryList list_;
  EntryNode* big_ = nullptr;
  EntryNode* empty_ = nullptr;
};

TEST_F(ExtractTest, IntoMemoryInBlocks) {
  std::string got;
  size_t largest = 0, calls = 0;
  SetMemorySink([&](const uint8_t* buf, size_t n) {
    got.append(reinterpret_cast<const char*>(buf), n);
    largest = std::max(largest, n);
    ++calls;
  });
  // While a sink is set, the file name plays no part, and no file of that name may appear.
  EXPECT_EQ(ExtractEntry(*big_, "unused"), 0);
  EXPECT_EQ(got, test::SampleText(24098, 5));
  EXPECT_LE(largest, 4155u);
  // At 4155 bytes a block at most, 24098 bytes cannot fit into five calls (20775), so the text
  // must have come in pieces.
  EXPECT_GE(calls, 5u);
  EXPECT_FALSE(test::Exists("unused"));
  // The sink was one-shot: the next expansion goes to a file.
  EXPECT_EQ(ExtractEntry(*big_, "OUT.PAS"), 0);
  EXPECT_EQ(test::ReadBytes("OUT.PAS").size(), 24098u);

  // An empty stored entry delivers nothing, status 0.
  calls = 0;
  SetMemorySink([&](const uint8_t*, size_t) { ++calls; });
  EXPECT_EQ(ExtractEntry(*empty_, ""), 0);
  EXPECT_EQ(calls, 0u);
}

TEST_F(ExtractTest, IntoFiles) {
  ASSERT_EQ(ExtractEntry(*big_, "OUT.PAS"), 0);
  EXPECT_EQ(test::ReadBytes("OUT.PAS"), test::ReadBytes("BIG.PAS"));
  uint32_t stamp = 0;
  // Date and time of the extracted file come from the entry header, not from the moment of
  // extraction.
  GetFileDosTime("OUT.PAS", stamp);
  EXPECT_EQ(DosDateOf(stamp), big_->header.file_date);
  EXPECT_EQ(DosTimeOf(stamp), big_->header.file_time);

  // A device is written to, never replaced.
  EXPECT_EQ(ExtractEntry(*big_, "/dev/null"), 0);
  // The name looked for is that of a part file beside the target, which would show that the device
  // was treated like an ordinary file.
  EXPECT_FALSE(FileExists("/dev/.null.kelp-part"));

  // Missing directories: 3, or made with OptCreateDirs.
  EXPECT_EQ(ExtractEntry(*big_, "new/deeper/OUT.PAS"), kDosPathNotFound);
  EngineOptions() |= OptCreateDirs;
  EXPECT_EQ(ExtractEntry(*big_, "new/deeper/OUT.PAS"), 0);
  EXPECT_EQ(test::ReadBytes("new/deeper/OUT.PAS").size(), 24098u);

  // Other creation errors become 19963.
  SetFaultHook([](DosOp op, const std::string&) -> uint16_t { return op == DosOp::Create ? kDosAccessDenied : 0; });
  EXPECT_EQ(ExtractEntry(*big_, "DENIED.PAS"), kStatusCannotCreate);
  SetFaultHook(nullptr);
  EXPECT_FALSE(test::Exists("DENIED.PAS"));
}

TEST_F(ExtractTest, FailuresKeepAnExistingFileWhole) {
  const std::string mine = "a file of the user's that must survive";
  const struct {
    const char* what;
    // Runs after MINE.PAS has been written and installs one global hook, which the loop takes out
    // again after the extraction.
    std::function<void()> arrange;
    uint16_t status;
  } cases[] = {
      {"cancel", [] { SetProgressHook([](uint32_t, uint32_t) { return false; }); }, kStatusCancelled},
      {"disk full", [] {
         SetFaultHook([](DosOp op, const std::string&) -> uint16_t { return op == DosOp::Write ? kDosDiskFull : 0; });
       }, kDosDiskFull},
  };
  test::ForEachCase(cases, [&](const auto& c) {
    test::WriteText("MINE.PAS", mine);
    c.arrange();
    EXPECT_EQ(ExtractEntry(*big_, "MINE.PAS"), c.status);
    SetFaultHook(nullptr);
    SetProgressHook(nullptr);
    EXPECT_EQ(test::ReadBytes("MINE.PAS"), Bytes(mine.begin(), mine.end()));
    // The full listing is compared so that a leftover partial file of any name is noticed.
    EXPECT_EQ(Listing(), (std::vector<std::string>{"BIG.PAS", "EMPTY.PAS", "MINE.PAS", "P.KLP"}));
  });
}

TEST_F(ExtractTest, MethodAndCrcFailures) {
  // A copy, so that the changes below do not reach the node in list_.
  EntryNode node = *big_;
  node.header.SetMethod('5');
  EXPECT_EQ(ExtractEntry(node, "OUT.PAS"), kStatusUnknownMethod);
  EXPECT_FALSE(test::Exists("OUT.PAS"));

  node = *big_;
  // The data stays sound and one bit of the expected CRC is flipped. The mismatch shows once all
  // the data is out, so the file remains in spite of the error, whereas an unknown method leaves
  // no file.
  node.header.crc16 ^= 1;
  EXPECT_EQ(ExtractEntry(node, "OUT.PAS"), kStatusBadCrc);
  EXPECT_EQ(test::ReadBytes("OUT.PAS").size(), 24098u);  // produced in full
  std::string got;
  SetMemorySink([&](const uint8_t* b, size_t n) { got.append(reinterpret_cast<const char*>(b), n); });
  EXPECT_EQ(ExtractEntry(node, ""), kStatusBadCrc);
  EXPECT_EQ(got.size(), 24098u);
}

TEST_F(ExtractTest, RewriteEntryHeaderInPlace) {
  EntryHeader h = big_->header;
  h.subject.Set("A new subject");
  h.author.Set("SOMEONE ELSE");
  h.snippet_crc32 = 0xDEADBEEF;
  // The offset given is that of the entry's data, not of its header. The text and the second entry
  // must still read back afterwards, so the header has to keep its size although the subject and
  // author change.
  ASSERT_EQ(RewriteEntryHeader(h, big_->data_offset), 0);
  ClosePacket();
  auto p = test::ParsePacket(test::ReadBytes("P.KLP"));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.entries[0].subject, "A new subject");
  EXPECT_EQ(p.entries[0].author, "SOMEONE ELSE");
  EXPECT_EQ(p.entries[0].crc32, 0xDEADBEEFu);
  EXPECT_EQ(p.entries[0].text, test::SampleText(24098, 5));
  EXPECT_EQ(p.entries[1].name, "EMPTY.PAS");
}

TEST_F(ExtractTest, CopyEntryToAnotherPacket) {
  DosFile out;
  ASSERT_EQ(out.Create("HITS.KLP"), 0);
  // Copied in the reverse of packet order, which shows that the copy goes by the offset given and
  // not by where the last one ended.
  ASSERT_EQ(CopyEntryTo(empty_->header, empty_->data_offset, out), 0);
  ASSERT_EQ(CopyEntryTo(big_->header, big_->data_offset, out), 0);
  const uint8_t end = 0;
  // The copies bring no end marker with them; whoever builds the packet writes it after the last
  // entry.
  out.Write(&end, 1);
  out.Close();
  auto p = test::ParsePacket(test::ReadBytes("HITS.KLP"));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(test::EntryNames(p), (std::vector<std::string>{"EMPTY.PAS", "BIG.PAS"}));
  EXPECT_EQ(p.entries[1].text, test::SampleText(24098, 5));
}

// What remains is the part behind the last slash or backslash. If that is nothing, "." or "..",
// the result is empty, and the caller has no name to use. Control bytes are replaced one for one,
// so two in a row give "__", while bytes above 0x7F such as 0x82 stay.
TEST(SafeEntryFileNameTest, DropsEveryDirectoryPartAndControlBytes) {
  const struct {
    const char* stored;
    const char* safe;
  } cases[] = {
      {"0077.PAS", "0077.PAS"},       {"..\\..\\AUTOEXEC.BAT", "AUTOEXEC.BAT"},
      {"/etc/passwd", "passwd"},      {"C:\\DOS\\X.TXT", "X.TXT"},
      {"..", ""},                     {"sub/..", ""},
      {"a/b/", ""},                   {"my long name.pas", "my long name.pas"},
      {"\\", ""},                     {".", ""},
      // Control bytes never reach a file name: the listing shows them as "?".
      {"a\x1b[2Jb.txt", "a_[2Jb.txt"}, {"bell\x07\n.pas", "bell__.pas"},
      {"del\x7f.txt", "del_.txt"},    {"caf\x82.pas", "caf\x82.pas"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeEntryFileName(c.stored), c.safe) << c.stored;
}

// Real lh1 streams from other archivers, put into a packet entry, expand to
// their members with the right CRC-16.
TEST_F(EntriesTest, RealStreamsExpand) {
  const std::string dir = std::string(KELP_SOURCE_DIR) + "/../shared/fixtures/lh1/";
  if (!DirectoryExists(dir)) GTEST_SKIP() << "fixtures not found at " << dir;
  for (const char* file : {"len-64k.lzh", "lharc113-gpl2.lzh"}) {
    SCOPED_TRACE(file);
    Bytes lzh = test::ReadBytes(dir + file);
    // A file that cannot be read gives an empty vector, so this stops the test before the fixed
    // offsets below are used.
    ASSERT_GT(lzh.size(), 30u);
    const size_t hsize = lzh[0];
    const uint32_t packed = test::Le32(lzh, 7), unpacked = test::Le32(lzh, 11);
    const size_t name_len = lzh[21];
    // The CRC follows the name, which starts at 22: with a name of 10 bytes it is at 32.
    const uint16_t crc = test::Le16(lzh, 22 + name_len);
    // The size in byte 0 leaves out the first two bytes of the header, so the packed stream starts
    // at hsize + 2.
    Bytes data(lzh.begin() + static_cast<long>(hsize + 2), lzh.begin() + static_cast<long>(hsize + 2 + packed));
    // No method is set, so the entry goes by the default of EntryHeader, unlike the stored entries
    // of BuildPacket.
    EntryHeader h;
    h.packed_size = packed;
    h.unpacked_size = unpacked;
    h.name.Set("MEMBER");
    h.crc16 = crc;
    h.Seal();
    uint8_t disk[300];
    // The first argument is a mere pointer, so the header is encoded into disk before the vector
    // copies it, whichever argument is evaluated first.
    Bytes packet(disk, disk + EncodeHeaderDisk(h, disk));
    packet.insert(packet.end(), data.begin(), data.end());
    packet.push_back(0);
    test::WriteBytes("REAL.KLP", packet);
    ASSERT_EQ(OpenPacket("REAL.KLP"), 0);
    EntryList list;
    InitEntryList(list);
    EXPECT_EQ(BuildEntryList(list, FileMaskList{}), 0);
    ASSERT_EQ(list.count, 1);
    // Status 0 also vouches for the content, as a CRC mismatch would come back as kStatusBadCrc.
    EXPECT_EQ(ExtractEntry(*list.head, "MEMBER.OUT"), 0);
    EXPECT_EQ(test::ReadBytes("MEMBER.OUT").size(), unpacked);
    DisposeEntryList(list);
    // Closed before the next round writes another packet under the same name.
    ClosePacket();
  }
}

}  // namespace
}  // namespace kelp
