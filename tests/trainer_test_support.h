// Pieces the trainer's unit tests share: a model built from a text, and a
// context made by hand.
#pragma once

#include <cstring>
#include <span>
#include <vector>

#include "trainer/trainer_model.h"
#include "trainer/training_passes.h"

namespace vorn::trainer {

// Starts a model of `order` in a block of `megabytes` and runs the build
// pass over `text`; what the pass returned, or OutOfMemory when the block
// could not be had.
inline Status BuildOn(TrainerModel& m, std::span<const uint8_t> text, int order, uint32_t megabytes = 1) {
  if (!m.Memory.ReserveBlock(megabytes)) return Status::OutOfMemory;
  StartTrainerModel(m, order);
  TrainingText reader(text);
  return BuildPass(m, reader, nullptr);
}

// A context made by hand below `suffix`: the states in the given order,
// TotalCount their sum.
inline Ref MakeContext(TrainerModel& m, Ref suffix, const std::vector<StateCopy>& states, uint32_t escapes = 0) {
  Ref c = m.Memory.TakeContext();
  std::memset(m.Memory.At(c), 0, UnitBytes);
  m.SetSuffix(c, suffix);
  m.SetEscapeCount(c, escapes);
  if (states.size() == 1) {
    m.WriteState(TrainerModel::OnlyState(c), states[0]);
    return c;
  }
  Ref array = m.Memory.TakeUnits(IndexOfUnits[(states.size() + 1) / 2 - 1]);
  uint32_t total = 0;
  for (size_t k = 0; k < states.size(); ++k) {
    m.WriteState(array + StateBytes * static_cast<uint32_t>(k), states[k]);
    total += states[k].Count;
  }
  m.SetStates(c, array);
  m.SetLastIndex(c, static_cast<int>(states.size()) - 1);
  m.SetTotalCount(c, total);
  return c;
}

}  // namespace vorn::trainer
