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
bool SearchContext(TrainerModel& m, Ref c, int symbol) {
  int last = m.LastIndex(c);
  if (last == 0) {
    Ref only = TrainerModel::OnlyState(c);
    if (m.Symbol(only) != symbol) {
      m.EscapedLastIndex = 0;
      return false;
    }
    m.SetCount(only, m.Count(only) + 1);
    m.CodedState = only;
    return true;
  }
  Ref first = m.States(c);
  Ref s = first;
  Ref end = first + StateBytes * static_cast<uint32_t>(last + 1);
  while (s != end && m.Symbol(s) != symbol) s += StateBytes;
  if (s == end) {
    m.EscapedLastIndex = last;
    return false;
  }
  uint32_t count = m.Count(s) + 1;
  m.SetCount(s, count);
  m.SetTotalCount(c, m.TotalCount(c) + 1);
  while (s != first && count > m.Count(s - StateBytes)) {
    m.SwapStates(s, s - StateBytes);
    s -= StateBytes;
  }
  m.CodedState = s;
  return true;
}

}  // namespace

bool FindSymbol(TrainerModel& m, int symbol, bool counting) {
  Ref c = m.CodingContext;
  if (SearchContext(m, c, symbol)) return true;
  for (;;) {
    if (counting) {
      m.SetEscapeCount(c, m.EscapeCount(c) + 1);
    } else {
      ++m.OrderGap;
    }
    c = m.Suffix(c);
    if (c == NullRef) return false;
    // A suffix context with as many symbols as the one escaped from holds
    // the same symbols, so it cannot hold this one either.
    if (m.LastIndex(c) == m.EscapedLastIndex) continue;
    m.CodingContext = c;
    if (SearchContext(m, c, symbol)) return true;
  }
}

Ref BuildSuccessorChain(TrainerModel& m, Ref state, bool include) {
  Ref up = m.Successor(state);
  uint8_t symbol = m.Symbol(state);
  std::array<Ref, model_file::MaxTrainedOrder + 1> chain;
  size_t length = 0;
  if (include) chain[length++] = state;
  Ref base = m.CodingContext;
  for (Ref pc = m.Suffix(m.CodingContext); pc != NullRef; pc = m.Suffix(pc)) {
    base = pc;
    Ref t = m.FindState(pc, symbol);
    if (m.Successor(t) != up) {
      base = m.Successor(t);
      break;
    }
    assert(length < chain.size());
    chain[length++] = t;
  }
  if (length == 0) return base;

  m.ChainTemplate = {m.Memory.Load8(up), 0, 0, up + 1};
  while (length > 0) {
    Ref c = m.Memory.TakeContext();
    if (c == NullRef) return NullRef;
    std::memset(m.Memory.At(c), 0, UnitBytes);
    m.WriteState(TrainerModel::OnlyState(c), m.ChainTemplate);
    m.SetSuffix(c, base);
    m.SetSuccessor(chain[--length], c);
    base = c;
  }
  return base;
}

}  // namespace detail

namespace {

void Report(const ProgressSink& sink, const TrainerModel& m, const TrainingText& text, bool end) {
  if (sink) sink({text.Position(), m.Memory.UsedBytes(), end});
}

// Appends a state with count 0 to context c, growing its array or turning a
// one-symbol context into a multi-symbol one. False when the units ran out.
bool AppendState(TrainerModel& m, Ref c, const StateCopy& state) {
  int last = m.LastIndex(c);
  if (last == 0) {
    StateCopy only = m.ReadState(TrainerModel::OnlyState(c));
    Ref states = m.Memory.TakeUnits(IndexOfUnits[0]);
    if (states == NullRef) return false;
    m.WriteState(states, only);
    m.Memory.Store16(c + ContextOnlyStateAt, 0);
    m.SetTotalCount(c, only.Count);
    m.SetStates(c, states);
  } else if (last % 2 == 1) {
    Ref states = m.Memory.GrowByOneUnit(m.States(c), static_cast<uint32_t>(last + 1) / 2);
    if (states == NullRef) return false;
    m.SetStates(c, states);
  }
  m.SetLastIndex(c, last + 1);
  m.WriteState(m.States(c) + StateBytes * static_cast<uint32_t>(last + 1), state);
  return true;
}

}  // namespace

// One step of the build pass per symbol. OrderGap is how many orders the
// context the symbol was found in lies below the model order. At the model
// order a state leads to the context of the next position (a same-order
// link); below it a state leads one order up, to a context or, until that
// context is needed, to the text position where it can be built from.
Status BuildPass(TrainerModel& m, TrainingText& text, const ProgressSink& sink) {
  TrainerAllocator& mem = m.Memory;
  uint64_t processed = 0;
  for (;;) {
    int symbol = text.Next();
    if (!detail::FindSymbol(m, symbol, false)) break;
    Ref s = m.CodedState;
    if (m.OrderGap == 0 && m.Successor(s) > mem.TextPointer) {
      m.TopContext = m.CodingContext = m.Successor(s);
    } else {
      if (mem.UnitAreaStart - mem.TextPointer <= BuildStopMargin) break;
      m.CodedCopy = m.ReadState(s);
      if (m.OrderGap == 0) {
        Ref r = detail::BuildSuccessorChain(m, s, false);
        if (r == NullRef) return Status::OutOfMemory;
        m.SetSuccessor(s, r);
        m.TopContext = m.CodingContext = r;
      } else {
        mem.Store8(mem.TextPointer, m.CodedCopy.Symbol);
        ++mem.TextPointer;
        if (mem.TextPointer >= mem.UnitAreaStart) return Status::OutOfMemory;
        Ref successor;
        if (m.CodedCopy.Successor == NullRef) {
          m.SetSuccessor(s, mem.TextPointer);
          m.CodedCopy.Successor = m.CodingContext;
          successor = mem.TextPointer;
        } else {
          if (m.CodedCopy.Successor <= mem.TextPointer) {
            Ref r = detail::BuildSuccessorChain(m, s, true);
            if (r == NullRef) return Status::OutOfMemory;
            m.CodedCopy.Successor = r;
          }
          if (--m.OrderGap == 0) {
            successor = m.CodedCopy.Successor;
            // Back at the model order the new states lead to a context, not
            // to the byte just written; it is given back after escapes, as
            // the compressor's update does.
            if (m.TopContext != m.CodingContext) --mem.TextPointer;
          } else {
            successor = mem.TextPointer;
          }
        }
        StateCopy added{m.CodedCopy.Symbol, 0, 0, successor};
        for (Ref pc = m.TopContext; pc != m.CodingContext; pc = m.Suffix(pc)) {
          if (!AppendState(m, pc, added)) return Status::OutOfMemory;
        }
        m.TopContext = m.CodingContext = m.CodedCopy.Successor;
      }
    }
    if (++processed % BuildProgressPeriod == 0) Report(sink, m, text, false);
  }
  Report(sink, m, text, true);
  CountPass(m, text, sink);
  return Status::Ok;
}

void CountPass(TrainerModel& m, TrainingText& text, const ProgressSink& sink) {
  m.TopContext = m.Root;
  ClearLinksAndCounts(m, m.Root, 0, true);
  text.Rewind();
  m.CodingContext = m.Root;
  uint64_t processed = 0;
  for (;;) {
    int symbol = text.Next();
    if (!detail::FindSymbol(m, symbol, true)) break;
    Ref next = m.Successor(m.CodedState);
    for (Ref pc = m.Suffix(m.CodingContext); next == NullRef && pc != NullRef; pc = m.Suffix(pc)) {
      next = m.Successor(m.FindState(pc, static_cast<uint8_t>(symbol)));
    }
    m.TopContext = m.CodingContext = next != NullRef ? next : m.Root;
    if (++processed % CountProgressPeriod == 0) Report(sink, m, text, false);
  }
  Report(sink, m, text, true);
  m.TopContext = m.Root;
  ClearLinksAndCounts(m, m.Root, 0, false);
}

void ClearLinksAndCounts(TrainerModel& m, Ref c, int depth, bool reset) {
  if (reset) {
    m.SetEscapeCount(c, 0);
    m.SetTotalCount(c, 0);
  }
  int last = m.LastIndex(c);
  for (int k = 0; k <= last; ++k) {
    Ref s = m.StateAt(c, k);
    Ref x = m.Successor(s);
    if (reset) m.SetCount(s, 0);
    if (depth == m.ModelOrder) {
      if (!(reset && m.IsContext(x))) m.SetSuccessor(s, NullRef);
    } else if (m.IsContext(x)) {
      ClearLinksAndCounts(m, x, depth + 1, reset);
    } else {
      m.SetSuccessor(s, NullRef);
    }
  }
}

}  // namespace vorn::trainer
