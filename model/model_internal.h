// The model's operations below the stream coders: symbol coding, update,
// rescaling, restoration and pretrained loading. Internal to model/, and
// reachable by the tests.
#pragma once

#include <cstdint>
#include <cstring>

#include "model/context_model.h"
#include "platform/compiler.h"

namespace vorn {

const uint16_t (&InitialBinaryContextTable())[BinaryRows][BinaryColumns];
const EscapeEstimator (&InitialEstimatorTable())[EstimatorRows][EstimatorColumns];

// Number of suffix links from `context` to the root.
int ContextOrder(const Model& model, Ref context);

// ---- Totals of multi-symbol contexts in the frozen model ------------------
//
// Every raise of a multi-symbol context's TotalFreq goes through these two.
// Its 16 bits wrap as they always have, except in the frozen model: there a
// short context that keeps gaining a symbol in the update and losing it to
// the next shortage keeps the new symbol's count in its escape allowance
// each time, and nothing brings that total down again, so it stops at 65535
// instead of wrapping below the sum of its frequencies (at most 256 x 124,
// so the allowance stays positive). The per-symbol paths know whether the
// model is frozen and leave out the test (Checked false) when it is not.

VORN_NOINLINE inline void SaturateTotalFreq(Model& model, Context* context) {
  if (!model.Frozen) return;
  context->TotalFreq = 0xFFFF;
  ++model.FrozenTotals.Saturations;
}

// TotalFreq += amount (1..8).
template <bool Checked = true>
VORN_FORCE_INLINE void RaiseTotalFreq(Model& model, Context* context, uint16_t amount) {
  context->TotalFreq = static_cast<uint16_t>(context->TotalFreq + amount);
  if constexpr (Checked) {
    if (VORN_UNLIKELY(context->TotalFreq < amount)) SaturateTotalFreq(model, context);
  }
}

template <bool Checked = true>
VORN_FORCE_INLINE void SetTotalFreq(Model& model, Context* context, uint32_t total) {
  context->TotalFreq = static_cast<uint16_t>(total);
  if constexpr (Checked) {
    if (VORN_UNLIKELY(total > 0xFFFF)) SaturateTotalFreq(model, context);
  }
}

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
    if (states[i].Symbol >= FirstHighSymbol) return FlagHighSymbol;
  return 0;
}

// Halves the frequencies of a multi-symbol context whose coded state has
// just passed the frequency limit, sorts and trims its states; CodedState
// then names the coded symbol's state at its new place.
void RescaleFrequencies(Model& model, Context* context);

// Teaches the model the symbol just coded in `coding` (CodedState), moving
// TopContext on; hands over to HandleMemoryInsufficiency when memory or the
// text area runs out. Frozen: the model is frozen (see RaiseTotalFreq).
template <bool Frozen>
void UpdateModel(Model& model, Context* coding);
Ref MakeSuccessorChain(Model& model, bool skipCoded, SymbolState* suffixState, Context* coding);
Ref DescendForSuccessor(Model& model, SymbolState* suffixState, Context* coding);

void HandleMemoryInsufficiency(Model& model, Context* stop, Context* coding, Ref successor);
void CompactContext(Model& model, Context* context, int oldUnits, int halve);
// Halves a frozen model's multi-symbol context until its TotalFreq is no
// larger than `range`, the coder's range before the context is coded in;
// returns the new TotalFreq.
uint32_t FitTotalToRange(Model& model, Context* context, uint32_t range);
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
