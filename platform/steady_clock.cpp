// The progress line's clock, on the standard steady clock so that setting
// the system time while a file is coded cannot give a negative speed.
#include "platform/steady_clock.h"

#include <chrono>

namespace vorn {

uint64_t SteadyMilliseconds() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace vorn
