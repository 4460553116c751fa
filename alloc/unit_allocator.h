// The compressor's unit allocator: one block of N megabytes with a text area
// at the bottom and 12-byte units above it, served from the 38 size classes
// with free lists, splitting, cutting from the text area and periodic
// coalescing. Every decision here is part of the compressed format: encoder
// and decoder must run out of memory at the same symbol.
#pragma once

#include <cstdint>
#include <vector>

#include "alloc/unit_runs.h"

namespace vorn {

constexpr uint32_t UnitBytes = 12;
// Slow requests between two coalescings: often enough that freed runs come
// back together before the text area is cut, rarely enough that the walk
// over every free run stays off the per-symbol path.
constexpr uint32_t CoalescePeriod = 8192;
// How far above the bottom of the unit area LiftBlock still moves a run.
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
  // Runs at the head of the list that the last coalescing did not list,
  // pushed since; the rest of the list is the tail of what it listed.
  uint32_t Fresh = 0;
};

class UnitAllocator : public UnitRuns<UnitAllocator, UnitBytes, uint32_t> {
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
  // Nothing but the gap's two ends has moved since the block was laid out:
  // no free run, no text, no request that reached the slow path.
  bool OnlyTheGapHasMoved() const;

  // TakeContext, TakeUnits and GrowByOneUnit (shared with the trainer's
  // allocator) return null when neither the gap, the free lists (coalesced
  // when due) nor the free text space can serve the request.

  // These never fail.
  Ref ShrinkBlock(Ref block, int oldUnits, int newUnits);
  void ReleaseUnits(Ref block, int units);
  void ReleaseOneUnit(Ref unit);
  Ref LiftBlock(Ref block, int units);
  void ReclaimBottomRuns();
  // Merges adjacent free runs and lists them anew; run by the slow path of
  // a request when CoalesceCountdown has reached 0.
  void CoalesceFreeRuns();

  FreeRunList FreeRunLists[SizeClassCount];

  // The most runs the coalescing's arrays below hold together (their
  // capacity): by default a quarter of the block's units. Runs past it are
  // walked by their links, which gives the same walk more slowly.
  void LimitListing(size_t runs);
  size_t ListingCapacity() const { return ListedCapacity; }

 private:
  // What the last coalescing listed, class by class in the order it pushed
  // the runs (the list's tail first), and the order of its merged
  // stretches. The walk over every free run is the same as through the
  // runs' own links, which it still writes, but a full block holds
  // millions of runs, and following the links from run to run waits on
  // one cache miss after another: these arrays let the walk read ahead.
  // Each holds the first of its runs only, as far as the limit allows:
  // the rest of a list is its Fresh runs, and the merged stretches past
  // MergedRuns' last are found from it by the links.
  std::vector<Ref> ListedRuns[SizeClassCount];
  std::vector<Ref> MergedRuns;
  size_t ListingLimit = 0;
  size_t ListedCapacity = 0;  // of all the arrays together

  // Appends `run` to `runs` when the limit leaves room for it; false when
  // it does not, or when the system refuses the memory.
  bool List(std::vector<Ref>& runs, Ref run);
  void ReleaseListing();

  friend UnitRuns;

  Ref FirstFreeRun(int sizeClass) const { return FreeRunLists[sizeClass].First; }
  uint32_t FreeRunCount(int sizeClass) const { return FreeRunLists[sizeClass].Count; }
  void PushFreeRun(Ref run, int sizeClass) {
    FreeRunList& list = FreeRunLists[sizeClass];
    Store32(run + RunMarkerAt, FreeRunMarker);
    Store32(run + RunCountAt, UnitsOfIndex[sizeClass]);
    Store32(run + RunNextAt, list.First);
    list.First = run;
    ++list.Count;
    ++list.Fresh;
  }
  Ref PopFreeRun(int sizeClass) {
    FreeRunList& list = FreeRunLists[sizeClass];
    Ref run = list.First;
    list.First = Load32(run + RunNextAt);
    --list.Count;
    list.Fresh -= list.Fresh != 0 ? 1 : 0;
    return run;
  }
};

// ---- Per-symbol operations -------------------------------------------------

inline void UnitAllocator::ReleaseUnits(Ref block, int units) {
  int sizeClass = IndexOfUnits[units - 1];
  PushFreeRun(block, sizeClass);
}

inline void UnitAllocator::ReleaseOneUnit(Ref unit) {
  if (unit == UnitAreaStart) {
    UnitAreaStart += UnitBytes;
  } else {
    PushFreeRun(unit, 0);
  }
}

}  // namespace vorn
