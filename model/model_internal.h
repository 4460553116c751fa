// The model's operations below the stream coders: symbol coding, update,
// rescaling, restoration and pretrained loading. Internal to model/, and
// reachable by the tests.
#pragma once

#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "model/context_model.h"
#include "model/wide_scan.h"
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

// ---- Groups of eight states -----------------------------------------------
//
// In binary data every context the coder and the update meet holds a
// hundred states and more, in no order that puts the byte near the front.
// Past the first few states the searches and sums there take eight states
// (48 bytes, three loads) at a time, as far as whole groups lie inside the
// array, and the rest one by one. SSE2 is part of every x86-64; elsewhere
// the loops go one state at a time throughout.
#ifdef __SSE2__
constexpr bool StateGroups = true;
#else
constexpr bool StateGroups = false;
#endif
constexpr int StateGroup = 8;

#ifdef __SSE2__
// Bit 6j is set when state j of the group holds `wanted` (in every byte).
VORN_FORCE_INLINE uint64_t GroupMatches(const SymbolState* group, __m128i wanted) {
  const __m128i* bytes = reinterpret_cast<const __m128i*>(group);
  constexpr uint64_t SymbolBytes = 0x041041041041;
  const uint64_t equal =
      static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(bytes), wanted))) |
      static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(bytes + 1), wanted))) << 16 |
      static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(bytes + 2), wanted))) << 32;
  return equal & SymbolBytes;
}
VORN_FORCE_INLINE int GroupIndex(uint64_t matches) { return __builtin_ctzll(matches) / 6; }

// The sum of the group's eight frequencies (bytes 1, 7, ..., 43).
VORN_FORCE_INLINE uint32_t GroupFrequencies(const SymbolState* group) {
  const __m128i* bytes = reinterpret_cast<const __m128i*>(group);
  const __m128i first = _mm_setr_epi8(0, -1, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, -1, 0, 0);
  const __m128i second = _mm_setr_epi8(0, 0, 0, -1, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, -1);
  const __m128i third = _mm_setr_epi8(0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0);
  const __m128i zero = _mm_setzero_si128();
  const __m128i sums =
      _mm_add_epi64(_mm_add_epi64(_mm_sad_epu8(_mm_and_si128(_mm_loadu_si128(bytes), first), zero),
                                  _mm_sad_epu8(_mm_and_si128(_mm_loadu_si128(bytes + 1), second), zero)),
                    _mm_sad_epu8(_mm_and_si128(_mm_loadu_si128(bytes + 2), third), zero));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
}
#endif

// The state of `symbol` in a multi-symbol context; the symbol must be there.
// Text finds most symbols among a context's first states, where the plain
// loop is quickest; only contexts of more than FindByGroupsAbove states
// are searched by groups.
constexpr int FindByGroupsAbove = 24;

inline SymbolState* FindState(const Model& model, Context* context, int symbol) {
  SymbolState* state = model.States(context);
#ifdef __SSE2__
  if (context->LastIndex >= FindByGroupsAbove && state->Symbol != symbol) {
    SymbolState* const end = state + context->LastIndex + 1;
    // Sixteen at a time where the processor can, and what that leaves
    // eight at a time. The symbol is there, so a search that stops short
    // of it stops inside the array.
    if (UseWideScan(context->LastIndex + 1)) {
      state += WideFindSymbol(state, context->LastIndex + 1, symbol);
      if (state->Symbol == symbol) return state;
    }
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(symbol));
    for (; end - state >= StateGroup; state += StateGroup) {
      if (const uint64_t matches = GroupMatches(state, wanted); matches != 0) return state + GroupIndex(matches);
    }
  }
#endif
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
