/*
 * Converts between the clock, typed dates and packed DOS values. DateTimeRec is the middle form:
 * the clock source fills one, UnpackRecord makes one from a packed value, and PackRecord packs
 * one. Typed text goes through small helpers that strip separators, cut out fields by position and
 * parse numbers. FullYear gives a two-digit year its century from the installed clock, so results
 * for such years depend on the current year. The clock source is the one thing remembered between
 * calls.
 */
#include "common/dates.h"

#include "common/dos.h"

#include <ctime>

namespace kelp {

namespace {

// A function-local static is built on first use, so the clock also works when the constructor of a
// static object elsewhere asks for it.
ClockSource& Clock() {
  static ClockSource clock;
  return clock;
}

DateTimeRec SystemNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  DateTimeRec r;
  r.year = static_cast<int16_t>(tm.tm_year + 1900);
  r.month = static_cast<int16_t>(tm.tm_mon + 1);
  r.day = static_cast<int16_t>(tm.tm_mday);
  r.hour = static_cast<int16_t>(tm.tm_hour);
  r.minute = static_cast<int16_t>(tm.tm_min);
  r.second = static_cast<int16_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  return r;
}

// Texts are held to 40 characters, as typed fields are.
constexpr size_t kMaxText = 40;

std::string Cut(std::string_view s) { return std::string(s.substr(0, kMaxText)); }

// A number with at least two digits, leading zeros ("5" -> "05").
std::string TwoDigits(int n) {
  std::string s = std::to_string(n);
  while (s.size() < 2) s.insert(s.begin(), '0');
  return s;
}

std::string RemoveChars(std::string_view s, std::string_view chars) {
  std::string out;
  for (char c : s)
    if (chars.find(c) == std::string_view::npos) out += c;
  return out;
}

// Right-aligns in two places, blanks turned into "0".
std::string Field2(std::string_view s) {
  std::string out(s);
  while (out.size() < 2) out.insert(out.begin(), ' ');
  for (char& c : out)
    if (c == ' ') c = '0';
  return out;
}

// Decimal conversion of a whole text: an optional sign and at least one
// digit, nothing else.
bool ParseNumber(std::string_view s, int& value) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i >= s.size()) return false;
  long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    // The limit keeps v far from overflow however many digits follow; 100000 itself still passes.
    // On failure the caller's value keeps what it had.
    if (v > 100000) return false;
  }
  value = static_cast<int>(negative ? -v : v);
  return true;
}

// Characters from..from+count-1 (1-based), as far as the text reaches.
std::string_view Chars(std::string_view s, size_t from, size_t count) {
  // substr throws when it starts behind the end, so a field the text does not reach comes back
  // empty, and ParseNumber then refuses it.
  if (from < 1 || from > s.size()) return {};
  return s.substr(from - 1, count);
}

}  // namespace

void SetClock(ClockSource clock) { Clock() = std::move(clock); }

DateTimeRec ClockNow() { return Clock() ? Clock()() : SystemNow(); }

int TodayCentury() { return ClockNow().year / 100 * 100; }

// In 2026 the window starts at 1947. For 96 the step is 96 - 47 = 49, giving 1996; for 46 it is
// -1, wrapped to 99, giving 2046. The 79 + 1 + 20 years hold each ending once, so the two
// constants must add up to 99.
int FullYear(int two_digit_year) {
  const int now = ClockNow().year;
  const int yy = ((two_digit_year % 100) + 100) % 100;
  // The one year of the window [now - back, now + ahead] that ends in yy.
  int year = now - kYearsBack;
  year += ((yy - year % 100) % 100 + 100) % 100;
  return year;
}

int TwoDigitYear(int year) { return ((year % 100) + 100) % 100; }

bool TodayIsLeapYear() { return ClockNow().year % 4 == 0; }

// The clock is read once, so hour and minute belong to the same moment. The suffix is settled from
// the 24-hour value before 0 is changed to 12.
std::string ClockText12() {
  DateTimeRec now = ClockNow();
  int hour = now.hour;
  const char* suffix = "am";
  if (hour >= 12) {
    suffix = "pm";
    if (hour != 12) hour -= 12;
  }
  if (hour == 0) hour = 12;
  return std::to_string(hour) + ":" + TwoDigits(now.minute) + " " + suffix;
}

std::string DateTextMDY() {
  DateTimeRec now = ClockNow();
  return TwoDigits(now.month) + "/" + TwoDigits(now.day) + "/" + TwoDigits(TwoDigitYear(now.year));
}

std::string ClockText24() {
  DateTimeRec now = ClockNow();
  return TwoDigits(now.hour) + ":" + TwoDigits(now.minute) + ":" + TwoDigits(now.second);
}

std::string TodayDigits() {
  DateTimeRec now = ClockNow();
  return TwoDigits(now.month) + TwoDigits(now.day) + TwoDigits(TwoDigitYear(now.year));
}

std::string MonthName(int month) {
  static const char* const kNames[12] = {"January", "February", "March",     "April",
                                         "May",     "June",     "July",      "August",
                                         "September", "October", "November", "December"};
  if (month < 1 || month > 12) return {};
  return kNames[month - 1];
}

std::string MonthDayYearText() {
  DateTimeRec now = ClockNow();
  return MonthName(now.month) + " " + std::to_string(now.day) + ", " + std::to_string(now.year);
}

// "8-5-96" becomes "8596": the last two are the year, "85" splits into 8 and 5, and the result is
// "080596". "8/30/96" leaves "830" and gives "083096".
std::string NormalizeDateEntry(std::string_view text) {
  std::string typed = Cut(text);
  std::string d = RemoveChars(typed, "-/");
  if (d.size() == 6) return d;
  // Fewer than two characters hold no year, and size() - 2 would wrap around.
  if (d.size() < 2) return typed;
  std::string year = d.substr(d.size() - 2);
  d.resize(d.size() - 2);
  std::string month, day;
  if (d.size() == 2) {
    month = d.substr(0, 1);
    day = d.substr(1, 1);
  } else if (d.size() == 3) {
    month = d.substr(0, 1);
    day = d.substr(1, 2);
  } else {
    return typed;
  }
  return Field2(month) + Field2(day) + Field2(year);
}

bool IsValidDate(std::string_view text) {
  std::string d = NormalizeDateEntry(text);
  int month = 0, day = 0, year = 0;
  if (!ParseNumber(Chars(d, 1, 2), month) || !ParseNumber(Chars(d, 3, 2), day) ||
      !ParseNumber(Chars(d, 5, 2), year))
    return false;
  // ParseNumber takes a sign, so "-5" gets this far; FullYear would wrap it to a year ending in
  // 95.
  if (year < 0 || year > 99) return false;
  year = FullYear(year);
  if (day < 1 || year <= 1900 || year > 2078) return false;
  switch (month) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12:
      return day <= 31;
    case 4: case 6: case 9: case 11:
      return day <= 30;
    case 2:
      // From 1901 to 2078 each year divisible by 4 is a leap year, 2000 included, so the rule for
      // full centuries has no case here.
      return day <= ((year % 4 == 0 && year != 1900) ? 29 : 28);
    default:
      return false;
  }
}

// The year has seven bits counted from 1980, which end at 2107. 1996-08-05 gives 16 << 9 | 8 << 5
// | 5 = 8453 as the date word. Seconds are stored halved, so 59 comes back as 58.
uint32_t PackRecord(const DateTimeRec& rec) {
  if (rec.year < 1980) return MakeDosDateTime(static_cast<uint16_t>((1 << 5) | 1), 0);
  if (rec.year > 2107)
    return MakeDosDateTime(static_cast<uint16_t>((127 << 9) | (12 << 5) | 31),
                           static_cast<uint16_t>((23 << 11) | (59 << 5) | 29));
  uint32_t date = (static_cast<uint32_t>(rec.year - 1980) << 9) |
                  ((static_cast<uint32_t>(rec.month) & 0xF) << 5) |
                  (static_cast<uint32_t>(rec.day) & 0x1F);
  uint32_t time = ((static_cast<uint32_t>(rec.hour) & 0x1F) << 11) |
                  ((static_cast<uint32_t>(rec.minute) & 0x3F) << 5) |
                  ((static_cast<uint32_t>(rec.second) / 2) & 0x1F);
  return (date << 16) | time;
}

// Fields are not checked: a packed 0 gives the year 1980 with month 0 and day 0.
DateTimeRec UnpackRecord(uint32_t packed) {
  DateTimeRec r;
  uint32_t date = packed >> 16, time = packed & 0xFFFF;
  r.year = static_cast<int16_t>(1980 + (date >> 9));
  r.month = static_cast<int16_t>((date >> 5) & 0xF);
  r.day = static_cast<int16_t>(date & 0x1F);
  r.hour = static_cast<int16_t>(time >> 11);
  r.minute = static_cast<int16_t>((time >> 5) & 0x3F);
  r.second = static_cast<int16_t>((time & 0x1F) * 2);
  return r;
}

uint32_t PackDateTime(std::string_view date_text, std::string_view time_text) {
  std::string date = Cut(date_text);
  std::string time = Cut(time_text);
  if (date.find_first_of("-/") != std::string::npos) date = RemoveChars(date, "-/");
  if (time.find_first_of(":-") != std::string::npos) time = RemoveChars(time, ":-");
  DateTimeRec rec;
  while (time.size() < 6) time += '0';
  int v = 0;
  if (ParseNumber(Chars(date, 1, 2), v)) rec.month = static_cast<int16_t>(v);
  if (ParseNumber(Chars(date, 3, 2), v)) rec.day = static_cast<int16_t>(v);
  bool two_digit_year = false;
  if (ParseNumber(Chars(date, 5, 4), v)) {
    rec.year = static_cast<int16_t>(v);
    // The width of the field decides: "96" goes through FullYear, "1996" stays. A date text
    // without a year, such as "0805", leaves 0, which the century turns into 2000 in 2026.
    two_digit_year = Chars(date, 5, 4).size() <= 2 && v >= 0;
  }
  if (ParseNumber(Chars(time, 1, 2), v)) rec.hour = static_cast<int16_t>(v);
  if (ParseNumber(Chars(time, 3, 2), v)) rec.minute = static_cast<int16_t>(v);
  if (ParseNumber(Chars(time, 5, 2), v)) rec.second = static_cast<int16_t>(v);
  if (two_digit_year) rec.year = static_cast<int16_t>(FullYear(rec.year));
  else if (rec.year < 1900) rec.year = static_cast<int16_t>(rec.year + TodayCentury());
  return PackRecord(rec);
}

uint16_t PackDate(std::string_view date_text) {
  return static_cast<uint16_t>(PackDateTime(date_text, "000000") >> 16);
}

void PackedToDigits(uint32_t packed, std::string& date_digits, std::string& time_digits) {
  DateTimeRec r = UnpackRecord(packed);
  date_digits = TwoDigits(r.month) + TwoDigits(r.day) + TwoDigits(TwoDigitYear(r.year));
  time_digits = TwoDigits(r.hour) + TwoDigits(r.minute) + TwoDigits(r.second);
}

std::string PackedDateToDigits(uint16_t packed_date) {
  std::string date, time;
  PackedToDigits(static_cast<uint32_t>(packed_date) << 16, date, time);
  return date;
}

}  // namespace kelp
