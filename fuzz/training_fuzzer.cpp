// Trains Vornlearn's model on arbitrary text and hands the file it writes
// to Vorn's model. The first bytes choose the training order (2..8), the
// size budget (1..32 KB) and the order Vorn codes with (the training order
// or more); the rest is the text. Whatever the text, the file must be one
// that Vorn's loader accepts, no larger than the budget, and a stream coded
// from it must restore to the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/memory_coding.h"
#include "trainer/model_file.h"
#include "trainer/model_fitting.h"
#include "trainer/trainer_model.h"
#include "trainer/training_passes.h"

using namespace vorn;
using namespace vorn::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputCursor input({data, size});
  const int trainingOrder = input.TakeInRange(2, 8);
  const uint32_t budgetBytes = static_cast<uint32_t>(input.TakeInRange(1, 32)) * 1024;
  const int codingOrder = input.TakeInRange(trainingOrder, 16);
  // Long texts are slow under the sanitizers: one input in sixteen has them.
  const int copiesByte = input.TakeByte();
  const int copies = copiesByte >= 240 ? copiesByte - 240 : 0;
  const std::vector<uint8_t> expanded = ExpandText(input.Remainder(), copies);
  const std::span<const uint8_t> text(expanded);

  std::vector<uint8_t> modelBytes;
  {
    trainer::TrainerModel trainerModel;
    VORN_FUZZ_CHECK(trainerModel.Memory.ReserveBlock(1));
    trainer::StartTrainerModel(trainerModel, trainingOrder);
    trainer::TrainingText training(text);
    // Units running out is an answer the program reports, not a fault.
    if (trainer::BuildPass(trainerModel, training, {}) != Status::Ok) return 0;
    const uint32_t fitted = trainer::FitModelSize(trainerModel, budgetBytes, {});
    modelBytes = trainer::WriteModelFile(trainerModel, trainingOrder);
    VORN_FUZZ_CHECK(modelBytes.size() == fitted);
    VORN_FUZZ_CHECK(fitted <= std::max(budgetBytes, trainer::EmptyModelBytes));
  }

  Model model;
  VORN_FUZZ_CHECK(model.Memory.ReserveBlock(2));
  const std::optional<PretrainedModel> pretrained = PretrainedModel::FromBytes(modelBytes);
  VORN_FUZZ_CHECK(pretrained.has_value());

  // Built, a record takes at most about 5 bytes of block per file byte, so
  // a model of at most 32 KB always fits a 2 MB block.
  const std::span<const uint8_t> sample = text.first(std::min<size_t>(text.size(), 4096));
  std::vector<uint8_t> stream;
  VORN_FUZZ_CHECK(EncodeInMemory(model, sample, codingOrder, 0, stream, &*pretrained) == Status::Ok);
  const DecodedStream decoded = DecodeInMemory(model, stream, codingOrder, 0, &*pretrained);
  VORN_FUZZ_CHECK(decoded.Result == Status::Ok);
  VORN_FUZZ_CHECK(SameBytes(decoded.Bytes, sample));
  return 0;
}
