// The trainer allocator's own parts: the block, its layout, the walked free
// lists and its coalescing walk.
#include "trainer/trainer_allocator.h"

namespace vorn::trainer {

bool TrainerAllocator::ReserveBlock(uint32_t megabytes) {
  assert(megabytes >= 1 && megabytes <= 256);
  assert(BlockBytes == 0);
  uint32_t bytes = megabytes << 20;
  // Zero-filled so that no byte of the block depends on what the system
  // handed out; calloc keeps untouched pages unmapped, so this costs nothing.
  auto* memory = static_cast<uint8_t*>(std::calloc(bytes, 1));
  if (memory == nullptr) return false;
  block_.reset(memory);
  BlockStart = memory;
  BlockBytes = bytes;
  return true;
}

void TrainerAllocator::ResetAllocator() {
  freeRunLists_.fill(NullRef);
  LayOutBlock();
}

uint32_t TrainerAllocator::FreeRunCount(int sizeClass) const {
  uint32_t count = 0;
  for (Ref run = freeRunLists_[sizeClass]; run != NullRef; run = Load32(run + RunLinkAt)) ++count;
  return count;
}

// Coalescing gathers every free run into one doubly linked list, merges each
// run with the free runs that follow it in the block, and hands the merged
// runs back to the lists in class-sized pieces. A free run is recognised by
// its marker alone: no unit in use starts with four 0xFF bytes (a context
// starts with its escape count, 0 while memory is still taken; a state array
// with a symbol and a Needed byte of 0), the topmost unit is the root, which
// is never free, and the gap's first byte is zeroed below, so the unit after
// any free run is a run head, the gap, or a unit in use.
void TrainerAllocator::CoalesceFreeRuns() {
  if (GapTop != GapBottom) Store8(GapBottom, 0);

  Ref head = NullRef;
  for (int c = 0; c < SizeClassCount; ++c) {
    while (freeRunLists_[c] != NullRef) {
      Ref run = PopFreeRun(c);
      Store32(run + RunNextAt, head);
      Store32(run + RunPreviousAt, NullRef);
      if (head != NullRef) Store32(head + RunPreviousAt, run);
      head = run;
      Store32(run + RunMarkerAt, FreeRunMarker);
      Store32(run + RunCountAt, UnitsOfIndex[c]);
    }
  }

  for (Ref run = head; run != NullRef; run = Load32(run + RunNextAt)) {
    for (;;) {
      uint32_t units = Load32(run + RunCountAt);
      Ref neighbour = run + UnitBytes * units;
      if (Load32(neighbour + RunMarkerAt) != FreeRunMarker) break;
      uint32_t neighbourUnits = Load32(neighbour + RunCountAt);
      if (units + neighbourUnits >= MergedRunLimit) break;
      Ref next = Load32(neighbour + RunNextAt);
      Ref previous = Load32(neighbour + RunPreviousAt);
      if (previous != NullRef) {
        Store32(previous + RunNextAt, next);
      } else {
        head = next;
      }
      if (next != NullRef) Store32(next + RunPreviousAt, previous);
      Store32(run + RunCountAt, units + neighbourUnits);
    }
  }

  while (head != NullRef) {
    Ref run = head;
    head = Load32(run + RunNextAt);
    if (head != NullRef) Store32(head + RunPreviousAt, NullRef);
    PushClassPieces(run, Load32(run + RunCountAt));
  }

  CoalesceCountdown = CoalescePeriod;
}

}  // namespace vorn::trainer
