/*
 * Checks the clock texts, the reading of typed dates, the choice of century for two-digit years
 * and the packed DOS date and time. All of it hangs on one replaceable clock: the fixture sets it
 * to 5 August 1996, 10:00, before each test and gives the system clock back afterwards. A typed
 * date goes from text to digits, from two digits to a full year near the clock's year, and from
 * there into packed bits; the last tests follow the way back to digits.
 */
#include "common/dates.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "common/dos.h"

namespace kelp {
namespace {

class DatesTest : public ::testing::Test {
 protected:
  void SetNow(int year, int month, int day, int hour = 10, int minute = 0, int second = 0) {
    DateTimeRec r;
    r.year = static_cast<int16_t>(year);
    r.month = static_cast<int16_t>(month);
    r.day = static_cast<int16_t>(day);
    r.hour = static_cast<int16_t>(hour);
    r.minute = static_cast<int16_t>(minute);
    r.second = static_cast<int16_t>(second);
    // The lambda keeps its own copy of r, because the clock is read long after this function has
    // returned.
    SetClock([r] { return r; });
  }
  void SetUp() override { SetNow(1996, 8, 5); }
  // Without this the fixed time would stay in force for tests that run later in the same process.
  void TearDown() override { SetClock(nullptr); }
};

// Builds the expected value apart from the code under test: years since 1980 from bit 9 up, month
// in bits 5 to 8, day in bits 0 to 4. For 1996-08-30 that is 16 * 512 + 8 * 32 + 30 = 8478, or
// 0x211E. Nothing is clamped here, so the year must lie between 1980 and 2107.
uint16_t DosDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

TEST_F(DatesTest, CenturyAndLeapYearFollowTheClock) {
  EXPECT_EQ(TodayCentury(), 1900);
  EXPECT_TRUE(TodayIsLeapYear());
  SetNow(2001, 1, 1);
  // The century is the year rounded down to a full hundred, so 2001 gives 2000 and not 21.
  EXPECT_EQ(TodayCentury(), 2000);
  EXPECT_FALSE(TodayIsLeapYear());
}

TEST_F(DatesTest, ClockTexts) {
  struct Case { int h, m, s; const char* twelve; const char* twentyfour; };
  // Hours 0 and 12 both show as 12 and differ only in am and pm. The twelve-hour text drops the
  // seconds and does not pad the hour; the other form pads all three fields.
  const Case cases[] = {
      {0, 0, 0, "12:00 am", "00:00:00"},   {0, 5, 0, "12:05 am", "00:05:00"},
      {9, 5, 3, "9:05 am", "09:05:03"},    {11, 59, 59, "11:59 am", "11:59:59"},
      {12, 30, 0, "12:30 pm", "12:30:00"}, {13, 7, 0, "1:07 pm", "13:07:00"},
      {23, 59, 1, "11:59 pm", "23:59:01"},
  };
  for (const Case& c : cases) {
    SetNow(1996, 8, 5, c.h, c.m, c.s);
    EXPECT_EQ(ClockText12(), c.twelve) << c.h << ":" << c.m;
    EXPECT_EQ(ClockText24(), c.twentyfour) << c.h << ":" << c.m;
  }
}

TEST_F(DatesTest, DateTexts) {
  EXPECT_EQ(DateTextMDY(), "08/05/96");
  EXPECT_EQ(TodayDigits(), "080596");
  EXPECT_EQ(MonthDayYearText(), "August 5, 1996");
  SetNow(2003, 12, 31);
  EXPECT_EQ(DateTextMDY(), "12/31/03");
  EXPECT_EQ(TodayDigits(), "123103");
  EXPECT_EQ(MonthDayYearText(), "December 31, 2003");
}

TEST_F(DatesTest, SystemClockIsTheDefault) {
  // SetUp has already put in the fixed clock, so it must be taken out first.
  SetClock(nullptr);
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  DateTimeRec now = ClockNow();
  // Only year and month are compared, since the two clock readings happen at different moments. tm
  // counts years from 1900 and months from 0.
  EXPECT_EQ(now.year, tm.tm_year + 1900);
  EXPECT_EQ(now.month, tm.tm_mon + 1);
}

TEST_F(DatesTest, NormalizeDateEntry) {
  struct Case { const char* typed; const char* digits; };
  // One-digit fields get a leading zero, and bare digits are filled up too: "8596" is read as 8,
  // 5, 96. Entries that do not fit, such as "1231996" or a date with a four-digit year, come back
  // unchanged. Letters pass through as well, so checking the content is left to IsValidDate.
  const Case cases[] = {
      {"8-5-96", "080596"},     {"8/5/96", "080596"},         {"8596", "080596"},
      {"83096", "083096"},      {"8/30/96", "083096"},        {"08/30/96", "083096"},
      {"083096", "083096"},     {"12/31/1996", "12/31/1996"}, {"1231996", "1231996"},
      {"96", "96"},             {"5", "5"},                   {"", ""},
      {"8 596", "080596"},      {"ab-cd-ef", "abcdef"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeDateEntry(c.typed), c.digits) << c.typed;
}

TEST_F(DatesTest, IsValidDateIn1996) {
  struct Case { const char* typed; bool valid; };
  // The results depend on the clock of 1996: "00" means 2000 and "97" means 1997, which has no 29
  // February. A four-digit year is refused here although PackDate accepts it.
  const Case cases[] = {
      {"02/29/96", true},  {"02/29/97", false}, {"02/30/96", false}, {"13/01/96", false},
      {"12/31/00", true},  {"12/31/1996", false}, {"00/10/96", false}, {"01/00/96", false},
      {"01/31/96", true},  {"04/31/96", false}, {"04/30/96", true},  {"8596", true},
      {"02/28/97", true},  {"ab/cd/ef", false}, {"", false},         {"12/31/01", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidDate(c.typed), c.valid) << c.typed;
}

TEST_F(DatesTest, TwoDigitYearsAreTheNearestYear) {
  // The window: at most 79 years back and 20 ahead of the clock's year.
  struct Case { int now; int yy; int year; };
  // The window spans 79 + 1 + 20 = 100 years, so each two-digit year has exactly one place in it.
  // Seen from 2026, 46 is 2046, exactly 20 ahead; 47 would be 21 ahead and so becomes 1947.
  const Case cases[] = {
      {2026, 96, 1996}, {2026, 45, 2045}, {2026, 46, 2046}, {2026, 47, 1947},  // the front edge
      {2026, 48, 1948}, {2026, 0, 2000},  {2026, 26, 2026}, {2026, 99, 1999},
      {1996, 96, 1996}, {1996, 16, 2016}, {1996, 17, 1917}, {1996, 0, 2000},  // 2000 seen from 1996
      {2000, 0, 2000},  {2000, 20, 2020}, {2000, 21, 1921}, {2000, 99, 1999},
      {1999, 0, 2000},  {1999, 19, 2019}, {1999, 20, 1920}, {2001, 0, 2000},
      {2079, 0, 2000},  {2080, 0, 2100},  {2079, 99, 2099}, {1980, 0, 2000},
  };
  for (const Case& c : cases) {
    SetNow(c.now, 6, 15);
    EXPECT_EQ(FullYear(c.yy), c.year) << c.yy << " in " << c.now;
    EXPECT_GE(FullYear(c.yy), c.now - kYearsBack);
    EXPECT_LE(FullYear(c.yy), c.now + kYearsAhead);
    // Typed dates read the same way; the range check applies to the full year.
    char typed[16];
    // The padding matters: year 0 must be typed as "00" to keep three fields of two digits.
    std::snprintf(typed, sizeof typed, "01/02/%02d", c.yy);
    // Rows outside the DOS range are left out, because DosDate cannot express them: 1947 would
    // give a negative year field.
    if (c.year >= 1980 && c.year <= 2107) EXPECT_EQ(PackDate(typed), DosDate(c.year, 1, 2)) << typed << " in " << c.now;
    // Only the years 1901 to 2078 are valid. In 2079 the entry 99 means 2099 and is refused,
    // although it can be packed.
    EXPECT_EQ(IsValidDate(typed), c.year > 1900 && c.year <= 2078) << typed << " in " << c.now;
  }
  SetNow(2026, 1, 1);
  EXPECT_TRUE(IsValidDate("05/31/96"));   // 1996, not 2096
  EXPECT_TRUE(IsValidDate("02/29/00"));   // 2000 is a leap year
  EXPECT_FALSE(IsValidDate("02/29/01"));
  EXPECT_TRUE(IsValidDate("01/01/79"));   // 1979
  EXPECT_EQ(PackDate("08/30/26"), DosDate(2026, 8, 30));
}

TEST_F(DatesTest, PackDate) {
  EXPECT_EQ(PackDate("08/30/96"), DosDate(1996, 8, 30));
  EXPECT_EQ(PackDate("083096"), DosDate(1996, 8, 30));
  // A four-digit year is taken as it is, without the window around the clock's year.
  EXPECT_EQ(PackDate("08-30-1996"), DosDate(1996, 8, 30));
  // Taken as typed: a one-digit month shifts the fields.
  // Taken as typed: "8301996" reads month 83, day 01, year 996 (+1900 = 2896,
  // clamped to the last DOS date).
  EXPECT_EQ(PackDate("8/30/1996"), DosDate(2107, 12, 31));
}

TEST_F(DatesTest, PackDateTimeFields) {
  uint32_t p = PackDateTime("08/30/96", "09:36:12");
  // Seconds are stored in units of two, so 12 becomes 6.
  EXPECT_EQ(p, MakeDosDateTime(DosDate(1996, 8, 30), (9 << 11) | (36 << 5) | 6));
  // Missing time digits are zeros; a field that is no number stays 0.
  EXPECT_EQ(PackDateTime("083096", "0936"), MakeDosDateTime(DosDate(1996, 8, 30), (9 << 11) | (36 << 5)));
  EXPECT_EQ(PackDateTime("083096", "xx3600"), MakeDosDateTime(DosDate(1996, 8, 30), 36 << 5));
  // Years the DOS form cannot hold are clamped.
  EXPECT_EQ(PackDateTime("", ""), MakeDosDateTime(DosDate(1980, 1, 1), 0));
  // The two literals join to "01011950"; written apart, they keep day and year readable.
  EXPECT_EQ(PackDateTime("0101" "1950", "120000"), MakeDosDateTime(DosDate(1980, 1, 1), 0));
  // Clamping at the upper end replaces the time as well: the empty time does not stay midnight but
  // becomes 23:59:58, the last moment the form can hold.
  EXPECT_EQ(PackDateTime("0101" "2200", ""),
            MakeDosDateTime(DosDate(2107, 12, 31), (23 << 11) | (59 << 5) | 29));
}

TEST_F(DatesTest, PackedToDigits) {
  std::string date, time;
  PackedToDigits(MakeDosDateTime(0x211E, 0x4C86), date, time);  // 1996-08-30 09:36:12
  EXPECT_EQ(date, "083096");
  EXPECT_EQ(time, "093612");
  EXPECT_EQ(PackedDateToDigits(DosDate(1996, 1, 2)), "010296");
  // Two digits are the real year's last two, whatever the clock's century.
  struct Case { int now; int year; const char* digits; };
  const Case cases[] = {
      {1996, 2005, "030405"}, {2026, 1996, "030496"}, {2026, 2026, "030426"}, {2026, 2000, "030400"},
      {1999, 2000, "030400"}, {2000, 1999, "030499"}, {2026, 1980, "030480"}, {2026, 2107, "030407"},
  };
  for (const Case& c : cases) {
    SetNow(c.now, 1, 1);
    EXPECT_EQ(PackedDateToDigits(DosDate(c.year, 3, 4)), c.digits) << c.year << " in " << c.now;
  }
  SetNow(2000, 1, 1);
  EXPECT_EQ(DateTextMDY(), "01/01/00");
  EXPECT_EQ(TodayDigits(), "010100");
  EXPECT_EQ(TwoDigitYear(2005), 5);
}

TEST_F(DatesTest, RoundTripThroughPacking) {
  // These years lie within the window of the fixture's clock, 1917 to 2016, so two digits are
  // enough to get the same year back. The time ends in an even second, as an odd one would return
  // one lower.
  for (const char* typed : {"010180", "022996", "123199", "070485"}) {
    std::string date, time;
    PackedToDigits(PackDateTime(typed, "235958"), date, time);
    EXPECT_EQ(date, typed);
    EXPECT_EQ(time, "235958");
  }
}

}  // namespace
}  // namespace kelp
