// DOS date and time words against the C library's own UTC calendar, the
// clamping at the ends of the DOS range, and words that name no time.
#include "platform/dos_date_time.h"

#include <gtest/gtest.h>

#include <ctime>

namespace vorn {
namespace {

TEST(DosDateTime, WorkedExampleDropsTheOddSecond) {
  const int64_t written = 1054561531;  // 2003-06-02 13:45:31 UTC
  const DosDateTime words = ToDosDateTime(written);
  // By hand, 13 << 11 | 45 << 5 | 31 / 2 is 26624 + 1440 + 15 = 0x6DAF, and 23 << 9 | 6 << 5 | 2
  // is 11776 + 192 + 2 = 0x2EC2. The word counts pairs of seconds, so 31 is stored as 15 and comes
  // back as 30.
  EXPECT_EQ(words.Time, 0x6DAF);
  EXPECT_EQ(words.Date, 0x2EC2);
  EXPECT_EQ(FromDosDateTime(words), written - 1);
}

TEST(DosDateTime, AgreesWithGmtimeAcrossTheWholeRange) {
  // A stride that is odd and not a divisor of a day walks through every
  // time of day, both parities of the second and all leap-year cases.
  for (int64_t t = EarliestDosTime; t <= LatestDosTime; t += 86400 * 17 + 3607) {
    const std::time_t seconds = static_cast<std::time_t>(t);
    std::tm civil{};
    ASSERT_NE(gmtime_r(&seconds, &civil), nullptr);
    const DosDateTime words = ToDosDateTime(t);
    // tm_year counts from 1900 and tm_mon from 0, while the date word counts years from 1980 and
    // months from 1. June 2003 has tm_year 103 and tm_mon 5, which become 23 and 6.
    const unsigned expectedDate = (civil.tm_year - 80) << 9 | (civil.tm_mon + 1) << 5 | civil.tm_mday;
    const unsigned expectedTime = civil.tm_hour << 11 | civil.tm_min << 5 | civil.tm_sec / 2;
    ASSERT_EQ(words.Date, expectedDate) << t;
    ASSERT_EQ(words.Time, expectedTime) << t;
    ASSERT_EQ(FromDosDateTime(words), t - t % 2) << t;
  }
}

TEST(DosDateTime, TimesOutsideTheRangeAreClampedToItsEnds) {
  const DosDateTime earliest = {0x0000, 0x0021};  // 1980-01-01 00:00:00
  const DosDateTime latest = {0xBF7D, 0xFF9F};    // 2107-12-31 23:59:58
  // One second past the latest time is 23:59:59, whose halved second is 29 as well, so it gives
  // the same words whether it is clamped or rounded down. The far values on both sides can only
  // pass by clamping.
  struct Case {
    int64_t Time;
    DosDateTime Words;
  } const cases[] = {{-5000000000, earliest}, {-1, earliest},  {0, earliest},
                     {EarliestDosTime - 1, earliest}, {EarliestDosTime, earliest},
                     {LatestDosTime, latest},   {LatestDosTime + 1, latest}, {10000000000, latest}};
  for (const Case& c : cases) {
    const DosDateTime words = ToDosDateTime(c.Time);
    EXPECT_EQ(words.Time, c.Words.Time) << c.Time;
    EXPECT_EQ(words.Date, c.Words.Date) << c.Time;
  }
  EXPECT_EQ(FromDosDateTime(earliest), EarliestDosTime);
  EXPECT_EQ(FromDosDateTime(latest), LatestDosTime);
}

TEST(DosDateTime, WordsThatNameNoTimeGiveNothing) {
  // The bit fields are wider than the valid ranges: four bits hold month 13, five hold hour 24,
  // six hold minute 60 and five hold half-second 30. Each bad value below therefore stays in its
  // own field, and FromDosDateTime has to notice it.
  auto date = [](int year, int month, int day) { return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day); };
  auto time = [](int hours, int minutes, int halfSeconds) {
    return static_cast<uint16_t>(hours << 11 | minutes << 5 | halfSeconds);
  };
  struct Case {
    const char* Name;
    DosDateTime Words;
    bool Valid;
  } const cases[] = {
      {"zero words", {0, 0}, false},
      {"month 13", {time(0, 0, 0), date(2000, 13, 1)}, false},
      {"day 0", {time(0, 0, 0), date(2000, 1, 0)}, false},
      {"30 February", {time(0, 0, 0), date(2000, 2, 30)}, false},
      {"29 February 2001", {time(0, 0, 0), date(2001, 2, 29)}, false},
      {"29 February 2000", {time(0, 0, 0), date(2000, 2, 29)}, true},
      {"31 April", {time(0, 0, 0), date(2000, 4, 31)}, false},
      {"hour 24", {time(24, 0, 0), date(2000, 1, 1)}, false},
      {"minute 60", {time(0, 60, 0), date(2000, 1, 1)}, false},
      {"second 60", {time(0, 0, 30), date(2000, 1, 1)}, false},
      {"23:59:58", {time(23, 59, 29), date(2000, 1, 1)}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(FromDosDateTime(c.Words).has_value(), c.Valid) << c.Name;
}

}  // namespace
}  // namespace vorn
