// The compressor allocator's own rare paths: obtaining the block, its layout,
// shrinking and lifting runs, and its coalescing walk.
#include "alloc/unit_allocator.h"

#include "platform/memory_block.h"

namespace vorn {

bool UnitAllocator::ReserveBlock(uint32_t megabytes) {
  uint64_t bytes = uint64_t{megabytes} << 20;
  if (bytes == BlockBytes) return true;
  ReleaseBlock();
  // Zeroed pages cost nothing until touched, and a block that never held
  // stale bytes keeps every run reproducible under memory checkers.
  void* block = bytes > 0xFFFFFFFFu ? nullptr : ReserveMemoryBlock(bytes);
  if (block == nullptr) return false;
  BlockStart = static_cast<uint8_t*>(block);
  BlockBytes = static_cast<uint32_t>(bytes);
  return true;
}

void UnitAllocator::ReleaseBlock() {
  if (BlockBytes == 0) return;
  ReleaseMemoryBlock(BlockStart, BlockBytes);
  BlockBytes = 0;
  BlockStart = nullptr;
}

void UnitAllocator::ResetAllocator() {
  for (FreeRunList& list : FreeRunLists) list = FreeRunList{};
  LayOutBlock();
}

Ref UnitAllocator::ShrinkBlock(Ref block, int oldUnits, int newUnits) {
  int oldClass = IndexOfUnits[oldUnits - 1];
  int newClass = IndexOfUnits[newUnits - 1];
  if (oldClass == newClass) return block;
  if (FreeRunLists[newClass].First != NullRef) {
    Ref moved = PopFreeRun(newClass);
    CopyUnits(moved, block, newUnits);
    PushFreeRun(block, oldClass);
    return moved;
  }
  SplitRun(block, oldClass, newClass);
  return block;
}

// Moves an array from the bottom of the unit area into a free run higher
// up, so that the bottom can go back to the text area.
Ref UnitAllocator::LiftBlock(Ref block, int units) {
  int sizeClass = IndexOfUnits[units - 1];
  if (block - UnitAreaStart > LiftWindowBytes) return block;
  FreeRunList& list = FreeRunLists[sizeClass];
  if (list.First == NullRef || list.First < block) return block;
  Ref lifted = PopFreeRun(sizeClass);
  CopyUnits(lifted, block, units);
  if (block == UnitAreaStart) {
    UnitAreaStart += UnitsOfIndex[sizeClass] * UnitBytes;
  } else {
    PushFreeRun(block, sizeClass);
  }
  return lifted;
}

void UnitAllocator::ReclaimBottomRuns() {
  uint32_t reclaimed[SizeClassCount] = {};
  for (;;) {
    if (UnitAreaStart == GapBottom && GapBottom != GapTop) break;
    if (Load32(UnitAreaStart + RunMarkerAt) != FreeRunMarker) break;
    Ref run = UnitAreaStart;
    uint32_t units = Load32(run + RunCountAt);
    UnitAreaStart += units * UnitBytes;
    ++reclaimed[IndexOfUnits[units - 1]];
    Store32(run + RunMarkerAt, 0);
  }
  for (int c = 0; c < SizeClassCount; ++c) {
    FreeRunList& list = FreeRunLists[c];
    Ref previous = NullRef;
    Ref run = list.First;
    while (reclaimed[c] != 0) {
      Ref next = Load32(run + RunNextAt);
      if (Load32(run + RunMarkerAt) == 0) {
        if (previous == NullRef) {
          list.First = next;
        } else {
          Store32(previous + RunNextAt, next);
        }
        --list.Count;
        --reclaimed[c];
      } else {
        previous = run;
      }
      run = next;
    }
  }
}

// Merges free runs with the free runs right above them and hands the merged
// stretches back out in class sizes. The gathered runs are chained through
// their Next fields, first in first out. A run absorbed into a lower
// neighbour keeps its place in that chain or on its list with a count of 0
// and is skipped; it always precedes its absorber in the chain, so the
// headers that redistribution writes inside a merged stretch never cut the
// chain ahead of the walk.
void UnitAllocator::CoalesceFreeRuns() {
  if (GapTop != GapBottom) *At(GapBottom) = 0;
  Ref head = NullRef;
  Ref tail = NullRef;
  for (int c = 0; c < SizeClassCount; ++c) {
    while (FreeRunLists[c].First != NullRef) {
      Ref run = PopFreeRun(c);
      uint32_t units = Load32(run + RunCountAt);
      if (units == 0) continue;
      for (;;) {
        Ref neighbour = run + units * UnitBytes;
        if (Load32(neighbour + RunMarkerAt) != FreeRunMarker) break;
        units += Load32(neighbour + RunCountAt);
        Store32(neighbour + RunCountAt, 0);
      }
      Store32(run + RunCountAt, units);
      Store32(run + RunNextAt, NullRef);
      if (tail == NullRef) {
        head = run;
      } else {
        Store32(tail + RunNextAt, run);
      }
      tail = run;
    }
  }
  for (Ref run = head; run != NullRef;) {
    Ref next = Load32(run + RunNextAt);
    uint32_t units = Load32(run + RunCountAt);
    if (units != 0) PushClassPieces(run, units);
    run = next;
  }
  CoalesceCountdown = CoalescePeriod;
}

}  // namespace vorn
