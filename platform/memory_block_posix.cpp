// Memory blocks as private anonymous mappings, with huge pages asked for.
#include "platform/memory_block.h"

#include <sys/mman.h>

namespace vorn {

void* ReserveMemoryBlock(size_t bytes) {
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  // Only advice: without huge pages the block works the same, more slowly.
  madvise(block, bytes, MADV_HUGEPAGE);
#endif
  return block;
}

void ReleaseMemoryBlock(void* block, size_t bytes) {
  if (block != nullptr) munmap(block, bytes);
}

}  // namespace vorn
