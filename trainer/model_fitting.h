// Model size fitting: prunes the counted tree until its model file fits a
// size budget. Each symbol and context is judged by an estimate, in bits, of
// how much longer the counted text would code without it; everything below
// a threshold goes, and the threshold rises by a secant search on the file
// size. Costs are double precision, built without contraction or fast-math so
// that a model does not depend on the machine it was trained on.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "trainer/trainer_model.h"

namespace vorn::trainer {

// A stored record is its LastIndex byte and two bytes (EntryInfo, symbol)
// per symbol.
constexpr uint32_t RecordBytes(int lastIndex) { return 1 + 2 * (static_cast<uint32_t>(lastIndex) + 1); }

// The file holds one depth byte and the root's record of all 256 symbols at
// least.
constexpr uint32_t EmptyModelBytes = 1 + RecordBytes(255);
static_assert(EmptyModelBytes == 514);

// The inputs of one removal cost: the symbol's count f and the context's
// escape count e; the suffix context's count g of the symbol, its total T
// (counts plus escapes) and its escape mass E as seen from the context.
struct RemovalInputs {
  double Count = 0;        // f
  double Escapes = 0;      // e
  double SuffixCount = 0;  // g
  double SuffixTotal = 0;  // T
  double EscapeMass = 0;   // E
};

// The information lost by removing the symbol, in nats, without the
// correction terms.
double RemovalNats(const RemovalInputs& in);

struct FittingState {
  double PruneThreshold = 1.0;
  uint32_t ModelSize = EmptyModelBytes;
  uint32_t ContextCount = 1;
  std::array<uint8_t, 256> SymbolMarks{};
};

// Decides every context of order level below context (of order depth) with
// threshold state.PruneThreshold; returns context, or null when it is removed
// (the caller replaces the successor it followed).
Ref PruneLevel(TrainerModel& model, FittingState& state, Ref context, int depth, int level);

// The threshold search: the secant through the last two (threshold, size)
// points, kept between half and double the threshold, halved near the
// budget, and always rising by at least 0.01.
struct ThresholdSearch {
  double Threshold = 1.0;
  uint32_t PreviousSize = 0;
  double PreviousThreshold = 0;
  int Attempt = 0;
};
// Moves search to the next attempt after one that left modelSize bytes.
void NextThreshold(ThresholdSearch& search, uint32_t modelSize, uint32_t budgetBytes);

// Reports of one pruning attempt: its threshold before, the resulting file
// size and context count after.
struct FittingObserver {
  std::function<void(double threshold)> AttemptStarted;
  std::function<void(uint32_t modelSize, uint32_t contextCount)> AttemptFinished;
};

// Prunes the counted, cleaned tree from model.Root, attempt after attempt,
// until the file size is at most budgetBytes (the first attempt always runs).
// Returns the final file size.
uint32_t FitModelSize(TrainerModel& model, uint32_t budgetBytes, const FittingObserver& observer);

}  // namespace vorn::trainer
