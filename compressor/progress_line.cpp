// The progress line's arithmetic and layout.
#include "compressor/progress_line.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

namespace vorn {

ProgressFigures ComputeProgress(uint64_t plainBytes, uint64_t archiveBytes, uint64_t usedBytes,
                                uint64_t elapsedMs) {
  ProgressFigures figures;
  const uint64_t a = plainBytes == 0 ? 1 : plainBytes;
  const uint64_t b = archiveBytes;
  figures.PlainBytes = a;
  figures.ArchiveBytes = b;

  // Integer part first, then the remainder scaled by 100, with a / 2 added to round. For 3000
  // plain and 1000 archive bytes, q is 2 and f is 201500 / 3000 = 67, shown as 2.67.
  uint64_t q = 8 * b / a;
  uint64_t f = (a / 2 + 100 * (8 * b - q * a)) / a;
  // Rounding can reach 100: 2001 plain and 250 archive bytes give q 0 and f 100, which becomes
  // 1.00.
  if (f == 100) {
    ++q;
    f = 0;
  }
  figures.BitsPerByte = q;
  figures.BitsHundredths = f;

  // Time is counted in 1024ths of a second, so bytes divided by it are already KB per second:
  // 2048000 bytes in 2000 ms give 2048000 / 2048 = 1000.
  uint64_t t = 1024 * elapsedMs / 1000;
  if (t == 0) t = 1;
  figures.SpeedKbPerSecond = a / t;

  uint64_t m = usedBytes >> 20;
  uint64_t d = (10 * (usedBytes / 1024 - 1024 * m) + 512) / 1024;
  if (d == 10) {
    ++m;
    d = 0;
  }
  figures.UsedMb = m;
  figures.UsedTenths = d;
  return figures;
}

std::string FormatProgressLine(std::string_view shownName, bool encoding, const ProgressFigures& figures) {
  const std::string name(shownName);
  const uint64_t first = encoding ? figures.PlainBytes : figures.ArchiveBytes;
  const uint64_t second = encoding ? figures.ArchiveBytes : figures.PlainBytes;
  // Sized for the longest name the search can report plus every figure at
  // its widest; snprintf truncates safely should anything be longer.
  std::vector<char> line(name.size() + 256);
  std::snprintf(line.data(), line.size(),
                "%14s:%7" PRIu64 " >%7" PRIu64 ", %1" PRIu64 ".%02" PRIu64 " bpb, used:%3" PRIu64 ".%1" PRIu64
                "MB, speed: %" PRIu64 " KB/sec",
                name.c_str(), first, second, figures.BitsPerByte, figures.BitsHundredths, figures.UsedMb,
                figures.UsedTenths, figures.SpeedKbPerSecond);
  // Room for 79 columns, the carriage return and the terminating zero. The 79 in the format below
  // must change together with ProgressLineColumns.
  char cut[ProgressLineColumns + 2];
  std::snprintf(cut, sizeof cut, "%-79.79s\r", line.data());
  return cut;
}

}  // namespace vorn
