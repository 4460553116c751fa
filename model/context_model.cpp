// Model start and restart: the block laid out afresh, the adaptive tables
// at their initial values, and the root context, either the default one of
// all 256 symbols or the pretrained model.
#include "model/context_model.h"

#include "coder/range_coder.h"
#include "model/model_internal.h"

#include <algorithm>
#include <cassert>

namespace vorn {
namespace {

// Initial probability of a one-symbol context's symbol, in 1/2^14: row i
// divides the eight escape weights below by 1 + the number of CountBucket
// entries that are at most i (so a higher count makes an escape less
// likely), and the 8 columns repeat across the row, as the flags and the
// success run add multiples of 8 to the column.
//
// The escape weights, by the column's low bits, SuffixSizeOffset + PrevHit:
//                       suffix holds  1 symbol   2      3..11   12 or more
//   the last symbol missed           15581      22975  25761   26162
//   the last symbol was a hit         7999      18675  23228   24657
// An escape is likelier the more the suffix has seen and less likely after
// a hit. These eight are values fixed by the format, not the output of a
// formula; the tests check the rows they give.
struct InitialTables {
  uint16_t Binary[BinaryRows][BinaryColumns];
  EscapeEstimator Estimators[EstimatorRows][EstimatorColumns];
};

constexpr InitialTables MakeInitialTables() {
  constexpr uint32_t escapeWeight[8] = {15581, 7999, 22975, 18675, 25761, 23228, 26162, 24657};
  InitialTables tables{};
  for (int row = 0; row < BinaryRows; ++row) {
    uint32_t divisor = 1;
    for (uint8_t value : CountBucket) divisor += value <= row;
    for (int column = 0; column < BinaryColumns; ++column)
      tables.Binary[row][column] = static_cast<uint16_t>((1u << BinaryScaleBits) - escapeWeight[column % 8] / divisor);
  }
  // Row r serves contexts whose LastIndex + 2 falls in CountBucket value
  // r + 3; its first mean escape frequency is (16k + 40) / 8 = 2k + 5, k
  // counting the entries from position 3 on whose value is at most r + 3,
  // which grows with the number of states the row's contexts have.
  for (int row = 0; row < EstimatorRows; ++row) {
    uint32_t k = 0;
    for (size_t i = FirstEstimatorBucket; i < CountBucket.size(); ++i) k += CountBucket[i] <= row + FirstEstimatorBucket;
    for (int column = 0; column < EstimatorColumns; ++column)
      tables.Estimators[row][column] =
          EscapeEstimator{static_cast<uint16_t>(16 * k + 40), InitialMeanShift, InitialCountdown};
  }
  return tables;
}

constexpr InitialTables Initial = MakeInitialTables();

}  // namespace

const uint16_t (&InitialBinaryContextTable())[BinaryRows][BinaryColumns] { return Initial.Binary; }
const EscapeEstimator (&InitialEstimatorTable())[EstimatorRows][EstimatorColumns] { return Initial.Estimators; }

int ContextOrder(const Model& model, Ref context) {
  int order = 0;
  for (Ref suffix = model.Ctx(context)->SuffixContext; suffix != NullRef; suffix = model.Ctx(suffix)->SuffixContext)
    ++order;
  return order;
}

bool BeginModel(Model& model, int order, int method) {
  std::fill(std::begin(model.SymbolMask), std::end(model.SymbolMask), 0);
  model.MaskStamp = 1;
  model.ProgressCounter = 1;

  // A continuation needs the model an earlier stream built in this very
  // block; without one it would read whatever the block holds, so it
  // becomes a full start of the smallest order instead.
  if (order < model_file::MinOrder) {
    if (model.StartedBlock == model.Memory.BlockStart && model.StartedBlockBytes == model.Memory.BlockBytes &&
        model.TopContext != NullRef) {
      model.OrderGap = model.ModelOrder - ContextOrder(model, model.TopContext);
      return true;
    }
    order = model_file::MinOrder;
  }

  assert(method >= MethodRestart && method <= MethodFreeze);
  model.ModelOrder = order;
  model.OrderGap = order;
  model.RestorationMethod = method;
  model.Frozen = false;
  model.Memory.ResetAllocator();
  model.StartedBlock = model.Memory.BlockStart;
  model.StartedBlockBytes = model.Memory.BlockBytes;
  model.SuccessRunReset = model.SuccessRun = -std::min(order, 12) - 1;
  std::copy(&Initial.Binary[0][0], &Initial.Binary[0][0] + BinaryRows * BinaryColumns, &model.BinaryContextTable[0][0]);
  std::copy(&Initial.Estimators[0][0], &Initial.Estimators[0][0] + EstimatorRows * EstimatorColumns,
            &model.EstimatorTable[0][0]);

  Ref rootRef = model.Memory.TakeContext();
  Context* root = model.Ctx(rootRef);
  root->SuffixContext = NullRef;
  model.TopContext = rootRef;

  const PretrainedLoad load = LoadPretrainedModel(model, rootRef);
  if (load == PretrainedLoad::Loaded) return true;

  root->LastIndex = 255;
  root->Flags = 0;
  root->TotalFreq = 257;
  root->States = model.Memory.TakeUnits(IndexOfUnits[127]);
  model.PrevHit = 0;
  SymbolState* states = model.States(root);
  for (int i = 0; i < 256; ++i) {
    states[i].Symbol = static_cast<uint8_t>(i);
    states[i].Frequency = 1;
    states[i].SetSuccessor(NullRef);
  }
  return load == PretrainedLoad::NotUsed;
}

}  // namespace vorn
