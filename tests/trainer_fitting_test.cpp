// Tests of model size fitting: the threshold search, the removal rules of
// PruneLevel on small hand-made trees, and whole fits of counted texts.
#include "trainer/model_fitting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/test_files.h"
#include "tests/trainer_test_support.h"
#include "trainer/training_passes.h"

namespace vorn::trainer {
namespace {

TEST(TrainerFittingTest, ThresholdSearchFollowsTheSecantWithinItsLimits) {
  // Each case: the attempt before (threshold q0 with size p0) and the current
  // one (threshold b with size), for a budget.
  struct Case {
    const char* name;
    double q0;
    uint32_t p0;
    double b;
    uint32_t size, budget;
    double expected;
  } cases[] = {
      {"plain secant", 1.0, 10000, 2.0, 8000, 5000, 3.5},
      {"at most double", 1.0, 10000, 2.0, 8000, 1000, 4.0},
      {"same size twice: one more", 1.0, 8000, 2.0, 8000, 5000, 3.0},
      {"within a quarter of the budget: half the step", 1.0, 10000, 2.0, 6000, 5000, 2.125},
      {"a falling estimate still rises by 0.01", 1.0, 10000, 2.0, 10100, 5000, 2.0 + 0.01},
      {"small steps rise to 0.01", 1.0, 10000, 2.0, 5001, 5000, 2.0 + 0.01},
  };
  for (const Case& c : cases) {
    ThresholdSearch search{c.b, c.p0, c.q0, 1};
    NextThreshold(search, c.size, c.budget);
    EXPECT_DOUBLE_EQ(search.Threshold, c.expected) << c.name;
    EXPECT_EQ(search.PreviousSize, c.size) << c.name;
    EXPECT_EQ(search.PreviousThreshold, c.b) << c.name;
  }
  ThresholdSearch first;
  NextThreshold(first, 100, 1000000);
  EXPECT_EQ(first.Threshold, 2.0) << "the second attempt always uses 2.00";
}

TEST(TrainerFittingTest, RemovalCostSkipsTermsOfZeroCounts) {
  // f = 2 with no escapes and no occurrence in the suffix context (e = g = 0)
  // leaves the first and third terms: 2 ln(2 (E + 2) / 4) + T ln((T + 2) / T).
  RemovalInputs in{2, 0, 0, 10, 6};
  EXPECT_DOUBLE_EQ(RemovalNats(in), 2 * std::log(2.0 * 8 / 4) + 10 * std::log(12.0 / 10));
  // A count of 0 gives no number: such a state never survives the first test.
  EXPECT_TRUE(std::isnan(RemovalNats({0, 0, 3, 10, 6})));
}

// A hand-made tree: the root (counts from rootCounts) and one child context of
// order 1 below its state 'x'.
struct SmallTree {
  TrainerModel m;
  Ref child = NullRef;
  Ref xState = NullRef;

  SmallTree(const std::vector<StateCopy>& states, uint32_t escapes) {
    EXPECT_TRUE(m.Memory.ReserveBlock(1));
    StartTrainerModel(m, 2);
    for (int k = 0; k < 256; ++k) m.SetCount(m.StateAt(m.Root, k), 10);
    m.SetTotalCount(m.Root, 2560);
    m.SetEscapeCount(m.Root, 5);
    child = MakeContext(m, m.Root, states, escapes);
    xState = m.FindState(m.Root, 'x');
    m.SetSuccessor(xState, child);
  }

  // One level-1 pass at threshold b; the fitting state it leaves.
  FittingState Prune(double b) {
    FittingState fs;
    fs.PruneThreshold = b;
    PruneLevel(m, fs, m.Root, 0, 1);
    return fs;
  }
  std::string Symbols() const {
    std::string s;
    for (int k = 0; k <= m.LastIndex(child); ++k) s += static_cast<char>(m.Symbol(m.StateAt(child, k)));
    return s;
  }
};

TEST(TrainerFittingTest, RareSymbolGoesWhateverTheThreshold) {
  // 64 x 1 x 3 = 192 < 200 = TotalCount: 'c' goes even with a threshold far
  // below every cost; its count moves to the escapes and to the root.
  SmallTree t({{'a', 0, 100, 0}, {'b', 0, 99, 0}, {'c', 0, 1, 0}}, 4);
  Ref rootC = t.m.FindState(t.m.Root, 'c');
  FittingState fs = t.Prune(-1e9);
  EXPECT_EQ(t.Symbols(), "ab");
  EXPECT_EQ(t.m.TotalCount(t.child), 199u);
  EXPECT_EQ(t.m.EscapeCount(t.child), 5u);
  EXPECT_EQ(t.m.Count(rootC), 11u);
  EXPECT_EQ(t.m.TotalCount(t.m.Root), 2561u);
  EXPECT_EQ(fs.ModelSize, EmptyModelBytes + 2 * 1 + 3);
  EXPECT_EQ(fs.ContextCount, 2u);
  // The kept symbols mark theirs in the suffix context and are unmarked.
  EXPECT_EQ(t.m.Needed(t.m.FindState(t.m.Root, 'a')), 1);
  EXPECT_EQ(t.m.Needed(t.m.FindState(t.m.Root, 'b')), 1);
  EXPECT_EQ(t.m.Needed(rootC), 0);
  EXPECT_EQ(t.m.Needed(t.m.StateAt(t.child, 0)), 0);
  EXPECT_EQ(t.m.Successor(t.xState), t.child);
}

TEST(TrainerFittingTest, ContextLeftWithOneSymbolTakesTheOneSymbolForm) {
  // 'b' is Needed by a longer context and so stays against any threshold.
  SmallTree t({{'a', 0, 50, 0}, {'b', 1, 20, 0}, {'c', 0, 30, 0}}, 2);
  FittingState fs = t.Prune(1e9);
  ASSERT_EQ(t.m.LastIndex(t.child), 0);
  Ref only = TrainerModel::OnlyState(t.child);
  EXPECT_EQ(t.m.Symbol(only), 'b');
  EXPECT_EQ(t.m.Count(only), 20u);
  EXPECT_EQ(t.m.Needed(only), 0);
  EXPECT_EQ(t.m.EscapeCount(t.child), 82u);
  EXPECT_EQ(fs.ModelSize, EmptyModelBytes + 3);
  EXPECT_EQ(t.m.Successor(t.xState), t.child);
}

TEST(TrainerFittingTest, RemovalRestartsTheScanSoAKeptStateIsJudgedAgain) {
  // With b = 20: 'c' (cost 30.7 bits, 64 x 6 x 3 = 1152 >= 1056) stays on the
  // first look; 'b' (7.2 bits, its symbol common in the root) goes; judged
  // again with two symbols left, 'c' fails 64 x 6 x 2 = 768 < 1006 and goes.
  SmallTree t({{'a', 0, 1000, 0}, {'b', 0, 50, 0}, {'c', 0, 6, 0}}, 10);
  Ref rootB = t.m.FindState(t.m.Root, 'b');
  t.m.SetCount(rootB, 5000);
  t.m.SetTotalCount(t.m.Root, 2560 - 10 + 5000);
  FittingState fs = t.Prune(20.0);
  EXPECT_EQ(t.Symbols(), "a");
  EXPECT_EQ(t.m.EscapeCount(t.child), 10u + 50 + 6);
  EXPECT_EQ(t.m.Count(rootB), 5050u);
  EXPECT_EQ(t.m.Count(t.m.FindState(t.m.Root, 'c')), 16u);
  EXPECT_EQ(t.m.TotalCount(t.m.Root), 7550u + 56);
  EXPECT_EQ(fs.ModelSize, EmptyModelBytes + 3);
}

TEST(TrainerFittingTest, ContextLosingEverySymbolIsRemovedFromItsParent) {
  SmallTree t({{'a', 0, 50, 0}, {'c', 0, 30, 0}}, 2);
  Ref rootA = t.m.FindState(t.m.Root, 'a');
  FittingState fs = t.Prune(1e9);
  EXPECT_EQ(t.m.Successor(t.xState), NullRef);
  EXPECT_EQ(fs.ModelSize, EmptyModelBytes);
  EXPECT_EQ(fs.ContextCount, 1u);
  EXPECT_EQ(t.m.Count(rootA), 60u);
  for (uint8_t mark : fs.SymbolMarks) ASSERT_EQ(mark, 0);
}

TEST(TrainerFittingTest, OneSymbolContextRules) {
  struct Case {
    const char* name;
    StateCopy state;
    uint32_t escapes;
    double threshold;
    bool kept;
  } cases[] = {
      {"count below a quarter of the escapes goes at any threshold", {'a', 0, 2, 0}, 9, -1e9, false},
      {"a quarter exactly stays at a low threshold", {'a', 0, 2, 0}, 8, -1e9, true},
      {"a cost below the threshold goes", {'a', 0, 40, 0}, 1, 1e9, false},
      {"a Needed state stays", {'a', 1, 0, 0}, 100, 1e9, true},
      {"a count of 0 without escapes has no cost and stays", {'a', 0, 0, 0}, 0, 1.0, true},
  };
  for (const Case& c : cases) {
    SmallTree t({c.state}, c.escapes);
    Ref rootA = t.m.FindState(t.m.Root, 'a');
    FittingState fs = t.Prune(c.threshold);
    EXPECT_EQ(t.m.Successor(t.xState) != NullRef, c.kept) << c.name;
    EXPECT_EQ(fs.ModelSize, EmptyModelBytes + (c.kept ? 3 : 0)) << c.name;
    EXPECT_EQ(t.m.Needed(rootA), c.kept ? 1 : 0) << c.name;
    EXPECT_EQ(t.m.Count(rootA), 10 + (c.kept ? 0 : c.state.Count)) << c.name;
    EXPECT_EQ(t.m.TotalCount(t.m.Root), 2560 + (c.kept ? 0 : c.state.Count)) << c.name;
  }
}

TEST(TrainerFittingTest, EmptyTextFitsInOneAttempt) {
  TrainerModel m;
  ASSERT_EQ(BuildOn(m, {}, 5), Status::Ok);
  std::vector<double> thresholds;
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  FittingObserver observer{[&](double b) { thresholds.push_back(b); },
                           [&](uint32_t size, uint32_t nc) { sizes.emplace_back(size, nc); }};
  EXPECT_EQ(FitModelSize(m, 4096, observer), 514u);
  EXPECT_EQ(thresholds, std::vector<double>{1.0});
  EXPECT_EQ(sizes, (std::vector<std::pair<uint32_t, uint32_t>>{{514, 1}}));
}

TEST(TrainerFittingTest, FitEndsWithinBudgetWithRisingThresholds) {
  std::vector<uint8_t> bytes = test::ReadBytes(test::CorpusFile("asyoulik.txt"));
  TrainerModel m;
  ASSERT_EQ(BuildOn(m, bytes, 4, 48), Status::Ok);
  std::vector<double> thresholds;
  std::vector<uint32_t> sizes;
  FittingObserver observer{[&](double b) { thresholds.push_back(b); },
                           [&](uint32_t size, uint32_t) { sizes.push_back(size); }};
  uint32_t budget = 16 * 1024;
  uint32_t fitted = FitModelSize(m, budget, observer);
  ASSERT_GE(thresholds.size(), 3u);
  EXPECT_EQ(fitted, sizes.back());
  EXPECT_EQ(thresholds[0], 1.0);
  EXPECT_EQ(thresholds[1], 2.0);
  for (size_t i = 1; i < thresholds.size(); ++i) {
    EXPECT_GE(thresholds[i] - thresholds[i - 1], 0.01 - 1e-12) << "attempt " << i;
    EXPECT_LE(thresholds[i], 2 * thresholds[i - 1]) << "attempt " << i;
    EXPECT_LE(sizes[i], sizes[i - 1]) << "pruning is cumulative";
  }
  EXPECT_LE(sizes.back(), budget);
  for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_GT(sizes[i], budget);
}

// Fitting stops at the first attempt whose size is within the budget, a
// size equal to the budget included. The first two thresholds (1 and 2) do
// not depend on the budget, so neither do the first two sizes: a budget one
// byte under, at and over each of them decides the attempt that ends it.
TEST(TrainerFittingTest, AnAttemptOfExactlyTheBudgetEndsTheFit) {
  const std::vector<uint8_t> bytes = test::ReadBytes(test::CorpusFile("asyoulik.txt"));
  const std::vector<uint8_t> text(bytes.begin(), bytes.begin() + 30000);
  auto fit = [&](uint32_t budget) {
    TrainerModel m;
    EXPECT_EQ(BuildOn(m, text, 4), Status::Ok);
    std::vector<uint32_t> sizes;
    FittingObserver observer{nullptr, [&](uint32_t size, uint32_t) { sizes.push_back(size); }};
    const uint32_t fitted = FitModelSize(m, budget, observer);
    EXPECT_EQ(fitted, sizes.back());
    return sizes;
  };
  const std::vector<uint32_t> sizes = fit(1024);
  ASSERT_GE(sizes.size(), 3u);
  ASSERT_GT(sizes[0], sizes[1] + 1);
  ASSERT_GT(sizes[1], sizes[2]);
  struct Case {
    uint32_t Budget;
    size_t Attempts;  // 3 for "more than two"
  } const cases[] = {
      {sizes[0] + 1, 1}, {sizes[0], 1}, {sizes[0] - 1, 2}, {sizes[1] + 1, 2}, {sizes[1], 2}, {sizes[1] - 1, 3},
  };
  for (const Case& c : cases) {
    const std::vector<uint32_t> got = fit(c.Budget);
    EXPECT_EQ(std::min<size_t>(got.size(), 3), c.Attempts) << "budget " << c.Budget;
    EXPECT_EQ(got[0], sizes[0]) << "budget " << c.Budget;
    EXPECT_LE(got.back(), c.Budget);
  }
}

}  // namespace
}  // namespace vorn::trainer
