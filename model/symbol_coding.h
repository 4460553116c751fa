// Coding one symbol in one context, with twin encoder and decoder
// procedures that make identical changes to the model: the binary decision
// of a one-symbol context, the first try in a multi-symbol context, and the
// masked try in a context reached by escape. The procedures that touch a
// multi-symbol context's total come in two forms: Frozen adds the frozen
// model's two rules on totals (the saturating raise and FitTotalToRange,
// both in model_internal.h), and the other form is the plain arithmetic.
#pragma once

#include <algorithm>

#include "coder/range_coder.h"
#include "model/model_internal.h"
#include "model/wide_scan.h"
#include "platform/compiler.h"

namespace vorn {

constexpr uint32_t BinaryTotal = 1u << BinaryScaleBits;

// ---- One-symbol contexts ---------------------------------------------------
//
// A cell holds the probability of the context's symbol, in 1/BinaryTotal,
// and moves 1/128 of the way towards each outcome: p - p/128 (rounded, the
// +32) after an escape, and BinaryTotal/128 more after a hit. It so stays
// within 95..16352, where a step rounds to nothing, and never reaches
// certainty either way.
constexpr int BinaryAdaptShift = 7;
constexpr uint32_t BinaryAdaptRounding = 32;
constexpr uint32_t BinaryHitStep = BinaryTotal >> BinaryAdaptShift;
static_assert(BinaryHitStep == 128);
// The escape hint is read by the probability's sixteenth.
static_assert(EscapeHintTable.size() == BinaryTotal >> EscapeHintShift);

VORN_FORCE_INLINE uint32_t LowerBinaryProbability(uint32_t p) {
  return p - ((p + BinaryAdaptRounding) >> BinaryAdaptShift);
}

// Rows by the context's own count (its confidence), columns by what goes
// with its reliability: whether the last symbol was a hit (PrevHit), how
// many symbols the suffix has seen, the kinds of byte (Flags), and whether
// the hits since the last symbol found after an escape are still fewer
// than about the model order (SuccessRun below 0: the upper half).
VORN_FORCE_INLINE uint16_t& BinaryCell(Model& model, Context* context) {
  const SymbolState& state = context->OnlyState();
  int row = CountBucket[state.Frequency - 1];
  int column = model.PrevHit + SuffixSizeOffset[model.Ctx(context->SuffixContext)->LastIndex] + context->Flags +
               (model.SuccessRun < 0 ? BinaryColumns / 2 : 0);
  return model.BinaryContextTable[row][column];
}

VORN_FORCE_INLINE void BinaryHit(Model& model, Context* context, uint16_t& cell, uint32_t p) {
  SymbolState& state = context->OnlyState();
  if (state.Frequency < MaxBinaryFrequency) ++state.Frequency;
  cell = static_cast<uint16_t>(LowerBinaryProbability(p) + BinaryHitStep);
  model.PrevHit = 1;
  ++model.SuccessRun;
  model.CodedState = model.RefOf(&state);
}

// The lowered probability also sets EscapeHint: the escape allowance that
// a one-symbol context gaining this symbol in the update starts with.
VORN_FORCE_INLINE void BinaryEscape(Model& model, Context* context, uint16_t& cell, uint32_t p) {
  uint32_t lowered = LowerBinaryProbability(p);
  cell = static_cast<uint16_t>(lowered);
  model.EscapeHint = EscapeHintTable[lowered >> EscapeHintShift];
  model.SymbolMask[context->OnlyState().Symbol] = model.MaskStamp;
  model.PrevHit = 0;
  model.EscapedLastIndex = 0;
  model.CodedState = NullRef;
}

VORN_FORCE_INLINE void EncodeInBinaryContext(Model& model, RangeEncoder& encoder, Context* context, int symbol) {
  uint16_t& cell = BinaryCell(model, context);
  uint32_t p = cell;
  if (context->OnlyState().Symbol == symbol) {
    encoder.EncodeShifted(0, p, BinaryScaleBits);
    BinaryHit(model, context, cell, p);
  } else {
    encoder.EncodeShifted(p, BinaryTotal, BinaryScaleBits);
    BinaryEscape(model, context, cell, p);
  }
}

VORN_FORCE_INLINE void DecodeInBinaryContext(Model& model, RangeDecoder& decoder, Context* context) {
  uint16_t& cell = BinaryCell(model, context);
  uint32_t p = cell;
  decoder.ShiftRange(BinaryScaleBits);
  if (decoder.CodeOffset() < p * decoder.Range) {
    decoder.RemoveInterval(0, p);
    BinaryHit(model, context, cell, p);
  } else {
    decoder.RemoveInterval(p, BinaryTotal);
    BinaryEscape(model, context, cell, p);
  }
}

// ---- Multi-symbol contexts, nothing masked --------------------------------

// A first state holding at least half the total was a confident prediction
// that came true, and counts as a hit for the binary cells that follow.
template <bool Frozen>
VORN_FORCE_INLINE void MultiFirstHit(Model& model, Context* context, SymbolState* first, uint32_t total) {
  model.PrevHit = 2 * first->Frequency >= total;
  model.SuccessRun += model.PrevHit;
  first->Frequency += HitIncrement;
  RaiseTotalFreq<Frozen>(model, context, HitIncrement);
  model.CodedState = model.RefOf(first);
  if (first->Frequency > MaxFrequency) RescaleFrequencies(model, context);
}

// A later state that overtakes its predecessor moves one place forward; only
// then can it have passed the limit, since the predecessor bounds it.
template <bool Frozen>
VORN_FORCE_INLINE void MultiLaterHit(Model& model, Context* context, SymbolState* state) {
  state->Frequency += HitIncrement;
  RaiseTotalFreq<Frozen>(model, context, HitIncrement);
  if (state->Frequency > state[-1].Frequency) {
    SymbolState overtaken = state[-1];
    state[-1] = state[0];
    state[0] = overtaken;
    model.CodedState = model.RefOf(state - 1);
    if (state[-1].Frequency > MaxFrequency) RescaleFrequencies(model, context);
  } else {
    model.CodedState = model.RefOf(state);
  }
}

// Every symbol of an escaped context is masked for the shorter ones.
// Unrolled, the loop's own count and test cost less than the marks: a
// context reached in binary data holds a hundred states and more.
VORN_FORCE_INLINE void MarkMasked(Model& model, const SymbolState* states, int count, uint8_t stamp) {
#pragma GCC unroll 4
  for (int i = 0; i < count; ++i) model.SymbolMask[states[i].Symbol] = stamp;
}

VORN_FORCE_INLINE void MultiEscape(Model& model, Context* context) {
  const SymbolState* states = model.States(context);
  // In a local, the stamp is not read again after every store into the
  // mask, which may alias it.
  const uint8_t stamp = model.MaskStamp;
  MarkMasked(model, states, context->LastIndex + 1, stamp);
  model.EscapedLastIndex = context->LastIndex;
  model.CodedState = NullRef;
}

// From this many later states on, the states after the first few (where
// a text's hits mostly fall) are tried in groups of eight.
constexpr size_t GroupedStates = 24;
constexpr size_t FirstLoneStates = 7;

template <bool Frozen>
VORN_FORCE_INLINE void EncodeLaterHit(Model& model, RangeEncoder& encoder, Context* context, SymbolState* state,
                                      size_t low, uint32_t total) {
  const uint32_t start = static_cast<uint32_t>(low);
  encoder.EncodeInterval(start, start + state->Frequency, total);
  MultiLaterHit<Frozen>(model, context, state);
}

// The later state holding `symbol`, with `low` the sum before it; null
// when none does, with `low` the sum of all.
VORN_FORCE_INLINE SymbolState* FindLaterByGroups(SymbolState* state, size_t lastIndex, int symbol, size_t& low) {
  size_t left = lastIndex - FirstLoneStates;
  for (size_t i = FirstLoneStates; i > 0; --i) {
    ++state;
    if (state->Symbol == symbol) return state;
    low += state->Frequency;
  }
#ifdef __SSE2__
  // The end of the input (-1) would match byte 255: it goes one by one.
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(symbol));
  for (; left >= StateGroup && symbol >= 0; left -= StateGroup) {
    const SymbolState* group = state + 1;
    if (const uint64_t matches = GroupMatches(group, wanted); matches != 0) {
      for (int j = GroupIndex(matches); j > 0; --j) low += (++state)->Frequency;
      return state + 1;
    }
    low += GroupFrequencies(group);
    state += StateGroup;
  }
#endif
  for (; left > 0; --left) {
    ++state;
    if (state->Symbol == symbol) return state;
    low += state->Frequency;
  }
  return nullptr;
}

template <bool Frozen>
VORN_FORCE_INLINE void EncodeInMultiContext(Model& model, RangeEncoder& encoder, Context* context, int symbol) {
  uint32_t total = context->TotalFreq;
  if constexpr (Frozen) {
    if (VORN_UNLIKELY(total > encoder.Range)) total = FitTotalToRange(model, context, encoder.Range);
  }
  SymbolState* state = model.States(context);
  if (state->Symbol == symbol) {
    encoder.EncodeInterval(0, state->Frequency, total);
    MultiFirstHit<Frozen>(model, context, state, total);
    return;
  }
  model.PrevHit = 0;
  // The running sum and the count in 64 bits, like the pointer: no
  // widening in the loop (1 to 2 % fewer instructions, as in the sums after
  // an escape below).
  size_t low = state->Frequency;
  if (StateGroups && context->LastIndex >= GroupedStates) {
    if (SymbolState* found = FindLaterByGroups(state, context->LastIndex, symbol, low))
      return EncodeLaterHit<Frozen>(model, encoder, context, found, low, total);
  } else {
    for (size_t i = context->LastIndex; i > 0; --i) {
      ++state;
      if (state->Symbol == symbol) return EncodeLaterHit<Frozen>(model, encoder, context, state, low, total);
      low += state->Frequency;
    }
  }
  encoder.EncodeInterval(static_cast<uint32_t>(low), total, total);
  MultiEscape(model, context);
}

template <bool Frozen>
VORN_FORCE_INLINE void DecodeLaterHit(Model& model, RangeDecoder& decoder, Context* context, SymbolState* state,
                                      size_t later) {
  const uint32_t end = static_cast<uint32_t>(later);
  decoder.RemoveInterval(end - state->Frequency, end);
  MultiLaterHit<Frozen>(model, context, state);
}

// The later state whose running sum, left in `later`, passes `count`;
// null when none does, with `later` the sum of all.
VORN_FORCE_INLINE SymbolState* FindLaterByCount(SymbolState* state, size_t lastIndex, size_t count, size_t& later) {
  size_t left = lastIndex - FirstLoneStates;
  for (size_t i = FirstLoneStates; i > 0; --i) {
    ++state;
    later += state->Frequency;
    if (later > count) return state;
  }
#ifdef __SSE2__
  // A group whose sum takes the running sum past the count holds the
  // symbol, and is then searched one state at a time.
  for (; left >= StateGroup; left -= StateGroup) {
    const size_t past = later + GroupFrequencies(state + 1);
    if (past > count) break;
    later = past;
    state += StateGroup;
  }
#endif
  for (; left > 0; --left) {
    ++state;
    later += state->Frequency;
    if (later > count) return state;
  }
  return nullptr;
}

template <bool Frozen>
VORN_FORCE_INLINE void DecodeInMultiContext(Model& model, RangeDecoder& decoder, Context* context) {
  // The decoder's range here is the encoder's: both last normalised after
  // the previous symbol.
  uint32_t total = context->TotalFreq;
  if constexpr (Frozen) {
    if (VORN_UNLIKELY(total > decoder.Range)) total = FitTotalToRange(model, context, decoder.Range);
  }
  SymbolState* state = model.States(context);
  decoder.DivideRange(total);
  // The code's count lies below a cumulative count c exactly when its
  // offset lies below c x Range. The first state, the likeliest, is tested
  // so, by a multiplication where the division that gives the count would
  // hold up the symbol; the division is made only when the search goes on.
  uint32_t high = state->Frequency;
  if (decoder.CodeOffset() < high * decoder.Range) {
    decoder.RemoveInterval(0, high);
    MultiFirstHit<Frozen>(model, context, state, total);
    return;
  }
  // In 64 bits, as in EncodeInMultiContext.
  const size_t count = decoder.CodeCount();
  model.PrevHit = 0;
  size_t later = high;
  if (StateGroups && context->LastIndex >= GroupedStates) {
    if (SymbolState* found = FindLaterByCount(state, context->LastIndex, count, later))
      return DecodeLaterHit<Frozen>(model, decoder, context, found, later);
  } else {
    for (size_t i = context->LastIndex; i > 0; --i) {
      ++state;
      later += state->Frequency;
      if (later > count) return DecodeLaterHit<Frozen>(model, decoder, context, state, later);
    }
  }
  decoder.RemoveInterval(static_cast<uint32_t>(later), total);
  MultiEscape(model, context);
}

// ---- Contexts reached by escape -------------------------------------------

// A context whose states average more than this count is well seen, and
// escapes from it are rarer.
constexpr int WellSeenMeanCount = 11;

// The escape estimate for a context reached after an escape: a cell chosen
// by the context's size (row), and (column) whether it is well seen, its
// flags (bits 2-4) and whether its suffix holds more symbols beyond it than
// it has symbols left unmasked (a sign that an escape is likelier); its
// mean is taken out of the running sum, which the outcome then feeds.
VORN_FORCE_INLINE EscapeEstimator* ChooseEstimator(Model& model, Context* context, uint32_t& escapeFrequency) {
  // With every byte value present, an escape can only be the end of input.
  if (context->LastIndex == 255) {
    escapeFrequency = 1;
    return &model.FullContextEstimator;
  }
  int row = CountBucket[context->LastIndex + 2] - FirstEstimatorBucket;
  int wellSeen = context->TotalFreq > WellSeenMeanCount * (context->LastIndex + 1);
  int suffixHasMore =
      2 * context->LastIndex < model.Ctx(context->SuffixContext)->LastIndex + model.EscapedLastIndex;
  EscapeEstimator* estimator = &model.EstimatorTable[row][wellSeen + context->Flags + 2 * suffixHasMore];
  uint32_t mean = estimator->ScaledSum >> estimator->MeanShift;
  estimator->ScaledSum = static_cast<uint16_t>(estimator->ScaledSum - mean);
  escapeFrequency = mean != 0 ? mean : 1;
  return estimator;
}

// An estimator averages over a span that grows as it is used: after 7 hits
// and then 24, 48, 96 and 192 more, MeanShift rises by one (to at most
// MaxMeanShift) and the sum doubles, so the mean stays where it was.
template <bool Frozen>
VORN_FORCE_INLINE void AfterEscapeHit(Model& model, Context* context, EscapeEstimator* estimator,
                                      SymbolState* state) {
  if (estimator->MeanShift < MaxMeanShift && --estimator->Countdown == 0) {
    estimator->ScaledSum = static_cast<uint16_t>(estimator->ScaledSum * 2);
    estimator->Countdown = static_cast<uint8_t>(3 << estimator->MeanShift);
    ++estimator->MeanShift;
  }
  state->Frequency += HitIncrement;
  RaiseTotalFreq<Frozen>(model, context, HitIncrement);
  model.CodedState = model.RefOf(state);
  if (state->Frequency > MaxFrequency) RescaleFrequencies(model, context);
  // A new stamp unmasks every symbol at once, for the next symbol.
  ++model.MaskStamp;
  model.SuccessRun = model.SuccessRunReset;
}

VORN_FORCE_INLINE void AfterEscapeEscape(Model& model, Context* context, EscapeEstimator* estimator,
                                         uint32_t total) {
  // The suffix is coded in next (the top context's was asked for earlier).
  VORN_PREFETCH(model.Ctx(context->SuffixContext));
  // Each use takes the mean out and an escape puts the whole total in, so
  // the mean follows the share of escapes times the total: the escape
  // frequency that would have been right here.
  estimator->ScaledSum = static_cast<uint16_t>(estimator->ScaledSum + total);
  model.EscapedLastIndex = context->LastIndex;
  model.CodedState = NullRef;
}

// Warms the cache lines of the array about to be scanned.
VORN_FORCE_INLINE void PrefetchStates(const SymbolState* states, int lastIndex) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(states);
  VORN_PREFETCH(bytes);
  VORN_PREFETCH(bytes + 2 * lastIndex);
  VORN_PREFETCH(bytes + 4 * lastIndex);
  VORN_PREFETCH(bytes + 6 * lastIndex);
}

// The unmasked frequencies are summed without a branch on the mask, which
// no predictor can follow. The states before the symbol are masked as they
// are passed; on an escape that is all of them. After a hit the stamp moves
// on, so the rest need no marks. The coded symbol itself is never masked,
// since no escaped context held it.
//
// The sums multiply each frequency by its 0 or 1 in 64 bits: one register
// width for the flag, the product and the pointers, which spares the
// compiler a second flag, a widening and a negation per state (callgrind,
// 1 MiB of manual pages at -o6: 3 % fewer instructions decoding, 1.6 %
// encoding). At most 256 x 255 is summed, so nothing is lost in 32 bits.
template <bool Frozen>
VORN_FORCE_INLINE void EncodeAfterEscape(Model& model, RangeEncoder& encoder, Context* context, int symbol) {
  SymbolState* state = model.States(context);
  PrefetchStates(state, context->LastIndex);
  uint32_t escapeFrequency;
  EscapeEstimator* estimator = ChooseEstimator(model, context, escapeFrequency);
  const uint8_t stamp = model.MaskStamp;
  if (UseWideScan(context->LastIndex + 1)) {
    const int count = context->LastIndex + 1;
    const EncoderScan scan = WideEncoderScan(state, count, symbol, model.SymbolMask, stamp);
    if (scan.Position == count) {
      encoder.EncodeInterval(scan.Total, scan.Total + escapeFrequency, scan.Total + escapeFrequency);
      MarkMasked(model, state, count, stamp);
      AfterEscapeEscape(model, context, estimator, scan.Total + escapeFrequency);
      return;
    }
    state += scan.Position;
    encoder.EncodeInterval(scan.Before, scan.Before + state->Frequency, scan.Total + escapeFrequency);
    AfterEscapeHit<Frozen>(model, context, estimator, state);
    return;
  }
  SymbolState* const last = state + context->LastIndex;
  size_t passedSum = 0;
  for (; state <= last && state->Symbol != symbol; ++state) {
    const size_t open = model.SymbolMask[state->Symbol] != stamp;
    model.SymbolMask[state->Symbol] = stamp;
    passedSum += state->Frequency * open;
  }
  const uint32_t low = static_cast<uint32_t>(passedSum);
  if (state > last) {
    encoder.EncodeInterval(low, low + escapeFrequency, low + escapeFrequency);
    AfterEscapeEscape(model, context, estimator, low + escapeFrequency);
    return;
  }
  size_t restSum = 0;
  for (const SymbolState* rest = state + 1; rest <= last; ++rest)
    restSum += rest->Frequency * static_cast<size_t>(model.SymbolMask[rest->Symbol] != stamp);
  const uint32_t sum = low + state->Frequency + static_cast<uint32_t>(restSum);
  encoder.EncodeInterval(low, low + state->Frequency, sum + escapeFrequency);
  AfterEscapeHit<Frozen>(model, context, estimator, state);
}

template <bool Frozen>
VORN_FORCE_INLINE void DecodeAfterEscape(Model& model, RangeDecoder& decoder, Context* context) {
  SymbolState* const states = model.States(context);
  PrefetchStates(states, context->LastIndex);
  uint32_t escapeFrequency;
  EscapeEstimator* estimator = ChooseEstimator(model, context, escapeFrequency);
  const uint8_t stamp = model.MaskStamp;
  const int lastIndex = context->LastIndex;
  // The sum alone, with no array of the unmasked states to fill, and
  // unrolled fourfold: of the ways tried, the fewest instructions (callgrind,
  // 1 MiB of manual pages: 3.8 fewer per byte at -o2 and 1.5 at -o6 than a
  // gather of the unmasked states into an array and a search of that).
  const bool wide = UseWideScan(lastIndex + 1);
  uint8_t open[256];
  size_t unmaskedSum = 0;
  if (wide) {
    unmaskedSum = WideUnmaskedSum(states, lastIndex + 1, model.SymbolMask, stamp, open);
  } else {
#pragma GCC unroll 4
    for (int i = 0; i <= lastIndex; ++i)
      unmaskedSum += states[i].Frequency * static_cast<size_t>(model.SymbolMask[states[i].Symbol] != stamp);
  }
  const uint32_t sum = static_cast<uint32_t>(unmaskedSum);
  const uint32_t total = sum + escapeFrequency;
  decoder.DivideRange(total);
  // An escape is told from a symbol by a multiplication, as the first state
  // is in DecodeInMultiContext, and only a symbol needs the count. The
  // search then sums again, as the encoder does, and stops at the first
  // state whose running sum passes the count: a masked one adds nothing,
  // so that state is never masked.
  if (decoder.CodeOffset() < sum * decoder.Range) {
    const size_t target = decoder.CodeCount();
    size_t high = 0;
    SymbolState* state = states;
    if (wide) {
      state += WideFindByCount(open, lastIndex + 1, target, high);
    } else {
      for (;; ++state) {
        high += state->Frequency * static_cast<size_t>(model.SymbolMask[state->Symbol] != stamp);
        if (high > target) break;
      }
    }
    const uint32_t end = static_cast<uint32_t>(high);
    decoder.RemoveInterval(end - state->Frequency, end);
    AfterEscapeHit<Frozen>(model, context, estimator, state);
    return;
  }
  decoder.RemoveInterval(sum, total);
  MarkMasked(model, states, lastIndex + 1, stamp);
  AfterEscapeEscape(model, context, estimator, total);
}

}  // namespace vorn
