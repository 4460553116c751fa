// The two passes over the training text. The build pass grows the context
// tree the way the compressor's model update does, without estimating any
// probability; the counting pass then rereads the whole text on the frozen
// tree and counts, per context, how often each symbol was found there and how
// often the context was escaped from. Pruning and the model file use these
// counts.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/status.h"
#include "trainer/trainer_model.h"
#include "trainer/training_text.h"

namespace vorn::trainer {

// The build pass stops once the free text space is this small or smaller.
constexpr uint32_t BuildStopMargin = 2560;
constexpr uint64_t BuildProgressPeriod = 1 << 18;
constexpr uint64_t CountProgressPeriod = 1 << 19;

// What a progress line shows: the text's stream position and the memory in
// use. EndOfPass is set on the one report that closes each pass.
struct TrainingProgress {
  uint64_t TextPosition = 0;
  uint32_t UsedBytes = 0;
  bool EndOfPass = false;
};
using ProgressSink = std::function<void(const TrainingProgress&)>;

// Runs the build pass from the text's current position (its start), then the
// counting pass. A full text area only ends the build pass early; the counting
// pass still reads the whole text. Status::OutOfMemory when the units ran out
// during the build pass: the model is then unusable and the counting pass has
// not run. sink may be empty.
[[nodiscard]] Status BuildPass(TrainerModel& model, TrainingText& text, const ProgressSink& sink);

// Rewinds the text and counts on the frozen tree; leaves every successor null
// or a context exactly one order longer.
void CountPass(TrainerModel& model, TrainingText& text, const ProgressSink& sink);

// The clean-up walk from context at order depth. With reset it clears every
// count and removes text positions, keeping the same-order links at the model
// order for the counting pass; without it, it also removes those links.
void ClearLinksAndCounts(TrainerModel& model, Ref context, int depth, bool reset);

}  // namespace vorn::trainer
