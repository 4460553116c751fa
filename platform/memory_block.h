// The model's memory block from the system: zero-filled, page-aligned, and
// backed by huge pages where the system offers them, since the model's
// accesses jump across the whole block and would otherwise miss the
// translation buffer on nearly every one.
#pragma once

#include <cstddef>

namespace vorn {

// Null when the system refuses the memory.
void* ReserveMemoryBlock(size_t bytes);
void ReleaseMemoryBlock(void* block, size_t bytes);

}  // namespace vorn
