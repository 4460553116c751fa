// The trainer's unit allocator: block layout, the slow path of a request,
// splitting, growth of state arrays and the coalescing of free runs.
#include "trainer/trainer_allocator.h"

namespace vorn::trainer {

bool TrainerAllocator::ReserveBlock(uint32_t megabytes) {
  assert(megabytes >= 1 && megabytes <= 256);
  assert(blockBytes_ == 0);
  uint32_t bytes = megabytes << 20;
  // Zero-filled so that no byte of the block depends on what the system
  // handed out; calloc keeps untouched pages unmapped, so this costs nothing.
  auto* memory = static_cast<uint8_t*>(std::calloc(bytes, 1));
  if (memory == nullptr) return false;
  block_.reset(memory);
  base_ = memory;
  blockBytes_ = bytes;
  return true;
}

void TrainerAllocator::ResetAllocator() {
  freeRunLists_.fill(NullRef);
  textPointer_ = 0;
  Ref blockEnd = blockBytes_;
  unitAreaStart_ = gapBottom_ = blockEnd - 140 * (blockBytes_ / 8 / 20);
  gapTop_ = blockEnd;
  coalesceCountdown_ = 0;
}

uint32_t TrainerAllocator::FreeRunCount(int sizeClass) const {
  uint32_t count = 0;
  for (Ref run = freeRunLists_[sizeClass]; run != NullRef; run = Load32(run + RunLinkAt)) ++count;
  return count;
}

uint32_t TrainerAllocator::UsedBytes() const {
  uint32_t used = blockBytes_ - (gapTop_ - gapBottom_) - (unitAreaStart_ - textPointer_);
  for (int c = 0; c < SizeClassCount; ++c) used -= UnitBytes * UnitsOfIndex[c] * FreeRunCount(c);
  return used;
}

Ref TrainerAllocator::TakeUnitsSlow(int sizeClass) {
  if (coalesceCountdown_ == 0) {
    CoalesceFreeRuns();
    if (freeRunLists_[sizeClass] != NullRef) return PopFreeRun(sizeClass);
  }
  for (int larger = sizeClass + 1; larger < SizeClassCount; ++larger) {
    if (freeRunLists_[larger] != NullRef) {
      Ref run = PopFreeRun(larger);
      SplitRun(run, larger, sizeClass);
      return run;
    }
  }
  --coalesceCountdown_;
  uint32_t runBytes = UnitBytes * UnitsOfIndex[sizeClass];
  // Strictly larger: the text area must never be filled up to the units.
  if (unitAreaStart_ - textPointer_ > runBytes) {
    unitAreaStart_ -= runBytes;
    return unitAreaStart_;
  }
  return NullRef;
}

void TrainerAllocator::SplitRun(Ref run, int fromClass, int toClass) {
  // The caller keeps the first UnitsOfIndex[toClass] units. A remainder that
  // is no class size is cut into the next smaller class and a 1..3-unit tail,
  // which with these class sizes is always a class of its own.
  uint32_t rest = UnitsOfIndex[fromClass] - UnitsOfIndex[toClass];
  Ref piece = run + UnitBytes * UnitsOfIndex[toClass];
  int k = IndexOfUnits[rest - 1];
  if (UnitsOfIndex[k] != rest) {
    PushFreeRun(piece, k - 1);
    piece += UnitBytes * UnitsOfIndex[k - 1];
    rest -= UnitsOfIndex[k - 1];
    k = IndexOfUnits[rest - 1];
  }
  assert(UnitsOfIndex[k] == rest);
  PushFreeRun(piece, k);
}

Ref TrainerAllocator::GrowByOneUnit(Ref block, uint32_t unitCount) {
  assert(unitCount >= 1 && unitCount <= 127);
  int oldClass = IndexOfUnits[unitCount - 1];
  int newClass = IndexOfUnits[unitCount];
  if (oldClass == newClass) return block;
  Ref grown = TakeUnits(newClass);
  if (grown == NullRef) return NullRef;
  std::memcpy(At(grown), At(block), UnitBytes * unitCount);
  assert(unitCount == UnitsOfIndex[oldClass]);
  PushFreeRun(block, oldClass);
  return grown;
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
  if (gapTop_ != gapBottom_) Store8(gapBottom_, 0);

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
    uint32_t units = Load32(run + RunCountAt);
    while (units > MaxRunUnits) {
      PushFreeRun(run, SizeClassCount - 1);
      run += UnitBytes * MaxRunUnits;
      units -= MaxRunUnits;
    }
    int c = IndexOfUnits[units - 1];
    if (UnitsOfIndex[c] != units) {
      --c;
      uint32_t tail = units - UnitsOfIndex[c];
      PushFreeRun(run + UnitBytes * UnitsOfIndex[c], static_cast<int>(tail) - 1);
    }
    PushFreeRun(run, c);
  }

  coalesceCountdown_ = CoalescePeriod;
}

}  // namespace vorn::trainer
