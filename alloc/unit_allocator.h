// The compressor's unit allocator: one block of N megabytes with a text area
// at the bottom and 12-byte units above it, served from the 38 size classes
// with free lists, splitting, cutting from the text area and periodic
// coalescing. Every decision here is part of the compressed format: encoder
// and decoder must run out of memory at the same symbol.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>

#include "alloc/size_classes.h"
#include "platform/compiler.h"

namespace vorn {

// A reference is a 32-bit byte offset from BlockStart; 0 is null. The text
// area begins at offset 0, so every text position a model stores (always
// above BlockStart) and every unit compares above null, and offsets keep the
// order of positions in the block.
using Ref = uint32_t;
constexpr Ref NullRef = 0;

constexpr uint32_t UnitBytes = 12;
constexpr uint32_t FreeRunMarker = 0xFFFFFFFF;
constexpr uint32_t CoalescePeriod = 8192;
constexpr uint32_t LiftWindowBytes = 16384;

// Header written into the first unit of every free run:
//   bytes 0-3  Marker     0xFFFFFFFF while the run is free
//   bytes 4-7  Next       next run of the same list, null at the end
//   bytes 8-11 UnitCount  units in the run; 0 once coalescing absorbed it
constexpr uint32_t RunMarkerAt = 0;
constexpr uint32_t RunNextAt = 4;
constexpr uint32_t RunCountAt = 8;

struct FreeRunList {
  uint32_t Count = 0;
  Ref First = NullRef;
};

class UnitAllocator {
 public:
  UnitAllocator() = default;
  ~UnitAllocator() { ReleaseBlock(); }
  UnitAllocator(const UnitAllocator&) = delete;
  UnitAllocator& operator=(const UnitAllocator&) = delete;

  // Holds a block of megabytes x 2^20 bytes. The same size as the block held
  // keeps it and its contents; another size replaces it. False when the
  // system refuses the memory; no block is held then.
  [[nodiscard]] bool ReserveBlock(uint32_t megabytes);
  void ReleaseBlock();

  // Lays the block out afresh: empty lists, empty text area, seven eighths
  // of the block (in whole units) as the untouched gap at the top.
  void ResetAllocator();

  // Text written so far plus every unit outside the gap that is not free.
  uint32_t UsedBytes() const;

  // Each returns null when neither the gap, the free lists (coalesced when
  // due) nor the free text space can serve the request.
  Ref TakeContext();
  Ref TakeUnits(int sizeClass);
  // `units` (1..127) in use and the run is full: a run with room for one
  // more unit, the old one freed if the data moved. Null leaves `block` as
  // it was.
  Ref GrowByOneUnit(Ref block, int units);

  // These never fail.
  Ref ShrinkBlock(Ref block, int oldUnits, int newUnits);
  void ReleaseUnits(Ref block, int units);
  void ReleaseOneUnit(Ref unit);
  Ref LiftBlock(Ref block, int units);
  void ReclaimBottomRuns();
  // Merges adjacent free runs and lists them anew; run by the slow path of
  // a request when CoalesceCountdown has reached 0.
  void CoalesceFreeRuns();

  uint8_t* At(Ref ref) const { return BlockStart + ref; }

  // The layout, read and moved by the model (the text area is the model's).
  uint8_t* BlockStart = nullptr;
  uint32_t BlockBytes = 0;
  Ref TextPointer = 0;
  Ref UnitAreaStart = 0;
  Ref GapBottom = 0;
  Ref GapTop = 0;
  uint32_t CoalesceCountdown = 0;
  FreeRunList FreeRunLists[SizeClassCount];

 private:
  Ref TakeUnitsSlow(int sizeClass);
  void SplitRun(Ref run, int fromClass, int toClass);

  uint32_t Load32(Ref ref) const {
    uint32_t value;
    std::memcpy(&value, At(ref), 4);
    return value;
  }
  void Store32(Ref ref, uint32_t value) { std::memcpy(At(ref), &value, 4); }
  void CopyUnits(Ref to, Ref from, int units) { std::memcpy(At(to), At(from), units * UnitBytes); }

  void PushFreeRun(Ref run, int sizeClass, uint32_t unitCount) {
    FreeRunList& list = FreeRunLists[sizeClass];
    Store32(run + RunMarkerAt, FreeRunMarker);
    Store32(run + RunCountAt, unitCount);
    Store32(run + RunNextAt, list.First);
    list.First = run;
    ++list.Count;
  }
  Ref PopFreeRun(int sizeClass) {
    FreeRunList& list = FreeRunLists[sizeClass];
    Ref run = list.First;
    list.First = Load32(run + RunNextAt);
    --list.Count;
    return run;
  }
};

// ---- Per-symbol operations -------------------------------------------------

inline Ref UnitAllocator::TakeContext() {
  if (GapTop != GapBottom) {
    GapTop -= UnitBytes;
    return GapTop;
  }
  if (FreeRunLists[0].First != NullRef) return PopFreeRun(0);
  return TakeUnitsSlow(0);
}

inline Ref UnitAllocator::TakeUnits(int sizeClass) {
  if (FreeRunLists[sizeClass].First != NullRef) return PopFreeRun(sizeClass);
  uint32_t bytes = UnitsOfIndex[sizeClass] * UnitBytes;
  if (GapTop - GapBottom >= bytes) {
    Ref run = GapBottom;
    GapBottom += bytes;
    return run;
  }
  return TakeUnitsSlow(sizeClass);
}

inline Ref UnitAllocator::GrowByOneUnit(Ref block, int units) {
  assert(units >= 1 && units <= 127);
  int oldClass = IndexOfUnits[units - 1];
  int newClass = IndexOfUnits[units];
  if (oldClass == newClass) return block;
  Ref grown = TakeUnits(newClass);
  if (grown == NullRef) return NullRef;
  CopyUnits(grown, block, units);
  PushFreeRun(block, oldClass, units);
  return grown;
}

inline void UnitAllocator::ReleaseUnits(Ref block, int units) {
  int sizeClass = IndexOfUnits[units - 1];
  PushFreeRun(block, sizeClass, UnitsOfIndex[sizeClass]);
}

inline void UnitAllocator::ReleaseOneUnit(Ref unit) {
  if (unit == UnitAreaStart) {
    UnitAreaStart += UnitBytes;
  } else {
    PushFreeRun(unit, 0, 1);
  }
}

}  // namespace vorn
