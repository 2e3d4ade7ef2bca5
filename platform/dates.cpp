#include "platform/dates.h"

#include <cctype>

#include "platform/clock.h"

namespace platform {
namespace {

constexpr int kFirstYear = 1600;
constexpr int kLastYear = 3999;
// A two-digit year lands in the hundred years that end this many years after the start year,
// so a run in 2026 reads 47..99 as 1947..1999 and 00..46 as 2000..2046.
constexpr int kCenturyWindowAhead = 20;

struct StartState {
  bool known = false;
  int month = 1;
  int year = 2000;
};

StartState& Start() {
  static StartState state;
  return state;
}

const StartState& KnownStart() {
  if (!Start().known) DateUnitStart();
  return Start();
}

bool IsLeap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int month, int year) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days from 1 March of year 0 (proleptic Gregorian) to the given date.
long DaysFromCivil(int year, int month, int day) {
  const long y = month <= 2 ? year - 1 : year;
  const long era = y / 400;  // years here are never negative
  const long yearOfEra = y - era * 400;
  const long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra;
}

const long kDayZero = DaysFromCivil(kFirstYear, 1, 1);

bool IsFieldLetter(char c, std::string_view letters) {
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return letters.find(lower) != std::string_view::npos;
}

// One run of field letters in a picture: its letter (lower case) and where it stands.
struct PictureField {
  char key = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The first run of `letters` at or after `from`; false when there is none.
bool NextField(std::string_view picture, std::string_view letters, std::size_t from,
               PictureField& field) {
  std::size_t i = from;
  while (i < picture.size() && !IsFieldLetter(picture[i], letters)) ++i;
  if (i == picture.size()) return false;
  const char key = static_cast<char>(std::tolower(static_cast<unsigned char>(picture[i])));
  std::size_t end = i;
  while (end < picture.size() && std::tolower(static_cast<unsigned char>(picture[end])) == key) {
    ++end;
  }
  field = PictureField{key, i, end};
  return true;
}

// Fills each run of `letters` in the picture from the right with the last digits of the
// value that `valueOf` gives for the run's letter; lower-case letters pad with 0, upper-case
// with blanks. `valid` false blanks every field.
template <typename ValueOf>
std::string FormatPicture(std::string_view picture, std::string_view letters, bool valid,
                          ValueOf valueOf) {
  std::string out(picture);
  PictureField f;
  for (std::size_t i = 0; NextField(picture, letters, i, f); i = f.end) {
    long value = valid ? valueOf(f.key) : 0;
    for (std::size_t pos = f.end; pos-- > f.begin;) {
      if (!valid) {
        out[pos] = ' ';
      } else if (value > 0 || pos == f.end - 1) {
        out[pos] = static_cast<char>('0' + value % 10);
        value /= 10;
      } else {
        out[pos] = std::islower(static_cast<unsigned char>(picture[pos])) ? '0' : ' ';
      }
    }
  }
  return out;
}

// Reads every run of `letters` of the picture from the text (blanks left out) into `store`.
// False when a field is empty or not a number.
template <typename Store>
bool ParsePicture(std::string_view picture, std::string_view text, std::string_view letters,
                  Store store) {
  PictureField f;
  for (std::size_t i = 0; NextField(picture, letters, i, f); i = f.end) {
    long value = 0;
    int digits = 0;
    for (std::size_t pos = f.begin; pos < f.end; ++pos) {
      const char c = text[pos];
      if (c == ' ') continue;
      if (c < '0' || c > '9') return false;
      if (value < 100000) value = value * 10 + (c - '0');  // beyond any valid field anyway
      ++digits;
    }
    if (digits == 0) return false;
    store(f.key, value);
  }
  return true;
}

}  // namespace

void DateUnitStart() {
  const LocalDateTime now = TheClock().Now();
  StartState& s = Start();
  s.known = true;
  s.month = now.month;
  s.year = now.year;
}

int TwoDigitYear(int yy) {
  const int last = KnownStart().year + kCenturyWindowAhead;
  const int first = last - 99;
  int year = first - first % 100 + yy;
  if (year < first) year += 100;
  return year;
}

Date Today() {
  const LocalDateTime now = TheClock().Now();
  return DateFromDMY(now.day, now.month, now.year);
}

Time CurrentTime() {
  const LocalDateTime now = TheClock().Now();
  return now.hour * 3600 + now.minute * 60 + now.second;
}

Date DateFromDMY(int day, int month, int year) {
  if (year < kFirstYear || year > kLastYear || month < 1 || month > 12) return kBadDate;
  if (day < 1 || day > DaysInMonth(month, year)) return kBadDate;
  return static_cast<Date>(DaysFromCivil(year, month, day) - kDayZero);
}

void DateToDMY(Date date, int& day, int& month, int& year) {
  day = month = year = 0;
  if (date < 0 || date > DateFromDMY(31, 12, kLastYear)) return;
  // Civil-from-days, counted from 1 March of year 0.
  const long z = date + kDayZero;
  const long era = z / 146097;
  const long dayOfEra = z - era * 146097;
  const long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long mp = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

std::string DateToText(std::string_view picture, Date date) {
  int day = 0, month = 0, year = 0;
  DateToDMY(date, day, month, year);
  return FormatPicture(picture, "mdy", year != 0, [&](char key) -> long {
    return key == 'm' ? month : key == 'd' ? day : year;
  });
}

std::string TimeToText(std::string_view picture, Time time) {
  const bool valid = time >= 0 && time < 86400;
  return FormatPicture(picture, "hm", valid, [&](char key) -> long {
    return key == 'h' ? time / 3600 : time % 3600 / 60;
  });
}

Date DateFromText(std::string_view picture, std::string_view text) {
  const StartState& start = KnownStart();
  int day = 1, month = start.month, year = start.year;
  if (text.size() == picture.size()) {
    const bool ok = ParsePicture(picture, text, "mdy", [&](char key, long value) {
      const int v = static_cast<int>(value);
      if (key == 'm') month = v;
      if (key == 'd') day = v;
      if (key == 'y') year = v < 100 ? TwoDigitYear(v) : v;
    });
    if (!ok) return kBadDate;
  }
  return DateFromDMY(day, month, year);
}

Time TimeFromText(std::string_view picture, std::string_view text) {
  int hours = 0, minutes = 0;
  if (text.size() == picture.size()) {
    const bool ok = ParsePicture(picture, text, "hm", [&](char key, long value) {
      (key == 'h' ? hours : minutes) = static_cast<int>(value);
    });
    if (!ok) return kBadTime;
  }
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 60) return kBadTime;
  return (hours * 3600 + minutes * 60) % 86400;
}

}  // namespace platform
