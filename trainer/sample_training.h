// Training a model from a sample held in memory, start to finish, into the
// model file's bytes: what libvorn's vorn_train runs. It makes the same
// decisions as Vornlearn's run (the same passes, fitting and writer on the
// same settings), so both give the same bytes; it only prints nothing and
// touches no file.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/status.h"
#include "trainer/training_passes.h"

namespace vorn::trainer {

// The settings of one run, each within Vornlearn's limits: order 2..8,
// memory 1..256 MB, size 4..4096 KB.
struct SampleTrainingSettings {
  int Order = 5;
  int MemoryMegabytes = 48;
  int BudgetKilobytes = 768;
};

// What the run found besides the bytes: the build pass stops once the text
// area of the memory fills, so the model covers only BuiltBytes of the
// sample's TextBytes when they differ.
struct SampleTrainingReport {
  uint64_t BuiltBytes = 0;
  uint64_t TextBytes = 0;
  uint32_t ContextCount = 0;
};

// Trains on `sample` and stores the model file's bytes in *modelBytes.
// Status::OutOfMemory when the block cannot be had or the build pass ran out
// of units (as Vornlearn's "Out of memory!"); modelBytes is then left empty.
// Settings must be within their limits. `progress` may be empty.
[[nodiscard]] Status TrainFromSample(std::span<const uint8_t> sample, const SampleTrainingSettings& settings,
                                     std::vector<uint8_t>& modelBytes, SampleTrainingReport* report = nullptr,
                                     const ProgressSink& progress = {});

}  // namespace vorn::trainer
