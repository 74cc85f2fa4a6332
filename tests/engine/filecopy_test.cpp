// The bulk copy of the rewrite: runs at the same offset within a page in
// both files (copied inside the kernel) and at different ones (read and
// written in blocks), across the block and write-back sizes.
#include <gtest/gtest.h>

#include "engine/engine_state.h"
#include "engine_test_util.h"

namespace kelp {
namespace {

class FileCopyTest : public test::EngineDirTest {};

TEST_F(FileCopyTest, RunsOfEveryAlignmentArriveWholeBehindWhatStands) {
  const test::Bytes source = test::RandomBytes((10 << 20) + 4099, 7);
  test::WriteBytes("IN.KLP", source);
  struct Case {
    int64_t from, out_at, len;
  };
  const Case cases[] = {
      {0, 0, static_cast<int64_t>(source.size())},  // the whole file, aligned
      {1886, 943, (9 << 20) + 7},                    // not aligned, past one write-back
      {4096, 0, (1 << 20) + 1},                      // aligned, a page in
      {5000, 904, 3 << 20},                          // the same offset within a page
      {10, 11, 100},                                 // small
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.from << " at " << c.out_at << " len " << c.len);
    DosFile in, out;
    ASSERT_EQ(in.Open("IN.KLP", OpenMode::Read), 0);
    DeleteFile("OUT.KLP");
    ASSERT_EQ(out.CreateNew("OUT.KLP"), 0);
    const test::Bytes lead(static_cast<size_t>(c.out_at), 0xA5);
    if (!lead.empty()) {
      ASSERT_EQ(out.Write(lead.data(), lead.size()), 0);
    }
    ASSERT_EQ(CopyFileBytes(in, c.from, c.len, out), 0);
    int64_t pos = 0;
    ASSERT_EQ(out.Tell(pos), 0);
    EXPECT_EQ(pos, c.out_at + c.len);  // the position moves behind the copy
    ASSERT_EQ(out.Close(), 0);
    test::Bytes want = lead;
    want.insert(want.end(), source.begin() + c.from, source.begin() + c.from + c.len);
    EXPECT_TRUE(test::ReadBytes("OUT.KLP") == want);
  }
  // A run past the end of the file: a short read, aligned or not.
  for (int64_t out_at : {0, 1}) {
    DosFile in, out;
    ASSERT_EQ(in.Open("IN.KLP", OpenMode::Read), 0);
    DeleteFile("OUT.KLP");
    ASSERT_EQ(out.CreateNew("OUT.KLP"), 0);
    if (out_at) {
      ASSERT_EQ(out.Write("x", 1), 0);
    }
    EXPECT_EQ(CopyFileBytes(in, static_cast<int64_t>(source.size()) - 10, 11, out), kDosShortRead) << out_at;
  }
}

}  // namespace
}  // namespace kelp
