/*
 * Carries one heap-held model through block reservation, tree building, pruning to the budget and
 * serialising, in that order because each step works on the tree the previous one left.
 */
#include "trainer/sample_training.h"

#include <memory>

#include "trainer/model_file.h"
#include "trainer/model_fitting.h"
#include "trainer/trainer_model.h"

namespace vorn::trainer {

Status TrainFromSample(std::span<const uint8_t> sample, const SampleTrainingSettings& settings,
                       std::vector<uint8_t>& modelBytes, SampleTrainingReport* report,
                       const ProgressSink& progress) {
  // Emptied up front, so both early OutOfMemory returns leave no bytes from an earlier call.
  modelBytes.clear();
  // The block is tens of megabytes: it lives on the heap for the run alone.
  auto model = std::make_unique<TrainerModel>();
  if (!model->Memory.ReserveBlock(static_cast<uint32_t>(settings.MemoryMegabytes))) return Status::OutOfMemory;
  StartTrainerModel(*model, settings.Order);
  TrainingText text(sample);
  uint64_t passEnds[2] = {};
  int passesEnded = 0;
  auto sink = [&](const TrainingProgress& p) {
    if (p.EndOfPass && passesEnded < 2) passEnds[passesEnded++] = p.TextPosition;
    if (progress) progress(p);
  };
  if (BuildPass(*model, text, sink) != Status::Ok) return Status::OutOfMemory;
  uint32_t contexts = 0;
  FittingObserver observer;
  // Each attempt overwrites the count, so the one kept belongs to the last attempt, which met the
  // budget.
  observer.AttemptFinished = [&](uint32_t, uint32_t contextCount) { contexts = contextCount; };
  FitModelSize(*model, static_cast<uint32_t>(settings.BudgetKilobytes) * 1024, observer);
  modelBytes = WriteModelFile(*model, settings.Order);
  if (report != nullptr) {
    report->BuiltBytes = passEnds[0];
    // Ends of 600 and 1000 report 600 of 1000 bytes; with a single recorded end both fields get
    // it, so they match.
    report->TextBytes = passEnds[passesEnded == 2 ? 1 : 0];
    report->ContextCount = contexts;
  }
  return Status::Ok;
}

}  // namespace vorn::trainer
