// The progress line of a vornz job.
#include "vornz/job_progress.h"

#include <algorithm>
#include <cstdio>

#include "platform/steady_clock.h"
#include "vornz/path_names.h"

namespace vorn {

// Turns a stream's byte counts into one line of text and hands it to the ordered log, which shows
// it only for the job with the turn. The context adds the bytes before this stream to both counts
// and keeps the time of the last line between calls. Sizes are divided by 1024 until they fit, so
// 1536 becomes "1.5 KiB"; TiB is the last unit.
std::string SizeText(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

int ReportProgress(void* opaque, uint64_t bytesIn, uint64_t bytesOut) {
  auto& context = *static_cast<ProgressContext*>(opaque);
  const uint64_t now = SteadyMilliseconds();
  // Limits the line to about four a second; a call that comes sooner still returns 0.
  if (now - context.LastShown < 250) return 0;
  context.LastShown = now;
  const uint64_t in = context.InBase + bytesIn;
  const uint64_t out = context.OutBase + bytesOut;
  const double seconds = static_cast<double>(now - context.Started) / 1000.0;
  const double speed = seconds > 0 ? static_cast<double>(in) / seconds : 0;
  std::string line = Shown(context.Name) + ": ";
  char figure[64];
  if (context.Total > 0) {
    // An input that outgrows Total stays at 100%.
    std::snprintf(figure, sizeof figure, "%3.0f%% ", 100.0 * static_cast<double>(std::min(in, context.Total)) /
                                                         static_cast<double>(context.Total));
    line += figure;
  }
  line += SizeText(static_cast<double>(in)) + " -> " + SizeText(static_cast<double>(out));
  if (in > 0) {
    std::snprintf(figure, sizeof figure, " (%.1f%%)", 100.0 * static_cast<double>(out) / static_cast<double>(in));
    line += figure;
  }
  line += ", " + SizeText(speed) + "/s";
  if (context.Total > in && speed > 0) {
    const auto left = static_cast<uint64_t>(static_cast<double>(context.Total - in) / speed);
    // Minutes are not split into hours: 125 seconds left print as "2:05", 3725 as "62:05".
    std::snprintf(figure, sizeof figure, ", %llu:%02llu left", static_cast<unsigned long long>(left / 60),
                  static_cast<unsigned long long>(left % 60));
    line += figure;
  }
  context.Log->ShowProgress(context.Job, line);
  return 0;
}

}  // namespace vorn
