// The model's operations below the stream coders: symbol coding, update,
// rescaling, restoration and pretrained loading. Internal to model/, and
// reachable by the tests.
#pragma once

#include <cstdint>
#include <cstring>

#include "model/context_model.h"

namespace vorn {

const uint16_t (&InitialBinaryContextTable())[BinaryRows][BinaryColumns];
const EscapeEstimator (&InitialEstimatorTable())[EstimatorRows][EstimatorColumns];

// Number of suffix links from `context` to the root.
int ContextOrder(const Model& model, Ref context);

// The state of `symbol` in a multi-symbol context; the symbol must be there.
inline SymbolState* FindState(const Model& model, Context* context, int symbol) {
  SymbolState* state = model.States(context);
  while (state->Symbol != symbol) ++state;
  return state;
}

// The state of `symbol` in any context: the array entry or the inline one.
inline SymbolState* FindAnyState(const Model& model, Context* context, int symbol) {
  return context->LastIndex != 0 ? FindState(model, context, symbol) : &context->OnlyState();
}

// FlagHighSymbol when any of the states holds a symbol of 64 or more.
inline uint8_t HighSymbolFlag(const SymbolState* states, int lastIndex) {
  for (int i = 0; i <= lastIndex; ++i)
    if (states[i].Symbol >= 64) return FlagHighSymbol;
  return 0;
}

// Halves the frequencies of a multi-symbol context whose coded state has
// just passed the frequency limit, sorts and trims its states; CodedState
// then names the coded symbol's state at its new place.
void RescaleFrequencies(Model& model, Context* context);

// Teaches the model the symbol just coded in `coding` (CodedState), moving
// TopContext on; hands over to HandleMemoryInsufficiency when memory or the
// text area runs out.
void UpdateModel(Model& model, Context* coding);
Ref MakeSuccessorChain(Model& model, bool skipCoded, SymbolState* suffixState, Context* coding);
Ref DescendForSuccessor(Model& model, SymbolState* suffixState, Context* coding);

void HandleMemoryInsufficiency(Model& model, Context* stop, Context* coding, Ref successor);
void CompactContext(Model& model, Context* context, int oldUnits, int halve);
Ref PruneContextTree(Model& model, Ref context, int depth);
Ref FreezeContextTree(Model& model, Ref context, int depth);

// The mask check after a full update: when MaskStamp has wrapped to 0 the
// mask array is cleared and the stamp starts again at 1; every 256th
// clearing (the first after 255, from a model start) makes a progress
// report due, which the return value tells.
inline bool ClearMasksWhenDue(Model& model) {
  if (model.MaskStamp != 0) return false;
  model.MaskStamp = 1;
  std::memset(model.SymbolMask, 0, sizeof model.SymbolMask);
  return ++model.ProgressCounter == 0;
}

enum class PretrainedLoad { NotUsed, Loaded, DoesNotFit };
// Builds model.Pretrained into `root`, just taken from the freshly reset
// block, when it is set and not deeper than the model order. NotUsed and
// DoesNotFit leave the allocator, the tables and the root as they were.
PretrainedLoad LoadPretrainedModel(Model& model, Ref root);

}  // namespace vorn
