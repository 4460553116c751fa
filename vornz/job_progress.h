// The progress line of one stream: shown by the job with the turn, a few
// times a second, only on a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vornz/ordered_log.h"

namespace vorn {

struct ProgressContext {
  OrderedLog* Log = nullptr;
  size_t Job = 0;
  std::string Name;
  uint64_t Total = 0;      // bytes the percentage counts to; 0: unknown
  uint64_t InBase = 0;     // bytes of the input before this stream
  uint64_t OutBase = 0;
  uint64_t Started = 0;    // milliseconds
  uint64_t LastShown = 0;
};

// The vorn_progress callback over a ProgressContext.
int ReportProgress(void* opaque, uint64_t bytesIn, uint64_t bytesOut);

// A size as people read it: "512 B", "1.5 MiB".
std::string SizeText(double bytes);

}  // namespace vorn
