// Tests of the trainer's allocator variant and model start: block layout,
// UsedBytes, growth of state arrays, splitting, the coalescing schedule and
// the merge limit of its coalescing walk.
#include "trainer/trainer_allocator.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "trainer/trainer_model.h"

namespace vorn::trainer {

struct TrainerAllocatorProbe {
  static void PushFreeRun(TrainerAllocator& a, Ref run, int sizeClass) { a.PushFreeRun(run, sizeClass); }
  static void Coalesce(TrainerAllocator& a) { a.CoalesceFreeRuns(); }
};

namespace {

void ExhaustGap(TrainerAllocator& a) {
  while (a.GapTop != a.GapBottom) ASSERT_NE(a.TakeContext(), NullRef);
}

std::vector<uint32_t> ListCounts(const TrainerAllocator& a) {
  std::vector<uint32_t> counts;
  for (int c = 0; c < SizeClassCount; ++c) counts.push_back(a.FreeRunCount(c));
  return counts;
}

TEST(TrainerAllocatorTest, ResetLaysOutSevenUnitsPerWhole160Bytes) {
  struct Case {
    uint32_t megabytes, units, textBytes;
  } cases[] = {{1, 45871, 131156}, {48, 2202004, 6291568}, {256, 11744047, 33554516}};
  for (const Case& c : cases) {
    TrainerAllocator a;
    ASSERT_TRUE(a.ReserveBlock(c.megabytes));
    a.ResetAllocator();
    EXPECT_EQ((a.BlockBytes - a.UnitAreaStart) / UnitBytes, c.units) << c.megabytes << " MB";
    EXPECT_EQ(a.UnitAreaStart, c.textBytes) << c.megabytes << " MB";
    EXPECT_EQ(a.GapBottom, a.UnitAreaStart);
    EXPECT_EQ(a.GapTop, a.BlockBytes);
    EXPECT_EQ(a.TextPointer, 0u);
    EXPECT_EQ(a.UsedBytes(), 0u) << c.megabytes << " MB";
  }
}

TEST(TrainerAllocatorTest, ModelStartTakesRootUnitAndFullArray) {
  TrainerModel m;
  ASSERT_TRUE(m.Memory.ReserveBlock(1));
  StartTrainerModel(m, 5);
  EXPECT_EQ(m.Memory.UsedBytes(), 2580u);
  EXPECT_EQ(m.Root, m.Memory.BlockBytes - UnitBytes);
  EXPECT_EQ(m.States(m.Root), m.Memory.UnitAreaStart);
  EXPECT_EQ(m.LastIndex(m.Root), 255);
  EXPECT_EQ(m.Suffix(m.Root), NullRef);
  for (int k = 0; k < 256; ++k) {
    Ref s = m.StateAt(m.Root, k);
    ASSERT_EQ(m.Symbol(s), k);
    ASSERT_EQ(m.Count(s), 0u);
    ASSERT_EQ(m.Successor(s), NullRef);
  }
  EXPECT_EQ(m.OrderGap, 5);
}

TEST(TrainerAllocatorTest, GrowByOneUnitMovesOnlyWhenTheClassIsFull) {
  TrainerAllocator a;
  ASSERT_TRUE(a.ReserveBlock(1));
  a.ResetAllocator();
  Ref five = a.TakeUnits(IndexOfUnits[4]);
  EXPECT_EQ(a.GrowByOneUnit(five, 5), five);  // class 4 holds 6 units

  Ref six = a.TakeUnits(IndexOfUnits[5]);
  for (uint32_t i = 0; i < 6 * UnitBytes; ++i) a.Store8(six + i, static_cast<uint8_t>(i + 1));
  uint32_t usedBefore = a.UsedBytes();
  Ref eight = a.GrowByOneUnit(six, 6);
  ASSERT_NE(eight, six);
  for (uint32_t i = 0; i < 6 * UnitBytes; ++i) {
    ASSERT_EQ(a.Load8(eight + i), static_cast<uint8_t>(i + 1));
    if (i >= 4) {
      ASSERT_EQ(a.Load8(six + i), static_cast<uint8_t>(i + 1)) << "old run keeps all but its link";
    }
  }
  EXPECT_EQ(a.FirstFreeRun(4), six);
  EXPECT_EQ(a.FreeRunCount(4), 1u);
  EXPECT_EQ(a.UsedBytes(), usedBefore + 8 * UnitBytes - 6 * UnitBytes);
  // The next 6-unit request is served from the list.
  EXPECT_EQ(a.TakeUnits(4), six);
}

TEST(TrainerAllocatorTest, SlowRequestCoalescesFirstThenSplitsLargerRun) {
  TrainerAllocator a;
  ASSERT_TRUE(a.ReserveBlock(1));
  a.ResetAllocator();
  Ref top = a.TakeContext();  // stands for the root
  ASSERT_NE(top, NullRef);
  Ref run124 = a.TakeUnits(36);
  Ref run128 = a.GrowByOneUnit(run124, 124);
  ASSERT_NE(run128, run124);
  ExhaustGap(a);
  ASSERT_EQ(a.CoalesceCountdown, 0);

  Ref unit = a.TakeContext();
  EXPECT_EQ(unit, run124);
  EXPECT_EQ(a.CoalesceCountdown, 255);  // coalesced; served by a split
  std::vector<uint32_t> expected(SizeClassCount, 0);
  expected[35] = 1;  // 120 units
  expected[2] = 1;   // 3 units
  EXPECT_EQ(ListCounts(a), expected);
  EXPECT_EQ(a.FirstFreeRun(35), run124 + UnitBytes);
  EXPECT_EQ(a.FirstFreeRun(2), run124 + 121 * UnitBytes);
}

TEST(TrainerAllocatorTest, CoalescingWaits255SlowRequestsThatReachTheTextArea) {
  TrainerAllocator a;
  ASSERT_TRUE(a.ReserveBlock(1));
  a.ResetAllocator();
  ExhaustGap(a);
  Ref bottom = a.UnitAreaStart;
  std::vector<int> countdowns;
  for (int i = 0; i < 257; ++i) {
    Ref unit = a.TakeContext();
    ASSERT_EQ(unit, bottom - UnitBytes * static_cast<uint32_t>(i + 1));
    countdowns.push_back(a.CoalesceCountdown);
  }
  EXPECT_EQ(countdowns[0], 254);  // coalesced at once, then counted down
  EXPECT_EQ(countdowns[254], 0);
  EXPECT_EQ(countdowns[255], 254);  // coalesced again
  EXPECT_EQ(countdowns[256], 253);
}

TEST(TrainerAllocatorTest, TextAreaServesOnlyWhenStrictlyLarger) {
  for (uint32_t spare : {UnitBytes, UnitBytes + 1}) {
    TrainerAllocator a;
    ASSERT_TRUE(a.ReserveBlock(1));
    a.ResetAllocator();
    ExhaustGap(a);
    a.TextPointer = a.UnitAreaStart - spare;
    Ref unit = a.TakeContext();
    if (spare == UnitBytes) {
      EXPECT_EQ(unit, NullRef);
    } else {
      EXPECT_EQ(unit, a.UnitAreaStart);
      EXPECT_EQ(a.UnitAreaStart - a.TextPointer, 1u);
    }
  }
}

TEST(TrainerAllocatorTest, MergedRunsStopBelow65536Units) {
  // 700 adjacent free runs of 100 units: the walk from the lowest merges 655
  // of them (65500 units; one more would reach 65600), then the other 45.
  TrainerAllocator a;
  ASSERT_TRUE(a.ReserveBlock(48));
  a.ResetAllocator();
  ASSERT_NE(a.TakeContext(), NullRef);
  int c100 = IndexOfUnits[99];
  ASSERT_EQ(UnitsOfIndex[c100], 100);
  std::vector<Ref> runs;
  for (int i = 0; i < 700; ++i) runs.push_back(a.TakeUnits(c100));
  ASSERT_NE(a.TakeUnits(0), NullRef);  // a unit in use right above them
  for (Ref r : runs) TrainerAllocatorProbe::PushFreeRun(a, r, c100);
  uint32_t usedBefore = a.UsedBytes();
  TrainerAllocatorProbe::Coalesce(a);

  std::vector<uint32_t> expected(SizeClassCount, 0);
  expected[37] = 511 + 35;           // 65500 = 511 x 128 + 92; 4500 = 35 x 128 + 20
  expected[IndexOfUnits[91]] = 1;    // 92 units
  expected[IndexOfUnits[17]] = 1;    // 20 = 18 + a 2-unit tail
  expected[1] = 1;
  ASSERT_EQ(UnitsOfIndex[IndexOfUnits[91]], 92);
  ASSERT_EQ(UnitsOfIndex[IndexOfUnits[17]], 18);
  EXPECT_EQ(ListCounts(a), expected);
  EXPECT_EQ(a.UsedBytes(), usedBefore);
  EXPECT_EQ(a.CoalesceCountdown, 255);
}

TEST(TrainerAllocatorTest, AMergeThatWouldReachExactly65536UnitsStops) {
  // 1100 adjacent free runs of 64 units: 1024 of them would make exactly
  // 65536, so the walk from the lowest merges 1023 (65472 = 511 x 128 + 64),
  // then the other 77 (4928 = 38 x 128 + 64).
  TrainerAllocator a;
  ASSERT_TRUE(a.ReserveBlock(4));
  a.ResetAllocator();
  ASSERT_NE(a.TakeContext(), NullRef);
  int c64 = IndexOfUnits[63];
  ASSERT_EQ(UnitsOfIndex[c64], 64);
  std::vector<Ref> runs;
  for (int i = 0; i < 1100; ++i) runs.push_back(a.TakeUnits(c64));
  ASSERT_NE(a.TakeUnits(0), NullRef);
  for (Ref r : runs) TrainerAllocatorProbe::PushFreeRun(a, r, c64);
  TrainerAllocatorProbe::Coalesce(a);

  std::vector<uint32_t> expected(SizeClassCount, 0);
  expected[37] = 511 + 38;
  expected[c64] = 2;
  EXPECT_EQ(ListCounts(a), expected);
}

// Any stretch shorter than the merge limit goes back onto the lists exactly
// as the cut shared with the compressor's allocator says.
TEST(TrainerAllocatorTest, CoalescingListsEveryStretchLengthAsTheSharedCutSays) {
  TrainerAllocator a;
  ASSERT_TRUE(a.ReserveBlock(1));
  for (uint32_t units = 1; units <= 400; ++units) {
    SCOPED_TRACE(units);
    a.ResetAllocator();
    ASSERT_NE(a.TakeContext(), NullRef);
    std::vector<Ref> single;
    for (uint32_t i = 0; i < units; ++i) single.push_back(a.TakeUnits(0));
    ASSERT_NE(a.TakeUnits(0), NullRef);
    for (Ref r : single) TrainerAllocatorProbe::PushFreeRun(a, r, 0);
    TrainerAllocatorProbe::Coalesce(a);
    std::multiset<std::pair<int, Ref>> listed, expected;
    for (int c = 0; c < SizeClassCount; ++c) {
      for (Ref run = a.FirstFreeRun(c); run != NullRef; run = a.Load32(run + RunLinkAt)) listed.insert({c, run});
    }
    ForEachClassPiece(units, [&](uint32_t offset, int c) { expected.insert({c, single[0] + UnitBytes * offset}); });
    ASSERT_EQ(listed, expected);
  }
}

TEST(TrainerAllocatorTest, CoalescingSplitsAMergedRunIntoTailAndHead) {
  // Adjacent runs of 2 and 3 units merge into 5: its last unit goes onto
  // list 0 and its first 4 units onto list 3.
  TrainerAllocator a;
  ASSERT_TRUE(a.ReserveBlock(1));
  a.ResetAllocator();
  ASSERT_NE(a.TakeContext(), NullRef);
  Ref two = a.TakeUnits(1);
  Ref three = a.TakeUnits(2);
  ASSERT_NE(a.TakeUnits(0), NullRef);
  TrainerAllocatorProbe::PushFreeRun(a, two, 1);
  TrainerAllocatorProbe::PushFreeRun(a, three, 2);
  TrainerAllocatorProbe::Coalesce(a);
  EXPECT_EQ(a.FirstFreeRun(0), two + 4 * UnitBytes);
  EXPECT_EQ(a.FirstFreeRun(3), two);
  EXPECT_EQ(a.FreeRunCount(0) + a.FreeRunCount(1) + a.FreeRunCount(2) + a.FreeRunCount(3), 2u);
}

}  // namespace
}  // namespace vorn::trainer
