// DOS date and time words from and to UTC seconds, through the proleptic
// Gregorian day count (days since 1970-01-01), so that no time-zone or
// locale setting of the machine can change an archive.
#include "platform/dos_date_time.h"

#include <algorithm>

namespace vorn {

namespace {

constexpr int64_t SecondsPerDay = 86400;

// Days since 1970-01-01 of a civil date; exact for every year (eras of
// 400 years, with March as the first month so the leap day comes last).
int64_t DaysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

struct CivilDate {
  int64_t Year;
  int Month;
  int Day;
};

CivilDate CivilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  const int month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

int DaysInMonth(int64_t year, int month) {
  static constexpr int Lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : Lengths[month - 1];
}

}  // namespace

DosDateTime ToDosDateTime(int64_t unixSeconds) {
  const int64_t clamped = std::clamp(unixSeconds, EarliestDosTime, LatestDosTime);
  const int64_t days = clamped / SecondsPerDay;  // clamped is positive
  const int64_t secondOfDay = clamped % SecondsPerDay;
  const CivilDate date = CivilFromDays(days);
  const auto hours = static_cast<unsigned>(secondOfDay / 3600);
  const auto minutes = static_cast<unsigned>(secondOfDay / 60 % 60);
  const auto seconds = static_cast<unsigned>(secondOfDay % 60);
  DosDateTime words;
  words.Time = static_cast<uint16_t>(hours << 11 | minutes << 5 | seconds / 2);
  words.Date = static_cast<uint16_t>(static_cast<unsigned>(date.Year - 1980) << 9 |
                                     static_cast<unsigned>(date.Month) << 5 | static_cast<unsigned>(date.Day));
  return words;
}

std::optional<int64_t> FromDosDateTime(DosDateTime words) {
  const int64_t year = 1980 + (words.Date >> 9);
  const int month = words.Date >> 5 & 15;
  const int day = words.Date & 31;
  const int hours = words.Time >> 11;
  const int minutes = words.Time >> 5 & 63;
  const int seconds = (words.Time & 31) * 2;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  if (hours > 23 || minutes > 59 || seconds > 59) return std::nullopt;
  return DaysFromCivil(year, month, day) * SecondsPerDay + hours * 3600 + minutes * 60 + seconds;
}

}  // namespace vorn
