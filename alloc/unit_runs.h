// What the compressor's and the trainer's unit allocators share: the block
// layout (text area below, units above, the untouched gap between the units
// cut from the bottom and those cut from the top), the order in which a
// request tries the gap, the free lists, larger runs and the text area, and
// the cutting of runs into class pieces. Each program keeps its own unit
// size, free-list records, block reset and coalescing walk; the template
// takes those as its parameters and from the derived allocator:
//
//   Ref FirstFreeRun(int sizeClass) const     null when the list is empty
//   uint32_t FreeRunCount(int sizeClass) const
//   void PushFreeRun(Ref run, int sizeClass)  the run holds the class's units
//   Ref PopFreeRun(int sizeClass)             the list is not empty
//   void CoalesceFreeRuns()                   sets CoalesceCountdown anew
//
// Nothing here chooses a value of one program's format alone, yet every step
// decides when memory runs out, so both programs' golden rows guard it.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>

#include "alloc/size_classes.h"
#include "platform/compiler.h"

namespace vorn {

// A reference is a 32-bit byte offset from the block start; 0 is null. The
// text area begins at offset 0, so every text position a model stores
// (always above the block start) and every unit compares above null, and
// offsets keep the order of positions in the block.
using Ref = uint32_t;
constexpr Ref NullRef = 0;

// The first four bytes of a free run while coalescing reads it. No unit in
// use starts with four 0xFF bytes in either program, so the marker alone
// tells a free neighbour from one in use.
constexpr uint32_t FreeRunMarker = 0xFFFFFFFF;

template <class Allocator, uint32_t UnitSize, class Countdown>
class UnitRuns {
 public:
  static constexpr uint32_t RunBytes(int sizeClass) { return UnitSize * UnitsOfIndex[sizeClass]; }

  // Units in the unit area of a block of blockBytes: 7 of every whole 8
  // units' worth of bytes. The records need far more room than the history
  // text that successors point into, which gets the remaining eighth.
  static constexpr uint32_t UnitAreaUnits(uint32_t blockBytes) { return 7 * (blockBytes / (8 * UnitSize)); }
  // Where the unit area of this block starts when it is laid out afresh.
  Ref FreshUnitAreaStart() const { return BlockBytes - UnitSize * UnitAreaUnits(BlockBytes); }

  // One unit for a context: from the top of the gap, so contexts and state
  // arrays fill the gap from opposite ends and meet only when it is used up.
  Ref TakeContext() {
    if (GapTop != GapBottom) {
      GapTop -= UnitSize;
      return GapTop;
    }
    if (self().FirstFreeRun(0) != NullRef) return self().PopFreeRun(0);
    return TakeUnitsSlow(0);
  }

  // A run of UnitsOfIndex[sizeClass] units, from its free list first: reusing
  // a freed run keeps the gap for the classes that have none. A run that
  // fills the gap exactly is served.
  Ref TakeUnits(int sizeClass) {
    if (self().FirstFreeRun(sizeClass) != NullRef) return self().PopFreeRun(sizeClass);
    uint32_t bytes = RunBytes(sizeClass);
    if (GapTop - GapBottom >= bytes) {
      Ref run = GapBottom;
      GapBottom += bytes;
      return run;
    }
    return TakeUnitsSlow(sizeClass);
  }

  // Room for one more unit after `units` (1..127) in use: the same block
  // while its class has room, else a run of the next class holding a copy,
  // the old run (always exactly its class size here) going to its list.
  // Null leaves `block` as it was.
  Ref GrowByOneUnit(Ref block, uint32_t units) {
    assert(units >= 1 && units <= 127);
    int oldClass = IndexOfUnits[units - 1];
    int newClass = IndexOfUnits[units];
    if (oldClass == newClass) return block;
    Ref grown = TakeUnits(newClass);
    if (grown == NullRef) return NullRef;
    CopyUnits(grown, block, units);
    assert(units == UnitsOfIndex[oldClass]);
    self().PushFreeRun(block, oldClass);
    return grown;
  }

  // Text written so far plus every unit outside the gap that is not free,
  // in unsigned 32-bit arithmetic.
  uint32_t UsedBytes() const {
    uint32_t used = BlockBytes - (GapTop - GapBottom) - (UnitAreaStart - TextPointer);
    for (int c = 0; c < SizeClassCount; ++c) used -= RunBytes(c) * self().FreeRunCount(c);
    return used;
  }

  uint8_t* At(Ref ref) const { return BlockStart + ref; }

  // The layout, read and moved by the models (the text area is theirs).
  uint8_t* BlockStart = nullptr;
  uint32_t BlockBytes = 0;
  Ref TextPointer = 0;
  Ref UnitAreaStart = 0;
  Ref GapBottom = 0;
  Ref GapTop = 0;
  // Slow requests left before the next coalescing; 0 coalesces at the next.
  Countdown CoalesceCountdown = 0;

 protected:
  // The layout of a fresh block: an empty text area at the bottom, the unit
  // area at the top, all of it still gap. The free lists are the derived
  // allocator's to empty.
  void LayOutBlock() {
    TextPointer = 0;
    GapTop = BlockBytes;
    UnitAreaStart = GapBottom = FreshUnitAreaStart();
    CoalesceCountdown = 0;
  }

  // Once the gap cannot serve a request: coalesce when due, else split the
  // smallest larger free run, else cut the run off the top of the free text
  // space. Kept out of line so the per-symbol requests stay small.
  VORN_NOINLINE Ref TakeUnitsSlow(int sizeClass) {
    if (CoalesceCountdown == 0) {
      self().CoalesceFreeRuns();
      if (self().FirstFreeRun(sizeClass) != NullRef) return self().PopFreeRun(sizeClass);
    }
    for (int larger = sizeClass + 1; larger < SizeClassCount; ++larger) {
      if (self().FirstFreeRun(larger) != NullRef) {
        Ref run = self().PopFreeRun(larger);
        SplitRun(run, larger, sizeClass);
        return run;
      }
    }
    // Only requests that reach the text area count towards the next
    // coalescing: those are the ones that shrink what the model may write.
    --CoalesceCountdown;
    uint32_t bytes = RunBytes(sizeClass);
    // Strictly larger: the text area is never filled up to the units, so
    // the model always has a byte left to write before it sees it full.
    if (UnitAreaStart - TextPointer > bytes) {
      UnitAreaStart -= bytes;
      return UnitAreaStart;
    }
    return NullRef;
  }

  // The caller keeps the first UnitsOfIndex[toClass] units of a run of class
  // fromClass; the rest goes back onto the lists.
  void SplitRun(Ref run, int fromClass, int toClass) {
    ForEachSplitPiece(fromClass, toClass, [&](uint32_t offsetUnits, int pieceClass) {
      self().PushFreeRun(run + UnitSize * offsetUnits, pieceClass);
    });
  }

  // Hands a merged stretch of free units back to the lists in class pieces.
  void PushClassPieces(Ref run, uint32_t units) {
    ForEachClassPiece(units, [&](uint32_t offsetUnits, int pieceClass) {
      self().PushFreeRun(run + UnitSize * offsetUnits, pieceClass);
    });
  }

  // Records in the block are unaligned; memcpy is how C++ reads them.
  uint32_t Load32(Ref ref) const {
    uint32_t value;
    std::memcpy(&value, At(ref), 4);
    return value;
  }
  void Store32(Ref ref, uint32_t value) { std::memcpy(At(ref), &value, 4); }
  void CopyUnits(Ref to, Ref from, uint32_t units) { std::memcpy(At(to), At(from), UnitSize * units); }

 private:
  Allocator& self() { return static_cast<Allocator&>(*this); }
  const Allocator& self() const { return static_cast<const Allocator&>(*this); }
};

}  // namespace vorn
