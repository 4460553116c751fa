// The build pass, the chains of new contexts it creates from the text area,
// the counting pass and the clean-up walks around it.
#include "trainer/training_passes.h"

#include <array>

#include "trainer/training_passes_internal.h"

namespace vorn::trainer {
namespace detail {
namespace {

// Searches one context. A found state counts one more and moves towards the
// front past every predecessor it now beats, so states stay in non-increasing
// count order and frequent symbols are found early.
bool SearchContext(TrainerModel& model, Ref context, int symbol) {
  int last = model.LastIndex(context);
  if (last == 0) {
    Ref only = TrainerModel::OnlyState(context);
    if (model.Symbol(only) != symbol) {
      model.EscapedLastIndex = 0;
      return false;
    }
    model.SetCount(only, model.Count(only) + 1);
    model.CodedState = only;
    return true;
  }
  Ref first = model.States(context);
  Ref state = first;
  Ref end = first + StateBytes * static_cast<uint32_t>(last + 1);
  while (state != end && model.Symbol(state) != symbol) state += StateBytes;
  if (state == end) {
    model.EscapedLastIndex = last;
    return false;
  }
  uint32_t count = model.Count(state) + 1;
  model.SetCount(state, count);
  model.SetTotalCount(context, model.TotalCount(context) + 1);
  while (state != first && count > model.Count(state - StateBytes)) {
    model.SwapStates(state, state - StateBytes);
    state -= StateBytes;
  }
  model.CodedState = state;
  return true;
}

}  // namespace

bool FindSymbol(TrainerModel& model, int symbol, bool counting) {
  Ref context = model.CodingContext;
  if (SearchContext(model, context, symbol)) return true;
  for (;;) {
    if (counting) {
      model.SetEscapeCount(context, model.EscapeCount(context) + 1);
    } else {
      ++model.OrderGap;
    }
    context = model.Suffix(context);
    if (context == NullRef) return false;
    // A suffix context with as many symbols as the one escaped from holds
    // the same symbols, so it cannot hold this one either.
    if (model.LastIndex(context) == model.EscapedLastIndex) continue;
    model.CodingContext = context;
    if (SearchContext(model, context, symbol)) return true;
  }
}

Ref BuildSuccessorChain(TrainerModel& model, Ref state, bool include) {
  Ref textPosition = model.Successor(state);
  uint8_t symbol = model.Symbol(state);
  std::array<Ref, model_file::MaxTrainedOrder + 1> chain;
  size_t length = 0;
  if (include) chain[length++] = state;
  // Every shorter context whose state for the symbol still leads to the same
  // text position needs a context of its own one order up; the first one
  // whose state already leads to a context is where the new chain hangs.
  Ref base = model.CodingContext;
  for (Ref suffix = model.Suffix(model.CodingContext); suffix != NullRef; suffix = model.Suffix(suffix)) {
    base = suffix;
    Ref suffixState = model.FindState(suffix, symbol);
    if (model.Successor(suffixState) != textPosition) {
      base = model.Successor(suffixState);
      break;
    }
    assert(length < chain.size());
    chain[length++] = suffixState;
  }
  if (length == 0) return base;

  // Each new context has seen once what followed in the text: the byte at
  // that position, leading on to the next one. Built from the shortest up,
  // so every new context's suffix exists when it is made.
  model.ChainTemplate = {model.Memory.Load8(textPosition), 0, 0, textPosition + 1};
  while (length > 0) {
    Ref context = model.Memory.TakeContext();
    if (context == NullRef) return NullRef;
    std::memset(model.Memory.At(context), 0, UnitBytes);
    model.WriteState(TrainerModel::OnlyState(context), model.ChainTemplate);
    model.SetSuffix(context, base);
    model.SetSuccessor(chain[--length], context);
    base = context;
  }
  return base;
}

}  // namespace detail

namespace {

void Report(const ProgressSink& sink, const TrainerModel& model, const TrainingText& text, bool end) {
  if (sink) sink({text.Position(), model.Memory.UsedBytes(), end});
}

// Appends a state with count 0 to a context, growing its array or turning a
// one-symbol context into a multi-symbol one. False when the units ran out.
bool AppendState(TrainerModel& model, Ref context, const StateCopy& state) {
  int last = model.LastIndex(context);
  if (last == 0) {
    StateCopy only = model.ReadState(TrainerModel::OnlyState(context));
    Ref states = model.Memory.TakeUnits(IndexOfUnits[0]);
    if (states == NullRef) return false;
    model.WriteState(states, only);
    model.Memory.Store16(context + ContextOnlyStateAt, 0);
    model.SetTotalCount(context, only.Count);
    model.SetStates(context, states);
  } else if (last % 2 == 1) {
    Ref states = model.Memory.GrowByOneUnit(model.States(context), static_cast<uint32_t>(last + 1) / 2);
    if (states == NullRef) return false;
    model.SetStates(context, states);
  }
  model.SetLastIndex(context, last + 1);
  model.WriteState(model.States(context) + StateBytes * static_cast<uint32_t>(last + 1), state);
  return true;
}

}  // namespace

// One step of the build pass per symbol. OrderGap is how many orders the
// context the symbol was found in lies below the model order. At the model
// order a state leads to the context of the next position (a same-order
// link); below it a state leads one order up, to a context or, until that
// context is needed, to the text position where it can be built from.
Status BuildPass(TrainerModel& model, TrainingText& text, const ProgressSink& sink) {
  TrainerAllocator& memory = model.Memory;
  uint64_t processed = 0;
  for (;;) {
    int symbol = text.Next();
    if (!detail::FindSymbol(model, symbol, false)) break;
    Ref state = model.CodedState;
    if (model.OrderGap == 0 && model.Successor(state) > memory.TextPointer) {
      model.TopContext = model.CodingContext = model.Successor(state);
    } else {
      if (memory.UnitAreaStart - memory.TextPointer <= BuildStopMargin) break;
      model.CodedCopy = model.ReadState(state);
      if (model.OrderGap == 0) {
        Ref built = detail::BuildSuccessorChain(model, state, false);
        if (built == NullRef) return Status::OutOfMemory;
        model.SetSuccessor(state, built);
        model.TopContext = model.CodingContext = built;
      } else {
        memory.Store8(memory.TextPointer, model.CodedCopy.Symbol);
        ++memory.TextPointer;
        if (memory.TextPointer >= memory.UnitAreaStart) return Status::OutOfMemory;
        Ref successor;
        if (model.CodedCopy.Successor == NullRef) {
          model.SetSuccessor(state, memory.TextPointer);
          model.CodedCopy.Successor = model.CodingContext;
          successor = memory.TextPointer;
        } else {
          if (model.CodedCopy.Successor <= memory.TextPointer) {
            Ref built = detail::BuildSuccessorChain(model, state, true);
            if (built == NullRef) return Status::OutOfMemory;
            model.CodedCopy.Successor = built;
          }
          if (--model.OrderGap == 0) {
            successor = model.CodedCopy.Successor;
            // Back at the model order the new states lead to a context, not
            // to the byte just written; it is given back after escapes, as
            // the compressor's update does.
            if (model.TopContext != model.CodingContext) --memory.TextPointer;
          } else {
            successor = memory.TextPointer;
          }
        }
        StateCopy added{model.CodedCopy.Symbol, 0, 0, successor};
        for (Ref suffix = model.TopContext; suffix != model.CodingContext; suffix = model.Suffix(suffix)) {
          if (!AppendState(model, suffix, added)) return Status::OutOfMemory;
        }
        model.TopContext = model.CodingContext = model.CodedCopy.Successor;
      }
    }
    if (++processed % BuildProgressPeriod == 0) Report(sink, model, text, false);
  }
  Report(sink, model, text, true);
  CountPass(model, text, sink);
  return Status::Ok;
}

void CountPass(TrainerModel& model, TrainingText& text, const ProgressSink& sink) {
  model.TopContext = model.Root;
  ClearLinksAndCounts(model, model.Root, 0, true);
  text.Rewind();
  model.CodingContext = model.Root;
  uint64_t processed = 0;
  for (;;) {
    int symbol = text.Next();
    if (!detail::FindSymbol(model, symbol, true)) break;
    Ref next = model.Successor(model.CodedState);
    for (Ref suffix = model.Suffix(model.CodingContext); next == NullRef && suffix != NullRef; suffix = model.Suffix(suffix)) {
      next = model.Successor(model.FindState(suffix, static_cast<uint8_t>(symbol)));
    }
    model.TopContext = model.CodingContext = next != NullRef ? next : model.Root;
    if (++processed % CountProgressPeriod == 0) Report(sink, model, text, false);
  }
  Report(sink, model, text, true);
  model.TopContext = model.Root;
  ClearLinksAndCounts(model, model.Root, 0, false);
}

void ClearLinksAndCounts(TrainerModel& model, Ref context, int depth, bool reset) {
  if (reset) {
    model.SetEscapeCount(context, 0);
    model.SetTotalCount(context, 0);
  }
  int last = model.LastIndex(context);
  for (int k = 0; k <= last; ++k) {
    Ref state = model.StateAt(context, k);
    Ref successor = model.Successor(state);
    if (reset) model.SetCount(state, 0);
    if (depth == model.ModelOrder) {
      if (!(reset && model.IsContext(successor))) model.SetSuccessor(state, NullRef);
    } else if (model.IsContext(successor)) {
      ClearLinksAndCounts(model, successor, depth + 1, reset);
    } else {
      model.SetSuccessor(state, NullRef);
    }
  }
}

}  // namespace vorn::trainer
