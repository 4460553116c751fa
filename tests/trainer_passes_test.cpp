// Tests of the training passes: the moves of found states, the escape walk
// with skipped contexts, empty and one-byte texts, the early end of the build
// pass, and the shape of the tree the counting pass leaves.
#include "trainer/training_passes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/test_files.h"
#include "tests/trainer_test_support.h"
#include "trainer/training_passes_internal.h"

namespace vorn::trainer {
namespace {

std::vector<uint8_t> ReadCorpus(const std::string& name) { return test::ReadBytes(test::CorpusFile(name)); }

struct PassRun {
  Status status;
  std::vector<TrainingProgress> reports;
};

PassRun Train(TrainerModel& m, std::span<const uint8_t> text, int order, uint32_t megabytes) {
  EXPECT_TRUE(m.Memory.ReserveBlock(megabytes));
  StartTrainerModel(m, order);
  TrainingText reader(text);
  PassRun run;
  run.status = BuildPass(m, reader, [&](const TrainingProgress& p) { run.reports.push_back(p); });
  return run;
}

TEST(TrainerPassesTest, FoundStateMovesPastEveryPredecessorItBeats) {
  struct Case {
    const char* name;
    std::vector<uint32_t> counts;  // of states 0, 1, 2 (symbols 'a', 'b', 'c')
    char symbol;
    std::string order;
  } cases[] = {
      {"3 to 4 behind 3 and 3 moves two places", {3, 3, 3}, 'c', "cab"},
      {"3 to 4 behind 4 stays", {4, 3, 1}, 'b', "abc"},
      {"3 to 4 behind 5 and 3 moves one place", {5, 3, 3}, 'c', "acb"},
      {"the first state stays first", {0, 0, 0}, 'a', "abc"},
  };
  for (const Case& c : cases) {
    TrainerModel m;
    ASSERT_TRUE(m.Memory.ReserveBlock(1));
    StartTrainerModel(m, 2);
    Ref ctx = MakeContext(m, m.Root, {{'a', 0, c.counts[0], 0}, {'b', 0, c.counts[1], 0}, {'c', 0, c.counts[2], 0}});
    m.CodingContext = ctx;
    ASSERT_TRUE(detail::FindSymbol(m, c.symbol, false)) << c.name;
    std::string order;
    for (int k = 0; k < 3; ++k) order += static_cast<char>(m.Symbol(m.StateAt(ctx, k)));
    EXPECT_EQ(order, c.order) << c.name;
    EXPECT_EQ(m.Symbol(m.CodedState), c.symbol) << c.name;
    EXPECT_EQ(m.TotalCount(ctx), c.counts[0] + c.counts[1] + c.counts[2] + 1) << c.name;
    EXPECT_EQ(m.CodingContext, ctx) << c.name;
  }
}

TEST(TrainerPassesTest, EscapeSkipsSuffixWithSameLastIndexAndCountsIt) {
  // c2 holds a, b, c; its suffix c1 also holds three symbols, so it is left
  // without a search (it even holds 'd' here, which proves the skip).
  TrainerModel m;
  ASSERT_TRUE(m.Memory.ReserveBlock(1));
  StartTrainerModel(m, 2);
  Ref c1 = MakeContext(m, m.Root, {{'a', 0, 1, 0}, {'b', 0, 1, 0}, {'d', 0, 1, 0}});
  Ref c2 = MakeContext(m, c1, {{'a', 0, 1, 0}, {'b', 0, 1, 0}, {'c', 0, 1, 0}});
  m.CodingContext = c2;
  ASSERT_TRUE(detail::FindSymbol(m, 'd', true));
  EXPECT_EQ(m.CodingContext, m.Root);
  EXPECT_EQ(m.EscapeCount(c2), 1u);
  EXPECT_EQ(m.EscapeCount(c1), 1u);
  EXPECT_EQ(m.Count(m.StateAt(c1, 2)), 1u);
  EXPECT_EQ(m.EscapeCount(m.Root), 0u);
  EXPECT_EQ(m.Symbol(m.CodedState), 'd');

  // The end of the text escapes past the root; the build pass counts orders.
  m.CodingContext = c2;
  m.OrderGap = 0;
  EXPECT_FALSE(detail::FindSymbol(m, EndOfText, false));
  EXPECT_EQ(m.OrderGap, 3);
}

TEST(TrainerPassesTest, EmptyTextEndsBothPassesAtOnce) {
  TrainerModel m;
  PassRun run = Train(m, {}, 5, 1);
  ASSERT_EQ(run.status, Status::Ok);
  ASSERT_EQ(run.reports.size(), 2u);
  for (const TrainingProgress& p : run.reports) {
    EXPECT_TRUE(p.EndOfPass);
    EXPECT_EQ(p.TextPosition, 0u);
    EXPECT_EQ(p.UsedBytes, 2580u);
  }
  EXPECT_EQ(m.EscapeCount(m.Root), 1u);
  EXPECT_EQ(m.TotalCount(m.Root), 0u);
  for (int k = 0; k < 256; ++k) ASSERT_EQ(m.Count(m.StateAt(m.Root, k)), 0u);
}

TEST(TrainerPassesTest, OneByteTextLeavesATextPositionThatTheWalkRemoves) {
  TrainerModel m;
  const uint8_t text[] = {'a'};
  Ref successorAtBuildEnd = NullRef;
  ASSERT_TRUE(m.Memory.ReserveBlock(1));
  StartTrainerModel(m, 3);
  TrainingText reader(text);
  ASSERT_EQ(BuildPass(m, reader,
                      [&](const TrainingProgress& p) {
                        if (successorAtBuildEnd == NullRef) {
                          EXPECT_EQ(p.TextPosition, 1u);
                          successorAtBuildEnd = m.Successor(m.FindState(m.Root, 'a'));
                        }
                      }),
            Status::Ok);
  EXPECT_EQ(successorAtBuildEnd, 1u);  // the text position after the byte
  EXPECT_EQ(m.Memory.Load8(0), 'a');
  EXPECT_EQ(m.Memory.TextPointer, 1u);
  Ref a = m.FindState(m.Root, 'a');
  EXPECT_EQ(m.Successor(a), NullRef);
  EXPECT_EQ(m.Count(a), 1u);
  EXPECT_EQ(m.TotalCount(m.Root), 1u);
  EXPECT_EQ(m.EscapeCount(m.Root), 1u);  // from the end of the text
  EXPECT_EQ(m.Memory.UsedBytes(), 2581u);
}

// Checks the tree the counting pass leaves: every successor is a context one
// order longer whose suffix chain is as long as its order, no state at the
// model order has one, every symbol is in the suffix context, and a
// multi-symbol context's suffix is multi-symbol.
void CheckCountedTree(const TrainerModel& m, Ref c, int depth, int& contexts) {
  ++contexts;
  int chain = 0;
  for (Ref s = m.Suffix(c); s != NullRef; s = m.Suffix(s)) ++chain;
  ASSERT_EQ(chain, depth);
  Ref suffix = m.Suffix(c);
  if (suffix != NullRef && m.LastIndex(c) != 0) {
    ASSERT_NE(m.LastIndex(suffix), 0);
  }
  uint64_t total = 0;
  for (int k = 0; k <= m.LastIndex(c); ++k) {
    Ref s = m.StateAt(c, k);
    total += m.Count(s);
    if (suffix != NullRef) {
      bool found = false;
      for (int j = 0; j <= m.LastIndex(suffix); ++j) found |= m.Symbol(m.StateAt(suffix, j)) == m.Symbol(s);
      ASSERT_TRUE(found) << "symbol " << int(m.Symbol(s)) << " missing from the suffix context";
    }
    Ref x = m.Successor(s);
    if (x == NullRef) continue;
    ASSERT_LT(depth, m.ModelOrder) << "a model-order context kept a successor";
    ASSERT_GE(x, m.Memory.UnitAreaStart);
    CheckCountedTree(m, x, depth + 1, contexts);
  }
  if (m.LastIndex(c) != 0) {
    ASSERT_EQ(total, m.TotalCount(c));
  }
}

TEST(TrainerPassesTest, CountedTreeHoldsOnlyLinksOneOrderLonger) {
  struct Case {
    const char* text;
    int order;
    uint32_t megabytes;
  } cases[] = {{"alice29.txt", 5, 48}, {"asyoulik.txt", 8, 1}, {"kppkn.gtb", 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " -o" + std::to_string(c.order) + " -m" + std::to_string(c.megabytes));
    std::vector<uint8_t> text = ReadCorpus(c.text);
    ASSERT_FALSE(text.empty());
    TrainerModel m;
    PassRun run = Train(m, text, c.order, c.megabytes);
    ASSERT_EQ(run.status, Status::Ok);
    int contexts = 0;
    CheckCountedTree(m, m.Root, 0, contexts);
    EXPECT_GT(contexts, 100);
    EXPECT_EQ(m.TopContext, m.Root);
  }
}

TEST(TrainerPassesTest, FullTextAreaEndsTheBuildPassEarlyButNotTheCounting) {
  std::vector<uint8_t> text = ReadCorpus("lcet10.txt");
  TrainerModel m;
  PassRun run = Train(m, text, 5, 1);
  ASSERT_EQ(run.status, Status::Ok);
  std::vector<TrainingProgress> ends;
  for (const TrainingProgress& p : run.reports) {
    if (p.EndOfPass) ends.push_back(p);
  }
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_LT(ends[0].TextPosition, text.size());
  EXPECT_LE(m.Memory.UnitAreaStart - m.Memory.TextPointer, BuildStopMargin + 1);
  EXPECT_EQ(ends[1].TextPosition, text.size());
  // The counting pass reports every 2^19 bytes of the whole text.
  size_t countingReports = run.reports.size() - 1;
  for (size_t i = 0; i < run.reports.size(); ++i) {
    if (run.reports[i].EndOfPass) {
      countingReports = run.reports.size() - i - 1;
      break;
    }
  }
  EXPECT_EQ(countingReports, text.size() / CountProgressPeriod + 1);
}

TEST(TrainerPassesTest, BuildPassReportsEvery2To18Bytes) {
  std::vector<uint8_t> text = ReadCorpus("urls.10K");
  TrainerModel m;
  PassRun run = Train(m, text, 3, 48);
  ASSERT_EQ(run.status, Status::Ok);
  ASSERT_GE(run.reports.size(), 4u);
  EXPECT_EQ(run.reports[0].TextPosition, BuildProgressPeriod);
  EXPECT_EQ(run.reports[1].TextPosition, 2 * BuildProgressPeriod);
  EXPECT_FALSE(run.reports[1].EndOfPass);
  EXPECT_EQ(run.reports[2].TextPosition, text.size());
  EXPECT_TRUE(run.reports[2].EndOfPass);
  EXPECT_EQ(run.reports[3].TextPosition, CountProgressPeriod);
}

TEST(TrainerPassesTest, RunningOutOfUnitsIsReported) {
  // Units come from the text area once the gap and the lists are empty, so
  // only a request larger than the stop margin can fail: a full 248-state
  // context that must grow into 128 units (2560 bytes) when the byte just
  // written leaves exactly 2560 bytes of text space.
  for (uint32_t freeText : {BuildStopMargin + 1, BuildStopMargin + 2}) {
    TrainerModel m;
    ASSERT_TRUE(m.Memory.ReserveBlock(1));
    StartTrainerModel(m, 2);
    std::vector<StateCopy> states;
    for (int k = 0; k < 248; ++k) states.push_back({static_cast<uint8_t>(k), 0, 1, NullRef});
    Ref full = MakeContext(m, m.Root, states);
    while (m.Memory.GapTop != m.Memory.GapBottom) ASSERT_NE(m.Memory.TakeContext(), NullRef);
    m.Memory.TextPointer = m.Memory.UnitAreaStart - freeText;
    m.TopContext = m.CodingContext = full;
    m.OrderGap = 1;
    const uint8_t text[] = {250};
    TrainingText reader(text);
    Status status = BuildPass(m, reader, nullptr);
    EXPECT_EQ(status, freeText == BuildStopMargin + 1 ? Status::OutOfMemory : Status::Ok) << freeText;
  }
}

}  // namespace
}  // namespace vorn::trainer
