// The progress line printed while a stream is coded: sizes read and
// written, bits per byte, model memory in use and speed. It ends in a
// carriage return so each report overwrites the one before.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

constexpr int ProgressLineColumns = 79;

// The figures of one report, all in 64-bit integers so that sizes past
// 4 GB and long runs print right.
struct ProgressFigures {
  uint64_t PlainBytes = 0;    // uncompressed bytes so far, at least 1
  uint64_t ArchiveBytes = 0;  // compressed bytes of this member so far
  uint64_t BitsPerByte = 0;   // integer part
  uint64_t BitsHundredths = 0;
  uint64_t UsedMb = 0;        // model memory in use, whole megabytes
  uint64_t UsedTenths = 0;
  uint64_t SpeedKbPerSecond = 0;
};

// Every division drops its remainder; the hundredths and tenths are
// rounded and carried into the integer part when they reach 100 or 10. An
// uncompressed size of 0 counts as 1, and so does an elapsed time that
// gives less than one 1024th of a second.
ProgressFigures ComputeProgress(uint64_t plainBytes, uint64_t archiveBytes, uint64_t usedBytes,
                                uint64_t elapsedMs);

// The line with its trailing "\r": the name right-aligned in 14 columns
// (a longer one is not cut), the size read first and the size written
// second (so the order of the two sizes follows `encoding`), the whole cut
// or padded with spaces to 79 columns.
std::string FormatProgressLine(std::string_view shownName, bool encoding, const ProgressFigures& figures);

}  // namespace vorn
