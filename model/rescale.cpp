// Frequency rescaling: a multi-symbol context whose coded state passed the
// limit has every frequency halved, is re-sorted, loses the states that fell
// to zero and may drop to the one-symbol form.
#include <algorithm>

#include "model/model_internal.h"

namespace vorn {

namespace {

// A symbol left alone by a rescale starts its one-symbol count at most at
// 41, the last count of the middle row of the binary probabilities: it has
// outlived its rivals once, but has yet to show it can hold the context by
// itself, so it must earn the confident rows with hits of its own.
constexpr uint32_t MaxSurvivorFrequency = 41;
static_assert(CountBucket[MaxSurvivorFrequency - 1] == BinaryRows / 2 &&
              CountBucket[MaxSurvivorFrequency] == BinaryRows / 2 + 1);

}  // namespace

void RescaleFrequencies(Model& model, Context* context) {
  const int oldLastIndex = context->LastIndex;
  SymbolState* states = model.States(context);
  SymbolState* coded = model.State(model.CodedState);

  // The coded state goes to the front, the ones before it move back a place.
  SymbolState front = *coded;
  std::copy_backward(states, coded, coded + 1);
  states[0] = front;

  // The coded state gets a second hit's worth before the halving, so it
  // stays ahead of every other state.
  states[0].Frequency += HitIncrement;
  RaiseTotalFreq(model, context, HitIncrement);
  uint32_t escape = context->TotalFreq - states[0].Frequency;

  // At the model order halving rounds down, so symbols seen only once there
  // are forgotten; shorter contexts and the frozen model keep every symbol.
  const uint32_t round = (model.OrderGap != 0 || model.Frozen) ? 1 : 0;
  states[0].Frequency = static_cast<uint8_t>((states[0].Frequency + round) >> 1);
  context->TotalFreq = states[0].Frequency;
  for (int i = 1; i <= oldLastIndex; ++i) {
    escape -= states[i].Frequency;
    states[i].Frequency = static_cast<uint8_t>((states[i].Frequency + round) >> 1);
    context->TotalFreq = static_cast<uint16_t>(context->TotalFreq + states[i].Frequency);
    if (states[i].Frequency > states[i - 1].Frequency) {
      // Insertion behind the first state that is at least as frequent, so
      // equal frequencies keep their order; state 0 (64 or more) is never
      // passed by any other (62 or less).
      SymbolState moving = states[i];
      int j = i;
      do {
        states[j] = states[j - 1];
        --j;
      } while (j > 0 && states[j - 1].Frequency < moving.Frequency);
      states[j] = moving;
    }
  }

  if (states[oldLastIndex].Frequency == 0) {
    int zeros = 0;
    while (states[oldLastIndex - zeros].Frequency == 0) ++zeros;
    escape += zeros;
    context->LastIndex = static_cast<uint8_t>(oldLastIndex - zeros);
    if (context->LastIndex == 0) {
      // The one-symbol count is the state's odds against the escapes: twice
      // its frequency over the allowance, rounded up.
      SymbolState only = states[0];
      only.Frequency = static_cast<uint8_t>(
          std::min<uint32_t>(MaxSurvivorFrequency, (2 * only.Frequency + escape - 1) / escape));
      model.Memory.ReleaseUnits(context->States, (oldLastIndex + 2) / 2);
      context->OnlyState() = only;
      context->Flags = static_cast<uint8_t>((context->Flags & FlagHighPredecessor) |
                                            (only.Symbol >= FirstHighSymbol ? FlagHighSymbol : 0));
      model.CodedState = model.RefOf(&context->OnlyState());
      return;
    }
    context->States = model.Memory.ShrinkBlock(context->States, (oldLastIndex + 2) / 2, (context->LastIndex + 2) / 2);
    context->Flags = static_cast<uint8_t>((context->Flags & ~FlagHighSymbol) |
                                          HighSymbolFlag(model.States(context), context->LastIndex));
  }
  // The escape allowance is halved as well, rounded up so it never vanishes.
  context->TotalFreq = static_cast<uint16_t>(context->TotalFreq + escape - (escape >> 1));
  context->Flags |= FlagRescaled;
  model.CodedState = context->States;
}

}  // namespace vorn
