// Model records, constant tables and the model start: the tables' worked
// entries, the fields after a full start, the continuation, and that two
// streams in one block start from the same state.
#include "model/context_model.h"

#include <gtest/gtest.h>

#include "model/model_internal.h"

namespace vorn {
namespace {

TEST(ModelTables, CountBucketAndSuffixSizeOffset) {
  // From 6 on, each value covers one index more than the value before: 6 covers 6 and 7, 7 covers
  // 8 to 10, and 26 covers the 22 indexes 236 to 257. The pairs sit at the edges of such runs,
  // where an off-by-one would show.
  const std::pair<int, int> bucket[] = {{0, 0}, {4, 4}, {5, 5}, {6, 6}, {7, 6}, {8, 7}, {10, 7}, {11, 8},
                                        {195, 24}, {235, 25}, {236, 26}, {256, 26}, {257, 26}, {258, 27}, {259, 27}};
  for (auto [index, value] : bucket) EXPECT_EQ(CountBucket[index], value) << "CountBucket[" << index << "]";
  // The offsets step by 2, and the pairs mark where they change: 2 and 10 bound the stretch worth
  // 4, 11 and 255 the one worth 6.
  const std::pair<int, int> offsets[] = {{0, 0}, {1, 2}, {2, 4}, {10, 4}, {11, 6}, {255, 6}};
  for (auto [index, value] : offsets) EXPECT_EQ(SuffixSizeOffset[index], value) << "SuffixSizeOffset[" << index << "]";
}

TEST(ModelTables, InitialBinaryContextTableRows) {
  const auto& table = InitialBinaryContextTable();
  const uint16_t row0[8] = {8594, 12385, 4897, 7047, 3504, 4770, 3303, 4056};
  const uint16_t row7[8] = {15086, 15718, 14470, 14828, 14238, 14449, 14204, 14330};
  const uint16_t row24[8] = {16312, 16347, 16278, 16298, 16265, 16277, 16263, 16270};
  // Eight starting values repeat across the columns, hence the column % 8. Down the rows the
  // entries climb: column 0 goes from 8594 through 15086 to 16312.
  for (int column = 0; column < BinaryColumns; ++column) {
    EXPECT_EQ(table[0][column], row0[column % 8]) << column;
    EXPECT_EQ(table[7][column], row7[column % 8]) << column;
    EXPECT_EQ(table[24][column], row24[column % 8]) << column;
  }
  // Every entry starts inside the range the update rules keep it in.
  for (const auto& row : table)
    for (uint16_t p : row) EXPECT_TRUE(p >= 95 && p <= 16352) << p;
}

TEST(ModelTables, InitialEstimatorTableRows) {
  const auto& table = InitialEstimatorTable();
  // The cells of a row start alike. Each sum is a multiple of 8, so shifting it by the MeanShift
  // of 3 loses nothing: 56 gives 7 and 4120 gives 515.
  const uint16_t sums[EstimatorRows] = {56,   72,   88,   120,  168,  232,  312,  408,  520,  648,  792,  952,
                                        1128, 1320, 1528, 1752, 1992, 2248, 2520, 2808, 3112, 3432, 3768, 4120};
  for (int row = 0; row < EstimatorRows; ++row) {
    for (const EscapeEstimator& cell : table[row]) {
      EXPECT_EQ(cell.ScaledSum, sums[row]) << "row " << row;
      EXPECT_EQ(cell.MeanShift, 3);
      EXPECT_EQ(cell.Countdown, 7);
    }
  }
}

TEST(ModelRecords, ByteLayouts) {
  // A context with a single symbol keeps that state inside its own record, over the bytes that
  // otherwise hold TotalFreq and States. Writing one form destroys the other, so code must know
  // which is in use before reading. The stored bytes 61 03 read as 0x0361 in little-endian order.
  alignas(4) uint8_t unit[12] = {};
  Context* context = reinterpret_cast<Context*>(unit);
  context->OnlyState().Symbol = 0x61;
  context->OnlyState().Frequency = 3;
  context->OnlyState().SetSuccessor(0x11223344);
  EXPECT_EQ(context->TotalFreq, 0x0361);  // the two meanings of bytes 2-3
  EXPECT_EQ(context->States, 0x11223344u);
  EXPECT_EQ(unit[4], 0x44);
}

class ModelStart : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test and skips the test body after a fatal failure
  // here, so no test runs on a model without a block.
  void SetUp() override { ASSERT_TRUE(model.Memory.ReserveBlock(1)); }
  Model model;
};

TEST_F(ModelStart, FullStartAtOrderFour) {
  ASSERT_TRUE(BeginModel(model, 4, 1));
  // The gap is the model order less the depth of the top context. The root has depth 0, so the gap
  // starts at the full order.
  EXPECT_EQ(model.OrderGap, 4);
  EXPECT_EQ(model.ModelOrder, 4);
  EXPECT_EQ(model.RestorationMethod, 1);
  EXPECT_EQ(model.SuccessRun, -5);
  EXPECT_EQ(model.SuccessRunReset, -5);
  EXPECT_EQ(model.MaskStamp, 1);
  EXPECT_EQ(model.ProgressCounter, 1);
  EXPECT_EQ(model.PrevHit, 0);
  // The root takes 12 bytes and its 256 states take 6 bytes each: 12 + 1536 = 1548.
  EXPECT_EQ(model.Memory.UsedBytes(), 1548u);
  EXPECT_EQ(model.Memory.CoalesceCountdown, 0u);
  EXPECT_EQ(model.TopContext, model.Memory.BlockBytes - UnitBytes);  // the root is the topmost unit
  Context* root = model.Ctx(model.TopContext);
  EXPECT_EQ(root->LastIndex, 255);
  EXPECT_EQ(root->Flags, 0);
  // This is one more than the sum of the 256 frequencies of 1. LastIndex above is the state count
  // less 1, which lets 256 states fit a byte.
  EXPECT_EQ(root->TotalFreq, 257);
  EXPECT_EQ(root->SuffixContext, NullRef);
  SymbolState* states = model.States(root);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(states[i].Symbol, i);
    EXPECT_EQ(states[i].Frequency, 1);
    EXPECT_EQ(states[i].Successor(), NullRef);
  }
}

TEST_F(ModelStart, SuccessRunResetByOrder) {
  // The reset value is -(order + 1) with the order capped at 12, so 12 and 16 both give -13. Each
  // pass restarts the model in the same block.
  const std::pair<int, int> cases[] = {{2, -3}, {4, -5}, {12, -13}, {16, -13}};
  for (auto [order, reset] : cases) {
    ASSERT_TRUE(BeginModel(model, order, 0));
    EXPECT_EQ(model.SuccessRunReset, reset) << "order " << order;
  }
}

TEST_F(ModelStart, ContinuationKeepsTheModelAndRecomputesTheGap) {
  ASSERT_TRUE(BeginModel(model, 5, 2));
  // An order-3 context chain: root <- a <- b <- c.
  Ref chain = model.TopContext;
  // Each new context holds one symbol and points to the previous one as its suffix, so the last
  // one taken is the deepest.
  for (int i = 0; i < 3; ++i) {
    Ref next = model.Memory.TakeContext();
    Context* context = model.Ctx(next);
    context->LastIndex = 0;
    context->Flags = 0;
    context->OnlyState() = SymbolState{static_cast<uint8_t>('a' + i), 1, {}};
    context->SuffixContext = chain;
    chain = next;
  }
  model.TopContext = chain;
  // These values differ from what a fresh start sets, so the checks below can tell kept state from
  // rebuilt state.
  model.SuccessRun = 7;
  model.MaskStamp = 9;
  model.BinaryContextTable[3][3] = 1234;
  uint32_t used = model.Memory.UsedBytes();
  // Order 1 asks to continue, so neither argument replaces the stored order 5 or method 2. The top
  // context has depth 3, which makes the gap 5 - 3 = 2. The mask stamp is the exception among the
  // values set above: it goes back to 1.
  ASSERT_TRUE(BeginModel(model, 1, 0));
  EXPECT_EQ(model.OrderGap, 2);
  EXPECT_EQ(model.TopContext, chain);
  EXPECT_EQ(model.SuccessRun, 7);
  EXPECT_EQ(model.RestorationMethod, 2);
  EXPECT_EQ(model.BinaryContextTable[3][3], 1234);
  EXPECT_EQ(model.Memory.UsedBytes(), used);
  EXPECT_EQ(model.MaskStamp, 1);
}

TEST(ModelStartWithoutModel, ContinuationWithNoModelInTheBlockStartsAfresh) {
  Model model;
  ASSERT_TRUE(model.Memory.ReserveBlock(1));
  // Orders 0 and 1 both ask for a continuation, but with nothing to continue a full start follows,
  // using the minimum order in place of the 0.
  ASSERT_TRUE(BeginModel(model, 0, 0));
  EXPECT_EQ(model.ModelOrder, model_file::MinOrder);
  EXPECT_EQ(model.Memory.UsedBytes(), 1548u);
  ASSERT_TRUE(model.Memory.ReserveBlock(2));  // another block: the old model is gone
  ASSERT_TRUE(BeginModel(model, 1, 0));
  EXPECT_EQ(model.Memory.UsedBytes(), 1548u);
  // A last index of 255 shows that the top context is a newly built root with its 256 symbols.
  EXPECT_EQ(model.Ctx(model.TopContext)->LastIndex, 255);
}

}  // namespace
}  // namespace vorn
