// The context model's records, global coding state and constant tables.
// Records live in the allocator's block and are addressed by 32-bit
// references; their byte layouts are part of the compressed format, since a
// one-symbol context keeps its state inline where a larger one keeps its
// total and array, and the update reads those two bytes in both meanings.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "alloc/unit_allocator.h"
#include "format/model_file_format.h"
#include "model/look_ahead.h"
#include "model/pretrained_model.h"
#include "platform/compiler.h"

namespace vorn {

constexpr int MaxFrequency = 124;      // a multi-symbol state above it is rescaled
constexpr int MaxBinaryFrequency = 196;  // cap of a one-symbol state's count
// What a hit adds to a multi-symbol state's count and to its context's
// total (a one-symbol hit adds 1); the update's limits are set against it.
constexpr int HitIncrement = 4;

// Bytes from 64 up are the letters (with @[\]^_`{|}~ and all of 128..255),
// those below digits, space, punctuation and control bytes; the two High
// flags split the probability cells by which kind a context follows and
// predicts.
constexpr int FirstHighSymbol = 64;

// Context flag bits (Context::Flags); no other bit is ever set.
constexpr uint8_t FlagRescaled = 0x04;         // frequencies have been halved
constexpr uint8_t FlagHighSymbol = 0x08;       // some symbol is 64 or more
constexpr uint8_t FlagHighPredecessor = 0x10;  // the byte leading here is 64 or more

// Restoration methods when memory runs out, as the user chooses them.
constexpr int MethodRestart = 0;
constexpr int MethodCutOff = 1;
constexpr int MethodFreeze = 2;

// One symbol of a context, 6 bytes packed, two to a unit:
//   byte 0    Symbol
//   byte 1    Frequency
//   bytes 2-5 Successor (unaligned): null, a text position below
//             UnitAreaStart, or the context one order longer
struct SymbolState {
  uint8_t Symbol;
  uint8_t Frequency;
  uint8_t SuccessorBytes[4];

  Ref Successor() const {
    Ref ref;
    std::memcpy(&ref, SuccessorBytes, 4);
    return ref;
  }
  void SetSuccessor(Ref ref) { std::memcpy(SuccessorBytes, &ref, 4); }
};
static_assert(sizeof(SymbolState) == 6 && alignof(SymbolState) == 1);

// A context, exactly one unit:
//   byte 0     LastIndex      symbols - 1; 0 is the one-symbol form
//   byte 1     Flags
//   bytes 2-3  TotalFreq      multi-symbol: frequencies + escape allowance
//   bytes 4-7  States         multi-symbol: the state array
//   bytes 2-7  OnlyState      one-symbol: the state, inline
//   bytes 8-11 SuffixContext  the context one byte shorter; null at the root
struct Context {
  uint8_t LastIndex;
  uint8_t Flags;
  uint16_t TotalFreq;
  Ref States;
  Ref SuffixContext;

  SymbolState& OnlyState() { return *reinterpret_cast<SymbolState*>(reinterpret_cast<uint8_t*>(this) + 2); }
};
static_assert(sizeof(Context) == UnitBytes);

// Adaptive escape estimate of one class of contexts after an escape.
struct EscapeEstimator {
  uint16_t ScaledSum;  // escape frequencies x 2^MeanShift; wraps at 16 bits
  uint8_t MeanShift;   // InitialMeanShift..MaxMeanShift
  uint8_t Countdown;   // hits left before MeanShift grows
};
static_assert(sizeof(EscapeEstimator) == 4);
constexpr uint8_t InitialMeanShift = 3;
constexpr uint8_t InitialCountdown = 7;
constexpr uint8_t MaxMeanShift = 7;  // an estimator at it no longer adapts its span

constexpr int BinaryRows = 25;
constexpr int BinaryColumns = 64;
constexpr int EstimatorRows = 24;
constexpr int EstimatorColumns = 32;

// CountBucket: 0..4 map to themselves; from 5 on, value v fills v - 4
// entries (5 once, 6 twice, 7 three times, ...), up to 27 at 258..259.
constexpr std::array<uint8_t, 260> MakeCountBucket() {
  std::array<uint8_t, 260> bucket{};
  for (int i = 0; i < 5; ++i) bucket[i] = static_cast<uint8_t>(i);
  int value = 5, run = 1, left = 1;
  for (int i = 5; i < 260; ++i) {
    bucket[i] = static_cast<uint8_t>(value);
    if (--left == 0) left = ++run, ++value;
  }
  return bucket;
}
inline constexpr std::array<uint8_t, 260> CountBucket = MakeCountBucket();

// Estimator rows are CountBucket[LastIndex + 2] - FirstEstimatorBucket: the
// smallest multi-symbol context (LastIndex 1) takes row 0, and LastIndex
// 254, the largest that uses the table, the last.
constexpr int FirstEstimatorBucket = 3;
static_assert(CountBucket[1 + 2] == FirstEstimatorBucket &&
              CountBucket[254 + 2] - FirstEstimatorBucket == EstimatorRows - 1);

// SuffixSizeOffset[LastIndex of the suffix]: 0 for one symbol, 2 for two,
// 4 for 3..11 symbols, 6 above.
constexpr std::array<uint8_t, 256> MakeSuffixSizeOffset() {
  std::array<uint8_t, 256> offset{};
  for (int i = 0; i < 256; ++i) offset[i] = static_cast<uint8_t>(i == 0 ? 0 : i == 1 ? 2 : i <= 10 ? 4 : 6);
  return offset;
}
inline constexpr std::array<uint8_t, 256> SuffixSizeOffset = MakeSuffixSizeOffset();

// EscapeHintTable[p >> EscapeHintShift], p a BinaryContextTable entry just
// lowered by an escape: the escape allowance a one-symbol context starts
// with when it gains its second symbol, by the sixteenth its only symbol's
// probability was in. The lower that probability, the larger the
// allowance, roughly as its inverse. The sixteen values are the format's
// own, not a formula's: none of the simple ones reproduces them.
constexpr int EscapeHintShift = 10;
inline constexpr std::array<uint8_t, 16> EscapeHintTable = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// The whole model of one stream coder: its block, its coding state and its
// adaptive tables. One instance per coder; tests build fresh ones.
struct Model {
  UnitAllocator Memory;

  Ref TopContext = NullRef;      // longest existing context of the position
  Ref CodedState = NullRef;      // state of the symbol just coded; null after an escape
  int32_t OrderGap = 0;          // orders between TopContext and ModelOrder
  int32_t ModelOrder = 0;
  int32_t RestorationMethod = 0;  // the stream's method, as chosen; see Frozen
  int32_t SuccessRun = 0;        // negative: the upper half of the binary columns
  int32_t SuccessRunReset = 0;
  uint8_t PrevHit = 0;
  // MethodFreeze after its first shortage: the tree has been stripped and
  // gains no more contexts. Set there, cleared by every full start. (It
  // sits in the padding after PrevHit, so no hot field moves.)
  bool Frozen = false;
  int32_t EscapeHint = 0;
  uint8_t EscapedLastIndex = 0;  // masked symbols - 1
  uint8_t MaskStamp = 0;
  uint8_t ProgressCounter = 0;
  uint8_t SymbolMask[256] = {};
  uint16_t BinaryContextTable[BinaryRows][BinaryColumns] = {};
  EscapeEstimator EstimatorTable[EstimatorRows][EstimatorColumns] = {};
  EscapeEstimator FullContextEstimator = {0, MaxMeanShift, 0};  // never adapts: its shift is the largest

  // The block the current model was started in, so that a continuation
  // never reads a model that is not there.
  const uint8_t* StartedBlock = nullptr;
  uint32_t StartedBlockBytes = 0;

  // How often memory ran out and what was done about it, for tests and
  // benchmarks; nothing reads these while coding.
  struct RestorationCounts {
    uint32_t Restarts = 0;         // full restarts, method 0
    uint32_t CutOffs = 0;          // cut-offs run, method 1
    uint32_t CutOffPasses = 0;     // pruning passes over all cut-offs
    uint32_t CutOffRestarts = 0;   // cut-offs that fell back to a restart
    uint32_t Freezes = 0;          // method 2 freezing the tree
    uint32_t FrozenShortages = 0;  // shortages met by the frozen model
  } Restorations;
  // Called after every restoration, for checks of the tree in tests.
  void (*AfterRestoration)(const Model&) = nullptr;
  // How often the frozen model had to hold a total in bounds, for tests.
  struct FrozenTotalCounts {
    uint32_t Saturations = 0;  // a raise stopped at 65535 instead of wrapping
    uint32_t Halvings = 0;     // a total above the coder's range halved
  } FrozenTotals;

  // The pretrained model the stream starts from, null for none. The stream
  // coders set it for the length of a stream; every full start builds from
  // it. A restart that could not build it sets StartRefused, and the stream
  // ends there.
  const PretrainedModel* Pretrained = nullptr;
  bool StartRefused = false;

  // The tree a pretrained model last built in this block, for the next
  // full start from the same bytes to copy rather than build again: a
  // vornz run over small files starts a model for every file. Empty when
  // the last build was not one the copy can stand for (see
  // LoadPretrainedModel).
  struct BuiltTree {
    std::vector<uint8_t> ModelBytes;  // the model file the tree was built from
    uint32_t BlockBytes = 0;
    // The block from UnitAreaStart up to the gap, and from the gap to the
    // end: their sizes give the gap's two ends.
    std::vector<uint8_t> Arrays, Contexts;
  } Built;

  // The encoder's hints, kept for the coder's later streams; never read
  // by the coding itself.
  LookAheadTable LookAhead;

  Context* Ctx(Ref ref) const { return reinterpret_cast<Context*>(Memory.At(ref)); }
  SymbolState* State(Ref ref) const { return reinterpret_cast<SymbolState*>(Memory.At(ref)); }
  SymbolState* States(const Context* context) const { return State(context->States); }
  Ref RefOf(const void* record) const {
    return static_cast<Ref>(static_cast<const uint8_t*>(record) - Memory.BlockStart);
  }
  bool IsContext(Ref successor) const { return successor >= Memory.UnitAreaStart; }
};

// Puts the model into its starting state for a stream or a restart (order
// 2..16), or, for an order below 2, continues the model the previous stream
// left. A full start builds from `Pretrained` when it is set and not
// deeper than the order, and from the default root otherwise. Returns
// false only when the pretrained model does not fit this block; the model
// is then the default one, so that nothing meets a half-built tree, but
// the stream must not go on with it.
[[nodiscard]] bool BeginModel(Model& model, int order, int method);

}  // namespace vorn
