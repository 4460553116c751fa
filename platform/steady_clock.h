// The clock of the progress line.
#pragma once

#include <cstdint>

namespace vorn {

// Milliseconds on a steady clock from an arbitrary start; only differences
// mean anything.
uint64_t SteadyMilliseconds();

}  // namespace vorn
