// Conversion between file times (UTC seconds) and the 16-bit DOS date and
// time words of the archive header. Pure arithmetic, no OS calls: times
// are taken and given back in UTC with no time-zone change.
#pragma once

#include <cstdint>
#include <optional>

namespace vorn {

// The archive header's 16-bit DOS words:
//   time: bits 0-4 seconds / 2, bits 5-10 minutes, bits 11-15 hours
//   date: bits 0-4 day, bits 5-8 month, bits 9-15 year - 1980
struct DosDateTime {
  uint16_t Time = 0;
  uint16_t Date = 0;
};
constexpr int64_t EarliestDosTime = 315532800;   // 1980-01-01 00:00:00 UTC
constexpr int64_t LatestDosTime = 4354819198;    // 2107-12-31 23:59:58 UTC

// UTC seconds to DOS words, without any time-zone change; odd seconds are
// dropped, and times outside 1980..2107 are clamped to its ends.
DosDateTime ToDosDateTime(int64_t unixSeconds);
// DOS words to UTC seconds; empty when the words name no valid date or time
// (month 0 or 13, 30 February, hour 24, 60 minutes, 60 seconds and so on).
std::optional<int64_t> FromDosDateTime(DosDateTime words);

}  // namespace vorn
