// Restoration when the block is full: the interrupted update is taken back,
// the text area emptied, and the model restarted, cut off pass after pass,
// or frozen, as the stream's method says.
#include "model/model_internal.h"

#include <cassert>

namespace vorn {

namespace {

// An array count grows by HitIncrement a hit and starts at twice the
// one-symbol count it came from; a one-symbol count grows by 1. Going back
// divides by both, with the rounding the format fixes, which never gives 0.
constexpr int ArrayToOneSymbolDivisor = 2 * HitIncrement;
constexpr int ArrayToOneSymbolRounding = 11;
static_assert(ArrayToOneSymbolDivisor == 8 && (1 + ArrayToOneSymbolRounding) / ArrayToOneSymbolDivisor >= 1);

// The aging of a context that escaped but keeps no new state: its total
// gains a hit's worth for the escape, and once it exceeds a hit's worth per
// extra state plus this, the context is halved, so that counts from before
// the shortage weigh less against those that come after.
constexpr int AgedTotalSlack = 128;

// A cut-off pass keeps one-symbol contexts up to this depth for the pass
// even when they lose their successor: short contexts are met most often,
// so the deep ones go first, and the next pass still releases the short
// ones if memory is still short.
constexpr int PruneGraceDepth = 9;

// A pruned context whose total averages more than this per remaining state
// is halved as well: its counts were earned with states now gone.
constexpr int PrunedMeanCountToHalve = 16;

// A multi-symbol context left with one state takes the inline form; its
// frequency is brought down to the one-symbol scale.
void TakeOneSymbolForm(Context* context, const SymbolState& remaining) {
  context->Flags = static_cast<uint8_t>((context->Flags & FlagHighPredecessor) |
                                        (remaining.Symbol >= FirstHighSymbol ? FlagHighSymbol : 0));
  context->OnlyState() = remaining;
  context->OnlyState().Frequency =
      static_cast<uint8_t>((remaining.Frequency + ArrayToOneSymbolRounding) / ArrayToOneSymbolDivisor);
}

Ref RootOf(const Model& model, Ref context) {
  while (model.Ctx(context)->SuffixContext != NullRef) context = model.Ctx(context)->SuffixContext;
  return context;
}

bool IsFreeRun(const Model& model, Ref unit) {
  uint32_t marker;
  std::memcpy(&marker, model.Memory.At(unit), 4);
  return marker == FreeRunMarker;
}

// A restart builds the stream's pretrained model into a block laid out as
// at the stream's first start, so it fits whenever that start's did. Were
// it ever refused, the default model carries the coding to the report that
// follows every restart at once, and the stream ends there.
void RestartModel(Model& model, int method) {
  if (!BeginModel(model, model.ModelOrder, method)) model.StartRefused = true;
  model.MaskStamp = 0;
  model.ProgressCounter = 255;
}

}  // namespace

// The allowance is what the total holds beyond the frequencies, so it is
// recomputed rather than kept: with halve 0 the total ends where it began,
// and a state dropped just before leaves its count to the escape, which is
// what its symbol now costs.
void CompactContext(Model& model, Context* context, int oldUnits, int halve) {
  const int last = context->LastIndex;
  context->States = model.Memory.ShrinkBlock(context->States, oldUnits, (last + 2) / 2);
  SymbolState* states = model.States(context);
  context->Flags = static_cast<uint8_t>((context->Flags & FlagHighPredecessor) |
                                        (halve ? context->Flags & FlagRescaled : 0) | HighSymbolFlag(states, last));
  int32_t escape = int32_t{context->TotalFreq} - states[0].Frequency;
  states[0].Frequency = static_cast<uint8_t>((states[0].Frequency + halve) >> halve);
  uint32_t total = states[0].Frequency;
  for (int k = 1; k <= last; ++k) {
    escape -= states[k].Frequency;
    states[k].Frequency = static_cast<uint8_t>((states[k].Frequency + halve) >> halve);
    total += states[k].Frequency;
  }
  context->TotalFreq = static_cast<uint16_t>(total + ((escape + halve) >> halve));
}

// The coder divides its range by the total of the context it codes in, and
// after normalising, the range can be as small as 2^15. Rescaling keeps a
// context's frequencies small, and restarts and cut-offs its escape
// allowance, but a frozen context's total can climb far higher (see
// SaturateTotalFreq), and a total above the range leaves no interval to
// code in. So the frozen model is tied to the coder here: the test asks for
// the range the coder actually has, not for a bound of the model's own, so
// it fires only where the coder would have failed, and no stream that could
// be restored before changes. Encoder and decoder have the same range at
// this point and halve alike. Each halving takes the total towards the
// number of states plus one, below 2^15, so the loop ends.
uint32_t FitTotalToRange(Model& model, Context* context, uint32_t range) {
  assert(model.Frozen);
  while (context->TotalFreq > range) {
    CompactContext(model, context, (context->LastIndex + 2) / 2, 1);
    ++model.FrozenTotals.Halvings;
  }
  return context->TotalFreq;
}

Ref PruneContextTree(Model& model, Ref contextRef, int depth) {
  UnitAllocator& memory = model.Memory;
  Context* context = model.Ctx(contextRef);
  if (context->LastIndex == 0) {
    SymbolState& only = context->OnlyState();
    Ref successor = only.Successor();
    if (!model.IsContext(successor)) {
      memory.ReleaseOneUnit(contextRef);
      return NullRef;
    }
    successor = depth >= model.ModelOrder ? NullRef : PruneContextTree(model, successor, depth + 1);
    only.SetSuccessor(successor);
    if (successor != NullRef || depth <= PruneGraceDepth) return contextRef;
    memory.ReleaseOneUnit(contextRef);
    return NullRef;
  }

  const int units = (context->LastIndex + 2) / 2;
  context->States = memory.LiftBlock(context->States, units);
  SymbolState* states = model.States(context);
  int kept = context->LastIndex;
  for (int k = context->LastIndex; k >= 0; --k) {
    Ref successor = states[k].Successor();
    if (!model.IsContext(successor)) {
      // The state goes to the end of the kept part; the one taken from there
      // has been visited already.
      std::swap(states[k].Symbol, states[kept].Symbol);
      std::swap(states[k].Frequency, states[kept].Frequency);
      states[k].SetSuccessor(states[kept].Successor());
      states[kept].SetSuccessor(NullRef);
      --kept;
    } else if (depth >= model.ModelOrder) {
      states[k].SetSuccessor(NullRef);
    } else {
      states[k].SetSuccessor(PruneContextTree(model, successor, depth + 1));
    }
  }
  // The root keeps all 256 states, removed ones with a null successor.
  if (kept == context->LastIndex || depth == 0) return contextRef;

  context->LastIndex = static_cast<uint8_t>(kept);
  if (kept < 0) {
    memory.ReleaseUnits(context->States, units);
    memory.ReleaseOneUnit(contextRef);
    return NullRef;
  }
  if (kept == 0) {
    Ref array = context->States;
    TakeOneSymbolForm(context, states[0]);
    memory.ReleaseUnits(array, units);
    return contextRef;
  }
  CompactContext(model, context, units, context->TotalFreq > PrunedMeanCountToHalve * kept ? 1 : 0);
  return contextRef;
}

Ref FreezeContextTree(Model& model, Ref contextRef, int depth) {
  Context* context = model.Ctx(contextRef);
  if (context->LastIndex == 0) {
    SymbolState& only = context->OnlyState();
    Ref successor = only.Successor();
    successor = (!model.IsContext(successor) || depth >= model.ModelOrder)
                    ? NullRef
                    : FreezeContextTree(model, successor, depth + 1);
    only.SetSuccessor(successor);
    if (successor != NullRef) return contextRef;
    // A suffix released earlier in this pass was one-symbol too (only those
    // are released here); keeping this context would leave its suffix link
    // pointing into a free run.
    Ref suffix = context->SuffixContext;
    if (IsFreeRun(model, suffix) || model.Ctx(suffix)->LastIndex == 0) {
      model.Memory.ReleaseUnits(contextRef, 1);
      return NullRef;
    }
    return contextRef;
  }
  SymbolState* states = model.States(context);
  for (int k = context->LastIndex; k >= 0; --k) {
    Ref successor = states[k].Successor();
    if (!model.IsContext(successor) || depth >= model.ModelOrder) {
      states[k].SetSuccessor(NullRef);
    } else {
      states[k].SetSuccessor(FreezeContextTree(model, successor, depth + 1));
    }
  }
  return contextRef;
}

namespace {

void RestoreRoom(Model& model, Context* stop, Context* coding, Ref successor);

}  // namespace

void HandleMemoryInsufficiency(Model& model, Context* stop, Context* coding, Ref successor) {
  RestoreRoom(model, stop, coding, successor);
  if (model.AfterRestoration) model.AfterRestoration(model);
}

namespace {

void RestoreRoom(Model& model, Context* stop, Context* coding, Ref successor) {
  UnitAllocator& memory = model.Memory;
  memory.TextPointer = 0;

  // Take the symbol back out of the contexts that had already gained it as
  // their last state.
  for (Context* context = model.Ctx(model.TopContext); context != stop;
       context = model.Ctx(context->SuffixContext)) {
    --context->LastIndex;
    if (context->LastIndex >= 1) {
      CompactContext(model, context, (context->LastIndex + 3) / 2, 0);
    } else {
      Ref array = context->States;
      TakeOneSymbolForm(context, model.States(context)[0]);
      memory.ReleaseOneUnit(array);
    }
  }
  // Age the contexts that escaped without gaining it.
  for (Context* context = stop; context != coding; context = model.Ctx(context->SuffixContext)) {
    if (context->LastIndex != 0) {
      RaiseTotalFreq(model, context, HitIncrement);
      if (context->TotalFreq > HitIncrement * context->LastIndex + AgedTotalSlack)
        CompactContext(model, context, (context->LastIndex + 2) / 2, 1);
    } else {
      SymbolState& only = context->OnlyState();
      only.Frequency = static_cast<uint8_t>(only.Frequency - only.Frequency / 2);
    }
  }

  // The frozen model only repairs: the successor is a context, since the
  // frozen text area never fills. Its shortages put off the next
  // coalescing by one slow request, but only about every other time, as
  // the parity of the two-unit free list decides: a bit of allocator state
  // that encoder and decoder share, so both choose alike.
  if (model.Frozen) {
    ++model.Restorations.FrozenShortages;
    model.TopContext = successor;
    const bool evenTwoUnitRuns = memory.FreeRunLists[IndexOfUnits[2 - 1]].Count % 2 == 0;
    if (evenTwoUnitRuns) ++memory.CoalesceCountdown;
    return;
  }
  switch (model.RestorationMethod) {
    case MethodRestart:
      ++model.Restorations.Restarts;
      RestartModel(model, MethodRestart);
      return;
    case MethodCutOff: {
      // Units fill less than half the block, so mostly the text ran into
      // them: pruning would free little, and a restart costs less.
      if (memory.UsedBytes() < memory.BlockBytes / 2) {
        ++model.Restorations.CutOffRestarts;
        RestartModel(model, MethodCutOff);
        return;
      }
      ++model.Restorations.CutOffs;
      const Ref root = RootOf(model, model.TopContext);
      model.TopContext = root;
      // Pass after pass, until a quarter of the block is free to grow into
      // before the next shortage. Each pass strips the leaves, so the root
      // alone would end the loop.
      do {
        ++model.Restorations.CutOffPasses;
        PruneContextTree(model, root, 0);
        memory.ReclaimBottomRuns();
      } while (memory.UsedBytes() > 3 * (memory.BlockBytes / 4));
      memory.CoalesceCountdown = 0;
      model.OrderGap = model.ModelOrder;
      return;
    }
    default: {  // MethodFreeze, not yet frozen
      ++model.Restorations.Freezes;
      const Ref root = RootOf(model, model.TopContext);
      model.TopContext = root;
      FreezeContextTree(model, root, 0);
      model.Frozen = true;
      memory.CoalesceCountdown = 0;
      model.OrderGap = model.ModelOrder;
      return;
    }
  }
}

}  // namespace

}  // namespace vorn
