#pragma once
// The date unit: dates are day numbers from 1 January 1600 (Gregorian), times are seconds
// since midnight; -1 means invalid. Pictures use runs of m, d, y (dates) or h, m (times);
// other characters are copied.
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

using Date = std::int32_t;
using Time = std::int32_t;
constexpr Date kBadDate = -1;
constexpr Time kBadTime = -1;

// Records the month and year current at program start (the defaults of DateFromText, and
// the anchor of the two-digit-year window). Taken from the clock on first use if not called.
void DateUnitStart();

// The full year of a two-digit year (0..99): the year with those last two digits among the
// hundred years that end 20 years after the start year (started in 2026: 47..99 are
// 1947..1999, 00..46 are 2000..2046). DateFromText reads every year below 100 this way.
int TwoDigitYear(int yy);

Date Today();
Time CurrentTime();  // hundredths dropped
Date DateFromDMY(int day, int month, int year);
void DateToDMY(Date date, int& day, int& month, int& year);
std::string DateToText(std::string_view picture, Date date);
std::string TimeToText(std::string_view picture, Time time);
Date DateFromText(std::string_view picture, std::string_view text);
Time TimeFromText(std::string_view picture, std::string_view text);

}  // namespace platform
