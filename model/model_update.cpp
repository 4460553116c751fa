// The update after every coded symbol: the suffix context's count, the
// successor of the coded state (built from the text area when needed), the
// symbol added to every context that escaped, and the move of TopContext.
#include "model/model_internal.h"
#include "platform/compiler.h"

#include <cassert>

namespace vorn {

namespace {

uint16_t LoadTotalField(const Context* context) {
  // Bytes 2-3 read whatever the form: a one-symbol context gives its inline
  // Symbol + 256 x Frequency, and the new-symbol arithmetic uses it so.
  uint16_t value;
  std::memcpy(&value, reinterpret_cast<const uint8_t*>(context) + 2, 2);
  return value;
}

// The count raise of the successor chain's walk down the suffixes.
void RaiseForChain(Model& model, Context* context, SymbolState* state) {
  if (context->LastIndex != 0) {
    if (state->Frequency < 115) {
      ++state->Frequency;
      RaiseTotalFreq(model, context, 1);
    }
  } else if (state->Frequency < 24 && model.Ctx(context->SuffixContext)->LastIndex == 0) {
    ++state->Frequency;
  }
}

// The count raise of the update's own suffix step and of the descent.
void RaiseForDescent(Model& model, Context* context, SymbolState* state) {
  if (context->LastIndex != 0) {
    if (state->Frequency < 115) {
      state->Frequency += 2;
      RaiseTotalFreq(model, context, 2);
    }
  } else if (state->Frequency < 32) {
    ++state->Frequency;
  }
}

}  // namespace

// The states in `chain` all point at the text position where the bytes
// after their contexts were written; each gets a new one-symbol context for
// the byte found there, linked shortest first above the first shorter
// context that already has a real successor (the base), from which the new
// contexts inherit their first frequency.
Ref MakeSuccessorChain(Model& model, bool skipCoded, SymbolState* suffixState, Context* coding) {
  SymbolState* coded = model.State(model.CodedState);
  const Ref textPosition = coded->Successor();
  const int symbol = coded->Symbol;
  SymbolState* chain[model_file::MaxCodingOrder + 2];
  int chainLength = 0;
  Ref base;

  if (!skipCoded) chain[chainLength++] = coded;
  if (!skipCoded && coding->SuffixContext == NullRef) {
    base = model.RefOf(coding);
  } else {
    Context* suffix = model.Ctx(coding->SuffixContext);
    SymbolState* state = suffixState;
    if (state == nullptr) {
      state = FindAnyState(model, suffix, symbol);
      RaiseForChain(model, suffix, state);
    }
    for (;;) {
      if (state->Successor() != textPosition) {
        base = state->Successor();
        break;
      }
      chain[chainLength++] = state;
      if (suffix->SuffixContext == NullRef) {
        base = model.RefOf(suffix);
        break;
      }
      suffix = model.Ctx(suffix->SuffixContext);
      state = FindAnyState(model, suffix, symbol);
      RaiseForChain(model, suffix, state);
    }
  }
  if (chainLength == 0) return base;

  const uint8_t next = *model.Memory.At(textPosition);
  const uint8_t flags = static_cast<uint8_t>((symbol >= FirstHighSymbol ? FlagHighPredecessor : 0) |
                                             (next >= FirstHighSymbol ? FlagHighSymbol : 0));
  Context* baseContext = model.Ctx(base);
  uint32_t inherited;
  if (baseContext->LastIndex != 0) {
    uint32_t cf = FindState(model, baseContext, next)->Frequency;
    uint32_t s0 = baseContext->TotalFreq - baseContext->LastIndex - cf + 1;
    inherited = s0 < 2 * cf - 2 ? 1 + (cf + 2 * s0 - 4) / s0 : 1 + (5 * cf - 5 > s0 ? 1 : 0);
  } else {
    inherited = baseContext->OnlyState().Frequency;
  }

  while (chainLength > 0) {
    Ref made = model.Memory.TakeContext();
    if (made == NullRef) return NullRef;
    Context* context = model.Ctx(made);
    context->LastIndex = 0;
    context->Flags = flags;
    SymbolState& only = context->OnlyState();
    only.Symbol = next;
    only.Frequency = static_cast<uint8_t>(inherited);
    only.SetSuccessor(textPosition + 1);
    context->SuffixContext = base;
    chain[--chainLength]->SetSuccessor(made);
    base = made;
  }
  return base;
}

// For a coded state that has never had a successor: walks down the suffixes
// marking every state without one with the current text position, until a
// state with a successor (or the root) is met, and returns that successor.
Ref DescendForSuccessor(Model& model, SymbolState* suffixState, Context* coding) {
  const Ref textPosition = model.Memory.TextPointer;
  SymbolState* coded = model.State(model.CodedState);
  const int symbol = coded->Symbol;
  SymbolState* chain[model_file::MaxCodingOrder + 2];
  int chainLength = 0;
  const bool frozen = model.Frozen;

  coded->SetSuccessor(textPosition);
  chain[chainLength++] = coded;
  ++model.OrderGap;

  Context* context = coding;
  SymbolState* state = suffixState;
  if (state != nullptr) context = model.Ctx(coding->SuffixContext);
  for (;;) {
    if (state == nullptr) {
      if (context->SuffixContext == NullRef) {
        Ref root = model.RefOf(context);
        if (frozen) {
          for (int i = 0; i < chainLength; ++i) chain[i]->SetSuccessor(root);
          model.Memory.TextPointer = 1;
          model.OrderGap = 1;
        }
        return root;
      }
      context = model.Ctx(context->SuffixContext);
      state = FindAnyState(model, context, symbol);
      RaiseForDescent(model, context, state);
    }
    if (state->Successor() != NullRef) break;
    chain[chainLength++] = state;
    state->SetSuccessor(textPosition);
    ++model.OrderGap;
    state = nullptr;
  }

  if (frozen) {
    for (int i = 0; i < chainLength; ++i) chain[i]->SetSuccessor(state->Successor());
    model.Memory.TextPointer = 1;
    model.OrderGap = 1;
    return state->Successor();
  }
  if (!model.IsContext(state->Successor())) {
    Ref saved = model.CodedState;
    model.CodedState = model.RefOf(state);
    state->SetSuccessor(MakeSuccessorChain(model, false, nullptr, context));
    model.CodedState = saved;
  }
  if (model.OrderGap == 1 && model.RefOf(coding) == model.TopContext) {
    coded->SetSuccessor(state->Successor());
    --model.Memory.TextPointer;
  }
  return state->Successor();
}

template <bool Frozen>
void UpdateModel(Model& model, Context* coding) {
  assert(Frozen == model.Frozen);
  SymbolState* coded = model.State(model.CodedState);
  const int symbol = coded->Symbol;
  const uint32_t frequency = coded->Frequency;
  Ref successor = coded->Successor();
  Context* const top = model.Ctx(model.TopContext);
  UnitAllocator& memory = model.Memory;

  SymbolState* suffixState = nullptr;
  if (frequency < 31 && coding->SuffixContext != NullRef) {
    Context* suffix = model.Ctx(coding->SuffixContext);
    if (suffix->LastIndex != 0) {
      suffixState = FindState(model, suffix, symbol);
      if (suffixState != model.States(suffix) && suffixState->Frequency >= suffixState[-1].Frequency) {
        SymbolState passed = suffixState[-1];
        suffixState[-1] = suffixState[0];
        suffixState[0] = passed;
        --suffixState;
      }
      if (suffixState->Frequency < 115) {
        suffixState->Frequency += 2;
        RaiseTotalFreq<Frozen>(model, suffix, 2);
      }
    } else {
      suffixState = &suffix->OnlyState();
      if (suffixState->Frequency < 32) ++suffixState->Frequency;
    }
    // Its successor is most often the base of the chain about to be built.
    if (model.IsContext(suffixState->Successor())) VORN_PREFETCH(model.Ctx(suffixState->Successor()));
  }

  if (model.OrderGap == 0 && successor != NullRef) {
    Ref made = MakeSuccessorChain(model, true, suffixState, coding);
    coded->SetSuccessor(made);
    if (made == NullRef) return HandleMemoryInsufficiency(model, top, coding, successor);
    model.TopContext = made;
    return;
  }

  *memory.At(memory.TextPointer) = static_cast<uint8_t>(symbol);
  if (++memory.TextPointer >= memory.UnitAreaStart) return HandleMemoryInsufficiency(model, top, coding, successor);

  if (successor == NullRef) {
    successor = DescendForSuccessor(model, suffixState, coding);
  } else if (!model.IsContext(successor)) {
    successor = MakeSuccessorChain(model, false, suffixState, coding);
  }
  if (successor == NullRef) return HandleMemoryInsufficiency(model, top, coding, NullRef);

  Ref newSuccessor;
  if (model.OrderGap == 1) {
    model.OrderGap = 0;
    newSuccessor = successor;
    if (coding != top) --memory.TextPointer;
  } else if (Frozen) {
    newSuccessor = successor;
    memory.TextPointer = 0;
    model.OrderGap = 0;
  } else {
    --model.OrderGap;
    newSuccessor = memory.TextPointer;
  }

  const uint32_t codingSymbols = coding->LastIndex;
  const uint32_t s0 = uint32_t{LoadTotalField(coding)} - frequency - codingSymbols;
  const uint8_t highSymbol = symbol >= FirstHighSymbol ? FlagHighSymbol : 0;

  for (Context* context = top; context != coding; context = model.Ctx(context->SuffixContext)) {
    uint32_t sf;
    if (context->LastIndex != 0) {
      uint32_t last = context->LastIndex;
      if (last & 1) {
        Ref grown = memory.GrowByOneUnit(context->States, (last + 1) / 2);
        if (grown == NullRef) return HandleMemoryInsufficiency(model, context, coding, successor);
        context->States = grown;
      }
      sf = context->TotalFreq + (3 * last + 1 < codingSymbols ? 1 : 0);
    } else {
      Ref array = memory.TakeUnits(IndexOfUnits[0]);
      if (array == NullRef) return HandleMemoryInsufficiency(model, context, coding, successor);
      SymbolState* first = model.State(array);
      *first = context->OnlyState();
      context->States = array;
      first->Frequency = static_cast<uint8_t>(first->Frequency < 30 ? 2 * first->Frequency : 120);
      sf = static_cast<uint32_t>(model.EscapeHint) + (codingSymbols > 2 ? 1 : 0) + first->Frequency;
    }

    // The new symbol's first frequency weighs the coded state's frequency
    // against the escapes it cost, in multiplications only.
    uint32_t cf = 2 * frequency * (sf + 6);
    uint32_t s = sf + s0;
    uint32_t newFrequency;
    if (cf < 6 * s) {
      newFrequency = 1 + (cf > s ? 1 : 0) + (cf >= 4 * s ? 1 : 0);
      SetTotalFreq<Frozen>(model, context, sf + 4);
    } else {
      newFrequency = 4 + (cf > 9 * s ? 1 : 0) + (cf > 12 * s ? 1 : 0) + (cf > 15 * s ? 1 : 0);
      SetTotalFreq<Frozen>(model, context, sf + newFrequency);
    }
    ++context->LastIndex;
    SymbolState& added = model.States(context)[context->LastIndex];
    added.Symbol = static_cast<uint8_t>(symbol);
    added.Frequency = static_cast<uint8_t>(newFrequency);
    added.SetSuccessor(newSuccessor);
    context->Flags |= highSymbol;
  }
  model.TopContext = successor;
}

template void UpdateModel<false>(Model& model, Context* coding);
template void UpdateModel<true>(Model& model, Context* coding);

}  // namespace vorn
