// Date and time texts, typed dates and DOS packed date/time values.
//
// Every routine that needs "now" asks the clock source, which is the local
// system time unless a test (or a program that wants a fixed date) installs
// another one with SetClock.
//
// Two-digit years: a typed "yy" is the nearest year with those last two
// digits, at most kYearsBack before and kYearsAhead after the current year
// (in 2026, "96" is 1996, "46" is 2046 and "47" is 1947); range checks then
// apply to that four-digit year.  A year shown in two digits shows the last
// two digits of the real year, whatever the century.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kelp {

// A broken-down date and time; month and day count from 1.
struct DateTimeRec {
  int16_t year = 0;
  int16_t month = 0;
  int16_t day = 0;
  int16_t hour = 0;
  int16_t minute = 0;
  int16_t second = 0;
};

using ClockSource = std::function<DateTimeRec()>;

// Installs the clock; an empty function restores the system clock.
void SetClock(ClockSource clock);
// The current date and time from the installed clock.
DateTimeRec ClockNow();

// The current year rounded down to a multiple of 100 (1900 for 1996).
int TodayCentury();

// The window of two-digit years around the current year.
inline constexpr int kYearsBack = 79;
inline constexpr int kYearsAhead = 20;
// The four-digit year of a two-digit one (0..99), as typed today.
int FullYear(int two_digit_year);
// The two digits that show a year (1996 -> 96, 2005 -> 5; always 0..99).
int TwoDigitYear(int year);
// True when the current year is divisible by 4.
bool TodayIsLeapYear();
// "h:mm am" / "h:mm pm": 00:05 -> "12:05 am", 12:30 -> "12:30 pm",
// 13:07 -> "1:07 pm".
std::string ClockText12();
// "mm/dd/yy".
std::string DateTextMDY();
// "hh:mm:ss", 24-hour.
std::string ClockText24();
// "mmddyy".
std::string TodayDigits();
// "August 5, 1996".
std::string MonthDayYearText();

// English month name for 1..12, "" otherwise.
std::string MonthName(int month);

// Turns a typed date ("8-5-96", "8/30/96", "083096", "8596") into date digits
// mmddyy.  The "-" and "/" are dropped; six characters are taken as they
// are; otherwise the last two are the year and the rest is month and day
// ("85" = 8/5, "830" = 8/30).  Anything else comes back unchanged, as typed.
std::string NormalizeDateEntry(std::string_view text);
// True when the typed date names an existing day between 1901 and 2078.
bool IsValidDate(std::string_view text);

// Packs a date text (mmddyy or mmddyyyy, "-" and "/" allowed) and a time
// text (hhmmss, ":" and "-" allowed, missing digits are "0") into the DOS
// form.  A field whose characters are no number stays 0; a two-digit year is
// read with FullYear, another year below 1900 gets the current century
// added.  Years the DOS form cannot hold are
// clamped: before 1980 gives 1980-01-01 00:00:00, after 2107 gives
// 2107-12-31 23:59:58.
uint32_t PackDateTime(std::string_view date_text, std::string_view time_text);
// The DOS date word of PackDateTime(date_text, "000000").
uint16_t PackDate(std::string_view date_text);

// DOS packed form of a record / the record of a packed value.  PackRecord
// clamps like PackDateTime and keeps each field within its bits.
uint32_t PackRecord(const DateTimeRec& rec);
DateTimeRec UnpackRecord(uint32_t packed);

// Date digits (mmddyy) and time digits (hhmmss) of a packed value.
void PackedToDigits(uint32_t packed, std::string& date_digits, std::string& time_digits);
// Date digits (mmddyy) of a DOS date word.
std::string PackedDateToDigits(uint16_t packed_date);

}  // namespace kelp
