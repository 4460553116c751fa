// The frozen model's context totals. A short context that keeps gaining a
// symbol and losing it to the next shortage piles the symbol's count up in
// its total; the fixtures drive such a total past 2^15, where it must stop
// at 65535 instead of wrapping and must never be coded above the coder's
// range. Also the encoder's clean failure on an interval of no width.
#include "model/stream_coder.h"

#include <gtest/gtest.h>

#include <string>

#include "model_checks.h"
#include "stream_test_support.h"

namespace vorn {
namespace {

using namespace vorn::test;

const fs::path FixtureDir = DataDir / "fixtures";

// The first problem any restoration left: a multi-symbol context on the
// coding path whose total leaves no room for an escape, or, now and then,
// anything the whole tree's check finds.
std::string firstProblem;

void CheckTotalsAfterRestoration(const Model& model) {
  if (!firstProblem.empty()) return;
  for (Ref ref = model.TopContext; ref != NullRef; ref = model.Ctx(ref)->SuffixContext) {
    Context* context = model.Ctx(ref);
    if (context->LastIndex == 0) continue;
    uint32_t sum = 0;
    for (int i = 0; i <= context->LastIndex; ++i) sum += model.States(context)[i].Frequency;
    if (context->TotalFreq <= sum) {
      firstProblem = "total " + std::to_string(context->TotalFreq) + " not above the frequencies' " +
                     std::to_string(sum);
      return;
    }
  }
  if (model.Restorations.FrozenShortages % 4096 == 1) firstProblem = CheckModelTree(model);
}

struct FrozenCase {
  const char* Name;
  const char* File;
  int Order, Method;
  // Which rule the stream needs. Without the first its total would wrap at
  // 16 bits (the stream then fails to restore); without the second the
  // coder would get a total above its range (and write 0x00 for ever).
  bool Saturates, Halves;
};

class FrozenTotals : public ::testing::TestWithParam<FrozenCase> {};

TEST_P(FrozenTotals, StayInBoundsAndTheStreamRestores) {
  const FrozenCase& c = GetParam();
  const Bytes input = ReadBytes(FixtureDir / c.File);
  ASSERT_FALSE(input.empty());
  Model encoder, decoder;
  firstProblem.clear();
  encoder.AfterRestoration = CheckTotalsAfterRestoration;
  const Bytes stream = Encode(encoder, input, c.Order, 1, c.Method);
  EXPECT_EQ(firstProblem, "");
  EXPECT_EQ(CheckModelTree(encoder), "");
  EXPECT_TRUE(Decode(decoder, stream, c.Order, 1, c.Method) == input);

  const Model::RestorationCounts& counts = encoder.Restorations;
  EXPECT_GT(counts.Restarts + counts.CutOffs + counts.CutOffRestarts + counts.FrozenShortages, 0u);
  EXPECT_EQ(encoder.FrozenTotals.Saturations > 0, c.Saturates);
  EXPECT_EQ(encoder.FrozenTotals.Halvings > 0, c.Halves);
  EXPECT_EQ(decoder.FrozenTotals.Saturations, encoder.FrozenTotals.Saturations);
  EXPECT_EQ(decoder.FrozenTotals.Halvings, encoder.FrozenTotals.Halvings);
}

// frozen-totals.txt is made by frozen_totals.py beside it;
// frozen-model-runaway.txt is documentation text on which the encoder
// without the rules never ended.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, FrozenTotals,
    ::testing::Values(FrozenCase{"saturation_only", "frozen-totals.txt", 12, MethodFreeze, true, false},
                      FrozenCase{"range_guard_only", "frozen-totals.txt", 8, MethodFreeze, false, true},
                      FrozenCase{"runaway_text", "frozen-model-runaway.txt", 8, MethodFreeze, true, false},
                      FrozenCase{"restart_has_no_rules", "frozen-totals.txt", 8, MethodRestart, false, false},
                      FrozenCase{"cutoff_has_no_rules", "frozen-totals.txt", 8, MethodCutOff, false, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// A stream that continues a frozen model codes under its rules from its
// first symbol.
TEST(FrozenTotals, ContinuedStreamKeepsTheRules) {
  const Bytes input = ReadBytes(FixtureDir / "frozen-totals.txt");
  const Bytes tail(input.end() - 20000, input.end());
  Model encoder, decoder;
  const Bytes first = Encode(encoder, input, 12, 1, MethodFreeze);
  const uint32_t saturatedBefore = encoder.FrozenTotals.Saturations;
  // Freezing is state beside the method: the stream's method stays as chosen.
  EXPECT_TRUE(encoder.Frozen);
  EXPECT_EQ(encoder.RestorationMethod, MethodFreeze);
  const Bytes second = Encode(encoder, tail, 0, 1, MethodFreeze);
  EXPECT_GT(encoder.FrozenTotals.Saturations, saturatedBefore);
  EXPECT_TRUE(Decode(decoder, first, 12, 1, MethodFreeze) == input);
  EXPECT_TRUE(Decode(decoder, second, 0, 1, MethodFreeze) == tail);
  EXPECT_EQ(decoder.FrozenTotals.Saturations, encoder.FrozenTotals.Saturations);
}

// No model this coder builds leaves a total without room for the escape,
// so the fault is made by hand: the root's total cut down to its
// frequencies, and the end of the input escaping from it.
TEST(ZeroWidthInterval, FailsTheStreamInsteadOfWritingForEver) {
  Model model;
  Encode(model, Bytes{'a', 'b'}, 2, 1, MethodRestart);
  Ref root = model.TopContext;
  while (model.Ctx(root)->SuffixContext != NullRef) root = model.Ctx(root)->SuffixContext;
  Context* context = model.Ctx(root);
  uint32_t sum = 0;
  for (int i = 0; i <= context->LastIndex; ++i) sum += model.States(context)[i].Frequency;
  context->TotalFreq = static_cast<uint16_t>(sum);
  model.TopContext = root;

  Bytes stream, nothing;
  ByteReader source{std::span<const uint8_t>(nothing)};
  {
    ByteWriter archive(stream);
    EXPECT_EQ(EncodeStream(model, archive, source, 0, MethodRestart, nullptr, {}), Status::ReadWriteError);
    EXPECT_TRUE(archive.Flush());
  }
  EXPECT_LE(stream.size(), 9u);
}

}  // namespace
}  // namespace vorn
