/*
 * Checks the CP437 table in both directions, the UTF-8 conversions built around it, and the shapes
 * and ASCII characters used where Unicode cannot be shown.
 */
#include "common/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace kelp {
namespace {

TEST(Cp437, KnownCharactersAndBoxDrawing) {
  struct Case { uint8_t c; char32_t u; };
  const Case cases[] = {
      {0x01, 0x263A}, {0x11, 0x25C4}, {0x19, 0x2193}, {0x41, U'A'},  {0x7F, 0x2302},
      {0x82, 0x00E9}, {0xAE, 0x00AB}, {0xAF, 0x00BB}, {0xB3, 0x2502}, {0xBA, 0x2551},
      {0xC4, 0x2500}, {0xC9, 0x2554}, {0xCD, 0x2550}, {0xD9, 0x2518}, {0xDA, 0x250C},
      {0xDB, 0x2588}, {0xE1, 0x00DF}, {0xFE, 0x25A0}, {0x00, U' '},
  };
  for (const Case& c : cases) EXPECT_EQ(Cp437ToUnicode(c.c), c.u) << int(c.c);
}

TEST(Cp437, EveryPrintableByteRoundTrips) {
  std::set<char32_t> seen;
  // Starts at 0x20 because byte 0x00 also shows as a blank; including it would make two bytes
  // share one character and break the way back.
  for (int c = 0x20; c < 0x100; ++c) {
    char32_t u = Cp437ToUnicode(static_cast<uint8_t>(c));
    EXPECT_TRUE(seen.insert(u).second) << "two bytes show as U+" << std::hex << static_cast<uint32_t>(u);
    EXPECT_EQ(UnicodeToCp437(u), c);
  }
}

// Only the euro sign itself is dropped. The blanks on both sides of it stay, hence the two blanks
// in the expected text.
TEST(Cp437, TypedTextWithoutCp437FormIsDropped) {
  // "é" (C3 A9) -> 0x82, "€" has no CP437 form, "«x»" -> AE 'x' AF.
  EXPECT_EQ(Utf8ToCp437("caf\xC3\xA9 \xE2\x82\xAC \xC2\xABx\xC2\xBB"), "caf\x82  \xAEx\xAF");
  EXPECT_EQ(Cp437ToUtf8("\xC9\xCD\xBB"), "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97");  // ╔═╗
  EXPECT_EQ(UnicodeToCp437(0x1F600), -1);
  // A control code is not taken over as the byte of the same value; like the emoji it yields -1.
  EXPECT_EQ(UnicodeToCp437(0x07), -1);
}

TEST(Cp437, FallbacksForTerminalsWithoutUnicode) {
  // Double and single lines share one shape: 0xC9 and 0xDA are both the top left corner.
  EXPECT_EQ(Cp437LineShape(0xC9), LineShape::TopLeft);
  EXPECT_EQ(Cp437LineShape(0xDA), LineShape::TopLeft);
  EXPECT_EQ(Cp437LineShape(0xBC), LineShape::BottomRight);
  EXPECT_EQ(Cp437LineShape(0xCD), LineShape::Horizontal);
  EXPECT_EQ(Cp437LineShape(0xBA), LineShape::Vertical);
  EXPECT_EQ(Cp437LineShape(0xC5), LineShape::Cross);
  EXPECT_EQ(Cp437LineShape('A'), LineShape::None);
  EXPECT_EQ(Cp437ToAscii(0x82), 'e');
  EXPECT_EQ(Cp437ToAscii(0x9A), 'U');
  EXPECT_EQ(Cp437ToAscii(0xC4), '-');
  EXPECT_EQ(Cp437ToAscii(0xB3), '|');
  EXPECT_EQ(Cp437ToAscii(0xFF), ' ');
  for (int c = 0x80; c < 0x100; ++c) EXPECT_NE(Cp437ToAscii(static_cast<uint8_t>(c)), '\0') << c;
}

}  // namespace
}  // namespace kelp
