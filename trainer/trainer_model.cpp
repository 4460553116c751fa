// Model start of the trainer: the allocator's layout and the root context.
#include "trainer/trainer_model.h"

namespace vorn::trainer {

void StartTrainerModel(TrainerModel& model, int order) {
  assert(order >= model_file::MinOrder && order <= model_file::MaxTrainedOrder);
  model.ModelOrder = order;
  model.OrderGap = order;
  model.Memory.ResetAllocator();

  // A fresh block of 1 MB or more always has the gap for these two requests.
  Ref root = model.Memory.TakeContext();
  assert(root == model.Memory.BlockBytes - UnitBytes);
  std::memset(model.Memory.At(root), 0, UnitBytes);
  model.SetLastIndex(root, 255);
  Ref states = model.Memory.TakeUnits(IndexOfUnits[127]);
  assert(states != NullRef);
  model.SetStates(root, states);
  for (int k = 0; k < 256; ++k) {
    model.WriteState(states + StateBytes * k, {static_cast<uint8_t>(k), 0, 0, NullRef});
  }
  model.Root = model.TopContext = model.CodingContext = root;
  model.CodedState = states;
  model.EscapedLastIndex = 0;
}

}  // namespace vorn::trainer
