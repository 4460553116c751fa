// The trainer's model: its two records laid out in the allocator's block, the
// model state shared by the training passes, pruning and the model writer,
// and the model start. The model counts rather than codes: counts are full
// 32-bit numbers, contexts count their escapes and states carry a mark for
// pruning, which is why a unit is 20 bytes here.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>

#include "format/model_file_format.h"
#include "trainer/trainer_allocator.h"

namespace vorn::trainer {

// TrainerContext, exactly one unit, in two forms told apart by LastIndex:
//   bytes  multi-symbol (LastIndex >= 1)  one-symbol (LastIndex 0)
//   0-3    EscapeCount                    EscapeCount
//   4-5    LastIndex (u16)                LastIndex = 0
//   6-7    0                              OnlyState: Symbol, Needed
//   8-11   TotalCount                     OnlyState: Count
//   12-15  States (array reference)       OnlyState: Successor
//   16-19  SuffixContext                  SuffixContext
// Bytes 8-11 are TotalCount in one form and the only state's Count in the
// other; the clean-up walk clears them as one field.
constexpr uint32_t ContextEscapeCountAt = 0;
constexpr uint32_t ContextLastIndexAt = 4;
constexpr uint32_t ContextOnlyStateAt = 6;
constexpr uint32_t ContextTotalCountAt = 8;
constexpr uint32_t ContextStatesAt = 12;
constexpr uint32_t ContextSuffixAt = 16;

// TrainerState, 10 bytes without gaps, two to a unit:
//   byte 0     Symbol
//   byte 1     Needed     1 while a kept longer context holds this symbol
//   bytes 2-5  Count      occurrences, never scaled
//   bytes 6-9  Successor  null, a text position, or a context
constexpr uint32_t StateBytes = 10;
constexpr uint32_t StateSymbolAt = 0;
constexpr uint32_t StateNeededAt = 1;
constexpr uint32_t StateCountAt = 2;
constexpr uint32_t StateSuccessorAt = 6;
static_assert(2 * StateBytes == UnitBytes);
static_assert(ContextOnlyStateAt + StateCountAt == ContextTotalCountAt);
static_assert(ContextOnlyStateAt + StateSuccessorAt == ContextStatesAt);

// A copy of a state's fields outside the block.
struct StateCopy {
  uint8_t Symbol = 0;
  uint8_t Needed = 0;
  uint32_t Count = 0;
  Ref Successor = NullRef;
};

// The model: the allocator that holds it and the state of the current pass.
// Records are addressed by references into the allocator's block; a state is
// addressed by the reference of its first byte, inside an array or inside
// its context (OnlyState).
struct TrainerModel {
  TrainerAllocator Memory;
  int ModelOrder = 0;
  int OrderGap = 0;
  Ref Root = NullRef;
  Ref TopContext = NullRef;
  Ref CodingContext = NullRef;
  Ref CodedState = NullRef;
  int EscapedLastIndex = 0;
  StateCopy CodedCopy;
  StateCopy ChainTemplate;

  // Context fields.
  uint32_t EscapeCount(Ref c) const { return Memory.Load32(c + ContextEscapeCountAt); }
  void SetEscapeCount(Ref c, uint32_t v) { Memory.Store32(c + ContextEscapeCountAt, v); }
  int LastIndex(Ref c) const { return Memory.Load16(c + ContextLastIndexAt); }
  void SetLastIndex(Ref c, int v) { Memory.Store16(c + ContextLastIndexAt, static_cast<uint16_t>(v)); }
  uint32_t TotalCount(Ref c) const { return Memory.Load32(c + ContextTotalCountAt); }
  void SetTotalCount(Ref c, uint32_t v) { Memory.Store32(c + ContextTotalCountAt, v); }
  Ref States(Ref c) const { return Memory.Load32(c + ContextStatesAt); }
  void SetStates(Ref c, Ref v) { Memory.Store32(c + ContextStatesAt, v); }
  Ref Suffix(Ref c) const { return Memory.Load32(c + ContextSuffixAt); }
  void SetSuffix(Ref c, Ref v) { Memory.Store32(c + ContextSuffixAt, v); }
  static Ref OnlyState(Ref c) { return c + ContextOnlyStateAt; }
  // State k (0..LastIndex) of either form.
  Ref StateAt(Ref c, int k) const {
    return LastIndex(c) == 0 ? OnlyState(c) : States(c) + StateBytes * static_cast<uint32_t>(k);
  }

  // State fields.
  uint8_t Symbol(Ref s) const { return Memory.Load8(s + StateSymbolAt); }
  uint8_t Needed(Ref s) const { return Memory.Load8(s + StateNeededAt); }
  void SetNeeded(Ref s, uint8_t v) { Memory.Store8(s + StateNeededAt, v); }
  uint32_t Count(Ref s) const { return Memory.Load32(s + StateCountAt); }
  void SetCount(Ref s, uint32_t v) { Memory.Store32(s + StateCountAt, v); }
  Ref Successor(Ref s) const { return Memory.Load32(s + StateSuccessorAt); }
  void SetSuccessor(Ref s, Ref v) { Memory.Store32(s + StateSuccessorAt, v); }
  StateCopy ReadState(Ref s) const {
    return {Symbol(s), Needed(s), Count(s), Successor(s)};
  }
  void WriteState(Ref s, const StateCopy& v) {
    Memory.Store8(s + StateSymbolAt, v.Symbol);
    Memory.Store8(s + StateNeededAt, v.Needed);
    SetCount(s, v.Count);
    SetSuccessor(s, v.Successor);
  }
  void SwapStates(Ref a, Ref b) {
    uint8_t t[StateBytes];
    std::memcpy(t, Memory.At(a), StateBytes);
    std::memmove(Memory.At(a), Memory.At(b), StateBytes);
    std::memcpy(Memory.At(b), t, StateBytes);
  }
  // The state of symbol in context c, searched from the first. The symbol
  // must be present (every symbol of a context is in its suffix context).
  Ref FindState(Ref c, uint8_t symbol) const {
    if (LastIndex(c) == 0) {
      assert(Symbol(OnlyState(c)) == symbol);
      return OnlyState(c);
    }
    Ref s = States(c);
    while (Symbol(s) != symbol) s += StateBytes;
    return s;
  }
  // True for a successor that is a context rather than null or a text position.
  bool IsContext(Ref r) const { return r >= Memory.UnitAreaStart; }
};

// Resets the allocator and builds the root: the topmost unit of the block,
// with all 256 symbols at count 0 in a 128-unit array. The model must have
// a reserved block (1 MB or more); order is model_file::MinOrder to
// model_file::MaxTrainedOrder.
void StartTrainerModel(TrainerModel& model, int order);

}  // namespace vorn::trainer
