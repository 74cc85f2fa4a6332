// AddModeConfig: the record's bytes, its place behind the program image,
// the per-user fallback, and program files that must never get a record.
#include "reader/select/addmode_config.h"

#include <cstring>

#include "common/program_image.h"

#include "reader_fixture.h"

namespace kelp {
namespace {

// A small ELF file: a 64-byte header and one program header whose segment
// ends at byte `image`.
std::string FakeElf(size_t image) {
  std::string b(image, '\0');
  const char ident[] = "\x7F" "ELF\x02\x01\x01";
  std::memcpy(b.data(), ident, 7);
  auto put = [&](size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(32, 64, 8);    // e_phoff
  put(52, 64, 2);    // e_ehsize
  put(54, 56, 2);    // e_phentsize
  put(56, 1, 2);     // e_phnum
  put(64 + 8, 0, 8); // p_offset
  put(64 + 32, image, 8);  // p_filesz
  return b;
}

class AddModeTest : public test::ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    MakeDir(Path("bin"));
    program_ = Path("bin/reader");
    test::WriteText(program_, FakeElf(300));
    store_ = RecordStore::For(program_);
    config_.list_dir = "/home/someone/src";
    config_.grep_dir = "/home/someone/grep";
    config_.colours = BuiltInColourSet(ColourChoice::Blue);
    config_.sort_field = kSortSubject;
    config_.tall_mode = true;
  }
  int64_t SizeOf(const std::string& p) {
    int64_t n = -1;
    FileSize(p, n);
    return n;
  }
  std::string program_;
  RecordStore store_;
  AddModeConfig config_;
};

TEST_F(AddModeTest, TheRecordsBytes) {
  AddModeRecord r = EncodeAddModeConfig(config_);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data()), 24),
            std::string("KELPADD CONFIG FILE\x1A\0\0\0\0", 24));
  EXPECT_EQ(r[24], config_.list_dir.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 25), r[24]), config_.list_dir);
  EXPECT_EQ(r[104], config_.grep_dir.size());
  EXPECT_EQ(r[184], 0x1F);
  EXPECT_EQ(r[192], 0x3F);
  EXPECT_EQ(r[193], kSortSubject);
  EXPECT_EQ(r[194], 1);
  AddModeConfig back;
  ASSERT_TRUE(DecodeAddModeConfig(r, back));
  EXPECT_EQ(back.list_dir, config_.list_dir);
  EXPECT_EQ(back.colours, config_.colours);
  // A directory longer than its field keeps the field it had.
  AddModeConfig longer = config_;
  longer.list_dir = "/" + std::string(100, 'd');
  AddModeRecord r2 = EncodeAddModeConfig(longer, &r);
  ASSERT_TRUE(DecodeAddModeConfig(r2, back));
  EXPECT_EQ(back.list_dir, config_.list_dir);
  r2[3] = 'X';
  EXPECT_FALSE(DecodeAddModeConfig(r2, back));
}

TEST_F(AddModeTest, FirstRunGrowsTheProgramBy195AndTheNextRunReadsIt) {
  AddModeRecord r;
  EXPECT_EQ(ReadAddModeRecord(store_, r), RecordPlace::None);
  RecordPlace place;
  ASSERT_EQ(WriteAddModeRecord(store_, EncodeAddModeConfig(config_), &place), 0);
  EXPECT_EQ(place, RecordPlace::Program);
  EXPECT_EQ(SizeOf(program_), 300 + 195);
  EXPECT_EQ(ReadImageSize(program_).image_size, 300u);
  ASSERT_EQ(ReadAddModeRecord(store_, r), RecordPlace::Program);
  AddModeConfig back;
  ASSERT_TRUE(DecodeAddModeConfig(r, back));
  EXPECT_EQ(back.list_dir, "/home/someone/src");
  // Written again, the record is replaced, not appended.
  config_.list_dir = "/elsewhere";
  ASSERT_EQ(WriteAddModeRecord(store_, EncodeAddModeConfig(config_)), 0);
  EXPECT_EQ(SizeOf(program_), 300 + 195);
  ReadAddModeRecord(store_, r);
  DecodeAddModeConfig(r, back);
  EXPECT_EQ(back.list_dir, "/elsewhere");
  EXPECT_EQ(test::ReadText(program_).substr(0, 300), FakeElf(300));
}

TEST_F(AddModeTest, AProgramInADirectoryThatRefusesWritesUsesThePerUserRecord) {
  std::string bin = Path("bin/");
  SetFaultHook([&](DosOp op, const std::string& p) -> uint16_t {
    return (op == DosOp::Create && p.rfind(bin, 0) == 0) ? kDosAccessDenied : 0;
  });
  RecordPlace place;
  ASSERT_EQ(WriteAddModeRecord(store_, EncodeAddModeConfig(config_), &place), 0);
  EXPECT_EQ(place, RecordPlace::User);
  EXPECT_EQ(SizeOf(program_), 300);
  EXPECT_EQ(store_.user_path, Path("config/kelp/reader"));
  EXPECT_EQ(SizeOf(store_.user_path), 195);
  AddModeRecord r;
  EXPECT_EQ(ReadAddModeRecord(store_, r), RecordPlace::User);
  // Both places refuse: the failure is reported.
  SetFaultHook([](DosOp op, const std::string&) -> uint16_t { return op == DosOp::Create ? kDosAccessDenied : 0; });
  EXPECT_NE(WriteAddModeRecord(store_, EncodeAddModeConfig(config_)), 0);
  SetFaultHook({});
  // Once the program file takes the record again, the per-user one goes.
  ASSERT_EQ(WriteAddModeRecord(store_, EncodeAddModeConfig(config_), &place), 0);
  EXPECT_EQ(place, RecordPlace::Program);
  EXPECT_FALSE(FileExists(store_.user_path));
}

TEST_F(AddModeTest, AFileThatIsNotOursOrIsDamagedNeverGetsARecord) {
  const AddModeRecord record = EncodeAddModeConfig(config_);
  const std::string record_bytes(record.begin(), record.end());
  std::string mz(1000, '\0');
  mz[0] = 'M', mz[1] = 'Z', mz[4] = 3;  // three whole pages claimed: 1536 bytes
  const std::pair<const char*, std::string> cases[] = {
      {"a script", std::string("#!/bin/sh\necho hello\n")},
      {"an ELF file cut short inside its image", FakeElf(300).substr(0, 200)},
      {"an MZ file cut short inside its image", mz},
      // Read as a whole image, the file would end in a record of ours.
      {"a cut-short ELF file ending in a record", FakeElf(600).substr(0, 300) + record_bytes},
      {"something else behind the image", FakeElf(300) + "PAYLOAD"},
  };
  for (const auto& [what, bytes] : cases) {
    test::WriteText(program_, bytes);
    DeleteFile(store_.user_path);
    AddModeRecord r;
    EXPECT_EQ(ReadAddModeRecord(store_, r), RecordPlace::None) << what;
    RecordPlace place;
    ASSERT_EQ(WriteAddModeRecord(store_, record, &place), 0) << what;
    EXPECT_EQ(place, RecordPlace::User) << what;
    EXPECT_EQ(test::ReadText(program_), bytes) << what;
  }
}

}  // namespace
}  // namespace kelp
