// The compressor allocator's own rare paths: obtaining the block, its layout,
// shrinking and lifting runs, and its coalescing walk.
#include "alloc/unit_allocator.h"

#include <algorithm>
#include <cassert>
#include <new>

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
  // A full block of 256 MB holds millions of free runs once the model is
  // cut off or frozen, and listing every one took up to a fifth of the
  // block again. A quarter of the units (a twelfth of the block's bytes)
  // lists enough of them that the walk is as fast as with all of them.
  LimitListing(BlockBytes / UnitBytes / 4);
  return true;
}

void UnitAllocator::LimitListing(size_t runs) {
  ListingLimit = runs;
  if (ListedCapacity > ListingLimit) ReleaseListing();
}

// The lists are then walked by their links until a coalescing lists them
// anew.
void UnitAllocator::ReleaseListing() {
  for (std::vector<Ref>& listed : ListedRuns) std::vector<Ref>().swap(listed);
  std::vector<Ref>().swap(MergedRuns);
  ListedCapacity = 0;
  for (FreeRunList& list : FreeRunLists) list.Fresh = list.Count;
}

bool UnitAllocator::List(std::vector<Ref>& runs, Ref run) {
  if (runs.size() == runs.capacity()) {
    const size_t room = ListingLimit - std::min(ListingLimit, ListedCapacity);
    const size_t more = std::min(std::max<size_t>(runs.capacity(), 64), room);
    if (more == 0) return false;
    const size_t before = runs.capacity();
    try {
      runs.reserve(before + more);
    } catch (const std::bad_alloc&) {
      return false;
    }
    ListedCapacity += runs.capacity() - before;
  }
  runs.push_back(run);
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

bool UnitAllocator::OnlyTheGapHasMoved() const {
  for (const FreeRunList& list : FreeRunLists)
    if (list.First != NullRef || list.Count != 0) return false;
  return TextPointer == 0 && CoalesceCountdown == 0 && UnitAreaStart == FreshUnitAreaStart();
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
    // Runs were taken from anywhere in the list: it is walked by its links.
    list.Fresh = list.Count;
  }
}

// Merges free runs with the free runs right above them and hands the merged
// stretches back out in class sizes. The lists are taken in class order,
// each from its head, and the runs that are not absorbed are chained
// through their Next fields, first in first out. A run absorbed into a
// lower neighbour keeps its place in that chain or on its list with a
// count of 0 and is skipped; it always precedes its absorber in the chain,
// so the headers that redistribution writes inside a merged stretch never
// cut the chain ahead of the walk. The walks go by MergedRuns and
// ListedRuns, which hold the same runs in the same order as the links, as
// far as they reach.
void UnitAllocator::CoalesceFreeRuns() {
  // How many runs ahead the walks start loading a header.
  constexpr size_t ReadAhead = 16;
  if (GapTop != GapBottom) *At(GapBottom) = 0;
  MergedRuns.clear();
  bool mergedListed = true;
  Ref head = NullRef, tail = NullRef;
  const auto merge = [&](Ref run) {
    uint32_t units = Load32(run + RunCountAt);
    if (units == 0) return;
    for (;;) {
      Ref neighbour = run + units * UnitBytes;
      if (Load32(neighbour + RunMarkerAt) != FreeRunMarker) break;
      units += Load32(neighbour + RunCountAt);
      Store32(neighbour + RunCountAt, 0);
    }
    Store32(run + RunCountAt, units);
    Store32(run + RunNextAt, NullRef);
    if (tail != NullRef) {
      Store32(tail + RunNextAt, run);
    } else {
      head = run;
    }
    tail = run;
    // Once one stretch is left out, so are all behind it.
    mergedListed = mergedListed && List(MergedRuns, run);
  };
  for (int c = 0; c < SizeClassCount; ++c) {
    FreeRunList& list = FreeRunLists[c];
    // The runs pushed since the last coalescing, by their links; their
    // last leads to what remains of the runs it listed.
    Ref run = list.First;
    for (uint32_t i = 0; i < list.Fresh; ++i) {
      const Ref next = Load32(run + RunNextAt);
      merge(run);
      run = next;
    }
    const std::vector<Ref>& listed = ListedRuns[c];
    const uint32_t remaining = list.Count - list.Fresh;
    assert(remaining <= listed.size() && (remaining == 0 ? run == NullRef : run == listed[remaining - 1]));
    for (uint32_t i = remaining; i-- > 0;) {
      if (i >= ReadAhead) VORN_PREFETCH(At(listed[i - ReadAhead]));
      assert(i == 0 ? Load32(listed[i] + RunNextAt) == NullRef : Load32(listed[i] + RunNextAt) == listed[i - 1]);
      merge(listed[i]);
    }
    list = FreeRunList{};
  }
  for (std::vector<Ref>& listed : ListedRuns) listed.clear();
  bool listing[SizeClassCount];
  std::fill(std::begin(listing), std::end(listing), true);
  size_t i = 0;
  for (Ref run = head; run != NullRef; ++i) {
    if (i + ReadAhead < MergedRuns.size()) VORN_PREFETCH(At(MergedRuns[i + ReadAhead] + RunCountAt));
    assert(i >= MergedRuns.size() || MergedRuns[i] == run);
    // The next stretch is known before this one's pieces overwrite its link.
    const Ref next = i + 1 < MergedRuns.size() ? MergedRuns[i + 1] : Load32(run + RunNextAt);
    assert(next == Load32(run + RunNextAt));
    const uint32_t units = Load32(run + RunCountAt);
    if (units != 0) {
      ForEachClassPiece(units, [&](uint32_t offsetUnits, int pieceClass) {
        const Ref piece = run + UnitBytes * offsetUnits;
        PushFreeRun(piece, pieceClass);
        listing[pieceClass] = listing[pieceClass] && List(ListedRuns[pieceClass], piece);
      });
    }
    run = next;
  }
  // The pieces pushed past a full array are at their list's head: the
  // next walk takes them by their links.
  for (int c = 0; c < SizeClassCount; ++c) {
    FreeRunLists[c].Fresh = FreeRunLists[c].Count - static_cast<uint32_t>(ListedRuns[c].size());
  }
  CoalesceCountdown = CoalescePeriod;
}

}  // namespace vorn
