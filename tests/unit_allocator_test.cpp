// The compressor's unit allocator: layout, the fast and slow paths, the
// exact pieces that splitting and coalescing put on which list, and a
// consistency check of the free lists after each step.
#include "alloc/unit_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace vorn {
namespace {

constexpr uint32_t U = UnitBytes;

uint32_t Load32(const UnitAllocator& memory, Ref ref) {
  uint32_t value;
  std::memcpy(&value, memory.At(ref), 4);
  return value;
}

// Every listed run is marked free, has its class's size, lies in the unit
// area outside the gap, and overlaps no other; counts match the lists.
void CheckFreeLists(const UnitAllocator& memory) {
  std::set<std::pair<Ref, Ref>> runs;
  for (int c = 0; c < SizeClassCount; ++c) {
    uint32_t length = 0;
    for (Ref run = memory.FreeRunLists[c].First; run != NullRef; run = Load32(memory, run + 4)) {
      ++length;
      ASSERT_EQ(Load32(memory, run), FreeRunMarker) << "class " << c;
      ASSERT_EQ(Load32(memory, run + 8), UnitsOfIndex[c]) << "class " << c;
      Ref end = run + UnitsOfIndex[c] * U;
      ASSERT_GE(run, memory.UnitAreaStart);
      ASSERT_LE(end, memory.BlockBytes);
      ASSERT_TRUE(end <= memory.GapBottom || run >= memory.GapTop || memory.GapBottom == memory.GapTop);
      runs.insert({run, end});
    }
    ASSERT_EQ(length, memory.FreeRunLists[c].Count) << "class " << c;
  }
  Ref previousEnd = 0;
  for (auto [start, end] : runs) {
    ASSERT_GE(start, previousEnd);
    previousEnd = end;
  }
}

uint32_t CountOf(const UnitAllocator& memory, int c) { return memory.FreeRunLists[c].Count; }

class AllocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(memory.ReserveBlock(1));
    memory.ResetAllocator();
  }
  // Empties the gap, so that requests go to the lists and the slow path.
  void CloseGap() { memory.GapBottom = memory.GapTop; }
  UnitAllocator memory;
};

TEST(UnitAllocatorBlock, SizesOfAOneMegabyteBlockAndKeepingItAcrossReserves) {
  UnitAllocator memory;
  ASSERT_TRUE(memory.ReserveBlock(1));
  memory.ResetAllocator();
  EXPECT_EQ((memory.GapTop - memory.UnitAreaStart) / U, 76454u);
  EXPECT_EQ(memory.UnitAreaStart - memory.TextPointer, 131128u);
  EXPECT_EQ(memory.UsedBytes(), 0u);

  Ref context = memory.TakeContext();
  *memory.At(context) = 42;
  uint8_t* block = memory.BlockStart;
  ASSERT_TRUE(memory.ReserveBlock(1));
  EXPECT_EQ(memory.BlockStart, block);
  EXPECT_EQ(*memory.At(context), 42);
  ASSERT_TRUE(memory.ReserveBlock(2));
  EXPECT_EQ(memory.BlockBytes, 2u << 20);
  memory.ReleaseBlock();
  EXPECT_EQ(memory.BlockBytes, 0u);
}

TEST_F(AllocatorTest, ContextsComeFromTheTopAndRunsFromTheBottomOfTheGap) {
  Ref root = memory.TakeContext();
  EXPECT_EQ(root, memory.BlockBytes - U);
  Ref states = memory.TakeUnits(IndexOfUnits[127]);
  EXPECT_EQ(states, memory.UnitAreaStart);
  EXPECT_EQ(memory.UsedBytes(), 1548u);
  CheckFreeLists(memory);
}

TEST_F(AllocatorTest, ARunThatExactlyFillsTheGapIsServed) {
  memory.GapBottom = memory.GapTop - 6 * U;
  Ref run = memory.TakeUnits(4);
  EXPECT_EQ(run, memory.GapTop - 6 * U);
  EXPECT_EQ(memory.GapBottom, memory.GapTop);
}

TEST_F(AllocatorTest, TheTextAreaGivesARunOnlyWhenStrictlyLarger) {
  memory.TakeContext();  // the root, on top
  CloseGap();
  memory.CoalesceCountdown = 1;
  memory.TextPointer = memory.UnitAreaStart - 12 * U;
  EXPECT_EQ(memory.TakeUnits(7), NullRef);  // 12 units: exactly the free text space
  memory.TextPointer -= 1;
  Ref before = memory.UnitAreaStart;
  EXPECT_EQ(memory.TakeUnits(7), before - 12 * U);
  EXPECT_EQ(memory.UnitAreaStart, before - 12 * U);
}

TEST_F(AllocatorTest, OneUnitFromA128UnitRunLeaves124AndThen3) {
  memory.TakeContext();
  Ref big = memory.TakeUnits(37);
  CloseGap();
  memory.ReleaseUnits(big, 128);
  memory.CoalesceCountdown = 1;  // not due
  EXPECT_EQ(memory.TakeUnits(0), big);
  EXPECT_EQ(memory.FreeRunLists[36].First, big + U);
  EXPECT_EQ(memory.FreeRunLists[2].First, big + 125 * U);
  EXPECT_EQ(CountOf(memory, 36), 1u);
  EXPECT_EQ(CountOf(memory, 2), 1u);
  CheckFreeLists(memory);
}

TEST_F(AllocatorTest, CoalescingSplitsMergedRunsIntoClassSizes) {
  struct Case {
    const char* Name;
    std::vector<int> Pieces;  // classes of adjacent runs, all released
    std::vector<std::pair<int, uint32_t>> Expected;  // class, offset in units from the first piece
  };
  const Case cases[] = {
      {"1 + 4 units make 5: 1 on list 0, then 4 on list 3", {0, 3}, {{0, 4}, {3, 0}}},
      {"300 units: two of 128 and 44", {37, 37, 16}, {{37, 0}, {37, 128}, {16, 256}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    memory.ResetAllocator();
    memory.TakeContext();
    std::vector<Ref> pieces;
    for (int cls : c.Pieces) pieces.push_back(memory.TakeUnits(cls));
    Ref fence = memory.TakeUnits(0);  // in use: stops the merge
    *memory.At(fence) = 0;
    for (size_t i = 0; i < pieces.size(); ++i) memory.ReleaseUnits(pieces[i], UnitsOfIndex[c.Pieces[i]]);
    memory.CoalesceFreeRuns();
    EXPECT_EQ(memory.CoalesceCountdown, CoalescePeriod);
    uint32_t listed = 0;
    for (int cls = 0; cls < SizeClassCount; ++cls) listed += CountOf(memory, cls);
    EXPECT_EQ(listed, c.Expected.size());
    for (auto [cls, offset] : c.Expected) {
      bool found = false;
      for (Ref run = memory.FreeRunLists[cls].First; run != NullRef; run = Load32(memory, run + 4))
        found |= run == pieces[0] + offset * U;
      EXPECT_TRUE(found) << "class " << cls << " at unit " << offset;
    }
    CheckFreeLists(memory);
  }
}

TEST_F(AllocatorTest, ASlowRequestCoalescesWhenDueAndSplitsALargerRun) {
  memory.TakeContext();
  Ref a = memory.TakeUnits(0);
  Ref b = memory.TakeUnits(3);
  memory.TakeUnits(0);
  memory.ReleaseUnits(a, 1);
  memory.ReleaseUnits(b, 4);
  CloseGap();
  memory.CoalesceCountdown = 0;
  // The slow request coalesces first (the merged 5 units give 4 + 1), then
  // takes the 4-unit run and splits its last unit off onto list 0.
  Ref got = memory.TakeUnits(2);
  EXPECT_EQ(got, a);
  EXPECT_EQ(memory.CoalesceCountdown, CoalescePeriod);
  EXPECT_EQ(memory.FreeRunLists[3].Count, 0u);
  ASSERT_EQ(memory.FreeRunLists[0].Count, 2u);
  EXPECT_EQ(memory.FreeRunLists[0].First, a + 3 * U);
  EXPECT_EQ(Load32(memory, a + 3 * U + 4), a + 4 * U);
}

TEST_F(AllocatorTest, GrowingAndShrinkingArrays) {
  memory.TakeContext();
  Ref five = memory.TakeUnits(IndexOfUnits[4]);
  EXPECT_EQ(memory.GrowByOneUnit(five, 5), five);  // class 4 holds 6 units

  Ref six = memory.TakeUnits(4);
  std::memset(memory.At(six), 0x5A, 6 * U);
  Ref eight = memory.GrowByOneUnit(six, 6);
  EXPECT_NE(eight, six);
  EXPECT_EQ(memory.FreeRunLists[4].First, six);
  EXPECT_EQ(*memory.At(eight + 6 * U - 1), 0x5A);
  CheckFreeLists(memory);

  EXPECT_EQ(memory.ShrinkBlock(five, 6, 5), five);
  Ref kept = memory.ShrinkBlock(eight, 8, 5);  // list 4 holds `six`: the data moves there
  EXPECT_EQ(kept, six);
  EXPECT_EQ(memory.FreeRunLists[5].First, eight);
  CheckFreeLists(memory);

  Ref other = memory.TakeUnits(5);
  EXPECT_EQ(other, eight);
  ASSERT_EQ(memory.FreeRunLists[4].First, NullRef);
  EXPECT_EQ(memory.ShrinkBlock(other, 8, 5), other);  // list 4 empty: the last 2 units go to list 1
  EXPECT_EQ(memory.FreeRunLists[1].First, other + 6 * U);
  CheckFreeLists(memory);
}

TEST_F(AllocatorTest, GrowFailureLeavesTheBlock) {
  memory.TakeContext();
  Ref six = memory.TakeUnits(4);
  CloseGap();
  memory.CoalesceCountdown = 1;
  memory.TextPointer = memory.UnitAreaStart;
  EXPECT_EQ(memory.GrowByOneUnit(six, 6), NullRef);
  EXPECT_EQ(CountOf(memory, 4), 0u);
}

TEST_F(AllocatorTest, ReleasingTheLowestUnitGivesItToTheTextArea) {
  memory.TakeContext();
  Ref low = memory.TakeUnits(0);
  Ref next = memory.TakeUnits(0);
  Ref start = memory.UnitAreaStart;
  ASSERT_EQ(low, start);
  memory.ReleaseOneUnit(low);
  EXPECT_EQ(memory.UnitAreaStart, start + U);
  EXPECT_EQ(CountOf(memory, 0), 0u);
  memory.ReleaseOneUnit(next + 0);  // now the lowest again
  EXPECT_EQ(memory.UnitAreaStart, start + 2 * U);
  Ref high = memory.TakeUnits(0);
  memory.TakeUnits(0);
  memory.ReleaseOneUnit(high + U);
  EXPECT_EQ(CountOf(memory, 0), 1u);
}

TEST_F(AllocatorTest, LiftingMovesLowArraysUpAndReclaimingReturnsTheBottom) {
  memory.TakeContext();
  Ref low = memory.TakeUnits(1);  // 2 units at the bottom of the unit area
  std::memset(memory.At(low), 0x11, 2 * U);
  Ref spare = memory.TakeUnits(1);
  Ref fence = memory.TakeUnits(0);
  *memory.At(fence) = 0;
  memory.ReleaseUnits(spare, 2);
  Ref lifted = memory.LiftBlock(low, 2);
  EXPECT_EQ(lifted, spare);
  EXPECT_EQ(*memory.At(spare), 0x11);
  EXPECT_EQ(memory.UnitAreaStart, low + 2 * U);  // the old run became text space

  // A free run at the bottom and one above a unit in use: only the first
  // goes back to the text area, and it leaves its list.
  memory.ResetAllocator();
  memory.TakeContext();
  Ref a = memory.TakeUnits(2);
  Ref used = memory.TakeUnits(0);
  *memory.At(used) = 0;
  Ref b = memory.TakeUnits(2);
  memory.TakeUnits(0);
  memory.ReleaseUnits(b, 3);
  memory.ReleaseUnits(a, 3);
  memory.ReclaimBottomRuns();
  EXPECT_EQ(memory.UnitAreaStart, a + 3 * U);
  EXPECT_EQ(CountOf(memory, 2), 1u);
  EXPECT_EQ(memory.FreeRunLists[2].First, b);
  CheckFreeLists(memory);
}

// A run is lifted while it lies at most LiftWindowBytes above the bottom of
// the unit area. Runs lie whole units above it, so the window's edge falls
// between 1365 units (16,380 bytes) and 1366 (16,392); the bottom is moved
// by hand to put a run one byte under, at and over the edge itself.
TEST_F(AllocatorTest, LiftingReachesExactlyTheWindow) {
  struct Case {
    uint32_t Above;  // bytes between the bottom of the unit area and the run
    bool Lifted;
  } const cases[] = {
      {1365 * U, true}, {1366 * U, false}, {16383, true}, {16384, true}, {16385, false},
  };
  for (const Case& c : cases) {
    memory.ResetAllocator();
    memory.TakeContext();
    const Ref low = memory.TakeUnits(1);
    const Ref spare = memory.TakeUnits(1);
    *memory.At(memory.TakeUnits(0)) = 0;
    memory.ReleaseUnits(spare, 2);
    memory.UnitAreaStart = low - c.Above;
    EXPECT_EQ(memory.LiftBlock(low, 2), c.Lifted ? spare : low) << c.Above << " bytes above";
    // The run left behind takes the spare's place on its list.
    EXPECT_EQ(memory.FreeRunLists[1].First, c.Lifted ? low : spare) << c.Above << " bytes above";
  }
}

TEST_F(AllocatorTest, ReclaimingStopsAtANonEmptyGap) {
  memory.TakeContext();
  Ref a = memory.TakeUnits(2);
  memory.ReleaseUnits(a, 3);
  std::memset(memory.At(memory.GapBottom), 0xFF, 12);  // stale bytes that look free
  memory.ReclaimBottomRuns();
  EXPECT_EQ(memory.UnitAreaStart, memory.GapBottom);
  EXPECT_EQ(CountOf(memory, 2), 0u);
}

// ---- The class arithmetic both allocators share ----

struct Piece {
  uint32_t Offset;  // units from the start of the run or stretch
  int Class;
};

std::vector<Piece> ClassPieces(uint32_t units) {
  std::vector<Piece> pieces;
  ForEachClassPiece(units, [&](uint32_t offset, int c) { pieces.push_back({offset, c}); });
  return pieces;
}

// The largest class no larger than `units` (1..128), found by search.
int LargestClassWithin(uint32_t units) {
  int best = 0;
  for (int c = 0; c < SizeClassCount; ++c) {
    if (UnitsOfIndex[c] <= units) best = c;
  }
  return best;
}

// Pieces, whatever their order, must tile [from, to) exactly.
void ExpectTiling(std::vector<Piece> pieces, uint32_t from, uint32_t to) {
  std::sort(pieces.begin(), pieces.end(), [](Piece a, Piece b) { return a.Offset < b.Offset; });
  uint32_t at = from;
  for (Piece p : pieces) {
    ASSERT_TRUE(p.Class >= 0 && p.Class < SizeClassCount);
    ASSERT_EQ(p.Offset, at);
    at += UnitsOfIndex[p.Class];
  }
  ASSERT_EQ(at, to);
}

TEST(SizeClassPieces, EveryStretchLengthIsCutIntoClassPiecesInPushOrder) {
  // Far past the longest stretch either allocator merges.
  for (uint32_t units = 1; units <= (1u << 17); ++units) {
    SCOPED_TRACE(units);
    std::vector<Piece> pieces = ClassPieces(units);
    ExpectTiling(pieces, 0, units);
    // 128-unit pieces from the bottom while more than 128 units are left...
    uint32_t full = (units - 1) / MaxRunUnits;
    ASSERT_GE(pieces.size(), full + 1);
    for (uint32_t i = 0; i < full; ++i) {
      ASSERT_EQ(pieces[i].Class, SizeClassCount - 1);
      ASSERT_EQ(pieces[i].Offset, i * MaxRunUnits);
    }
    // ...then the rest as one class, or as the largest class below it with
    // its 1..3-unit tail pushed first.
    uint32_t rest = units - full * MaxRunUnits;
    int head = LargestClassWithin(rest);
    if (UnitsOfIndex[head] == rest) {
      ASSERT_EQ(pieces.size(), full + 1);
    } else {
      ASSERT_EQ(pieces.size(), full + 2);
      uint32_t tail = rest - UnitsOfIndex[head];
      ASSERT_TRUE(tail >= 1 && tail <= 3);
      ASSERT_EQ(pieces[full].Offset, full * MaxRunUnits + UnitsOfIndex[head]);
    }
    ASSERT_EQ(pieces.back().Class, head);
    ASSERT_EQ(pieces.back().Offset, full * MaxRunUnits);
  }
}

TEST(SizeClassPieces, EverySplitLeavesItsRemainderInAtMostTwoPiecesLowerFirst) {
  for (int from = 1; from < SizeClassCount; ++from) {
    for (int to = 0; to < from; ++to) {
      SCOPED_TRACE(::testing::Message() << from << " to " << to);
      std::vector<Piece> pieces;
      ForEachSplitPiece(from, to, [&](uint32_t offset, int c) { pieces.push_back({offset, c}); });
      ExpectTiling(pieces, UnitsOfIndex[to], UnitsOfIndex[from]);
      ASSERT_LE(pieces.size(), 2u);
      ASSERT_EQ(pieces[0].Offset, UnitsOfIndex[to]);
      ASSERT_EQ(pieces[0].Class, LargestClassWithin(UnitsOfIndex[from] - UnitsOfIndex[to]));
    }
  }
}

// The compressor's coalescing puts a stretch of n free units, of any length,
// onto exactly the lists and places the shared cut names.
TEST_F(AllocatorTest, CoalescingListsEveryStretchLengthAsTheSharedCutSays) {
  for (uint32_t units = 1; units <= 400; ++units) {
    SCOPED_TRACE(units);
    memory.ResetAllocator();
    memory.TakeContext();
    std::vector<Ref> single;
    for (uint32_t i = 0; i < units; ++i) single.push_back(memory.TakeUnits(0));
    Ref fence = memory.TakeUnits(0);
    *memory.At(fence) = 0;
    for (Ref unit : single) memory.ReleaseUnits(unit, 1);
    memory.CoalesceFreeRuns();
    std::multiset<std::pair<int, Ref>> listed, expected;
    for (int c = 0; c < SizeClassCount; ++c) {
      for (Ref run = memory.FreeRunLists[c].First; run != NullRef; run = Load32(memory, run + 4)) {
        listed.insert({c, run});
      }
    }
    for (Piece p : ClassPieces(units)) expected.insert({p.Class, single[0] + p.Offset * U});
    ASSERT_EQ(listed, expected);
    CheckFreeLists(memory);
  }
}

// Coalescing by following the runs' own links from run to run: what the
// allocator's walk must do, byte for byte, however the lists changed since
// the last one.
struct LinkedLists {
  Ref First[SizeClassCount];
  uint32_t Count[SizeClassCount];
};

void CoalesceByLinks(std::vector<uint8_t>& block, LinkedLists& lists, Ref gapBottom, Ref gapTop) {
  auto load = [&](Ref ref) {
    uint32_t value;
    std::memcpy(&value, block.data() + ref, 4);
    return value;
  };
  auto store = [&](Ref ref, uint32_t value) { std::memcpy(block.data() + ref, &value, 4); };
  auto push = [&](Ref run, int c) {
    store(run, FreeRunMarker);
    store(run + 8, UnitsOfIndex[c]);
    store(run + 4, lists.First[c]);
    lists.First[c] = run;
    ++lists.Count[c];
  };
  if (gapTop != gapBottom) block[gapBottom] = 0;
  Ref head = NullRef, tail = NullRef;
  for (int c = 0; c < SizeClassCount; ++c) {
    while (lists.First[c] != NullRef) {
      Ref run = lists.First[c];
      lists.First[c] = load(run + 4);
      --lists.Count[c];
      uint32_t units = load(run + 8);
      if (units == 0) continue;
      while (load(run + units * U) == FreeRunMarker) {
        Ref neighbour = run + units * U;
        units += load(neighbour + 8);
        store(neighbour + 8, 0);
      }
      store(run + 8, units);
      store(run + 4, NullRef);
      if (tail == NullRef) {
        head = run;
      } else {
        store(tail + 4, run);
      }
      tail = run;
    }
  }
  for (Ref run = head; run != NullRef;) {
    Ref next = load(run + 4);
    uint32_t units = load(run + 8);
    if (units != 0) ForEachClassPiece(units, [&](uint32_t offset, int c) { push(run + offset * U, c); });
    run = next;
  }
}

// Between coalescings the lists gain and lose runs at their heads, and a
// reclaim takes runs from anywhere in them; after each, the next
// coalescing must leave the block and every list as the walk by the links,
// however few of the runs its arrays may hold (a limit of none walks only
// by the links; the churn holds a few thousand runs).
class ChurnTest : public AllocatorTest, public ::testing::WithParamInterface<size_t> {};

INSTANTIATE_TEST_SUITE_P(ListingLimits, ChurnTest, ::testing::Values(0, 1, 17, 500, 1000, 1500, 2000, SIZE_MAX));

TEST_P(ChurnTest, CoalescingAfterAnyChurnMatchesTheWalkByTheLinks) {
  size_t limit = GetParam();
  memory.LimitListing(limit);
  memory.TakeContext();
  std::vector<std::pair<Ref, int>> held;  // run, units in use
  uint32_t seed = 12345;
  auto random = [&](uint32_t n) {
    seed = seed * 1103515245 + 12345;
    return (seed >> 16) % n;
  };
  auto take = [&](int units) {
    Ref run = memory.TakeUnits(IndexOfUnits[units - 1]);
    if (run == NullRef) return;
    std::memset(memory.At(run), 0, units * U);  // a unit in use never starts with the marker
    held.push_back({run, units});
  };
  for (int i = 0; i < 3000; ++i) take(1 + static_cast<int>(random(12)));
  CloseGap();
  memory.CoalesceCountdown = 1u << 30;  // coalescing only where the test calls it
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    for (int step = 0; step < 400; ++step) {
      const uint32_t what = random(10);
      if (what < 4 && !held.empty()) {
        const size_t k = random(static_cast<uint32_t>(held.size()));
        memory.ReleaseUnits(held[k].first, held[k].second);
        held[k] = held.back();
        held.pop_back();
      } else if (what < 6 && !held.empty()) {
        auto& [run, units] = held[random(static_cast<uint32_t>(held.size()))];
        if (units > 1) {
          run = memory.ShrinkBlock(run, units, units - 1);
          --units;
        }
      } else if (what < 8 && !held.empty()) {
        auto& [run, units] = held[random(static_cast<uint32_t>(held.size()))];
        if (units < 127) {
          Ref grown = memory.GrowByOneUnit(run, units);
          if (grown != NullRef) {
            run = grown;
            std::memset(memory.At(run) + units * U, 0, U);
            ++units;
          }
        }
      } else {
        take(1 + static_cast<int>(random(6)));
      }
    }
    if (round % 10 == 9) memory.ReclaimBottomRuns();
    // A lower limit lets go of arrays that hold more than it.
    if (round == 20 && memory.ListingCapacity() != 0) {
      limit = memory.ListingCapacity() - 1;
      memory.LimitListing(limit);
      ASSERT_EQ(memory.ListingCapacity(), 0u);
    }
    std::vector<uint8_t> expected(memory.BlockStart, memory.BlockStart + memory.BlockBytes);
    LinkedLists lists;
    for (int c = 0; c < SizeClassCount; ++c) {
      lists.First[c] = memory.FreeRunLists[c].First;
      lists.Count[c] = memory.FreeRunLists[c].Count;
    }
    CoalesceByLinks(expected, lists, memory.GapBottom, memory.GapTop);
    memory.CoalesceFreeRuns();
    memory.CoalesceCountdown = 1u << 30;
    // The arrays take all the room they are given before a run is left out.
    ASSERT_LE(memory.ListingCapacity(), limit);
    if (std::any_of(std::begin(memory.FreeRunLists), std::end(memory.FreeRunLists),
                    [](const FreeRunList& list) { return list.Fresh != 0; })) {
      ASSERT_EQ(memory.ListingCapacity(), limit);
    }
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), memory.BlockStart));
    for (int c = 0; c < SizeClassCount; ++c) {
      ASSERT_EQ(memory.FreeRunLists[c].First, lists.First[c]) << "class " << c;
      ASSERT_EQ(memory.FreeRunLists[c].Count, lists.Count[c]) << "class " << c;
    }
    CheckFreeLists(memory);
  }
}

}  // namespace
}  // namespace vorn
