// The update after every coded symbol: the suffix context's count, the
// successor of the coded state (built from the text area when needed), the
// symbol added to every context that escaped, and the move of TopContext.
#include "model/model_internal.h"
#include "platform/compiler.h"

#include <cassert>

namespace vorn {

namespace {

// ---- The update's count raises ---------------------------------------------
//
// The coding procedures raise the coded state by HitIncrement and rescale
// it when it passes MaxFrequency. The update raises the same symbol in the
// shorter contexts it walks through, as weaker evidence, and never
// rescales: its limits keep every state it raises within MaxFrequency, so
// only a context's own hits take a count to the top.

// The suffix step runs only while the coded state is young in its context
// (below 31, some seven hits): once the longer context predicts the symbol
// well by itself, raising the suffix further would only blunt the suffix
// for the other contexts that fall back on it.
constexpr uint32_t YoungStateLimit = 31;

// A multi-symbol state is raised only below 115, so a raise (at most 2)
// never takes it past MaxFrequency and never needs a rescale.
constexpr int RaiseLimit = 115;
static_assert(RaiseLimit - 1 + 2 <= MaxFrequency);

// A one-symbol count is the context's confidence in its only symbol, which
// its own hits raise to MaxBinaryFrequency; raises from longer contexts
// stop at 32. The successor chain's raise stops lower, at 24, and is made
// only where the suffix is one-symbol too, that is where both contexts
// predict this symbol alone.
constexpr int OneSymbolRaiseLimit = 32;
constexpr int ChainOneSymbolRaiseLimit = 24;

// A one-symbol context that gains a second symbol moves its count to the
// array's scale, where a hit is worth HitIncrement, not 1: doubled while
// below 30; from 30 on the symbol has ruled the context, and it starts as
// high as one more hit leaves within MaxFrequency.
constexpr int DoublingLimit = 30;
constexpr int RulingFirstFrequency = MaxFrequency - HitIncrement;
static_assert(RulingFirstFrequency == 120);

// A chain holds at most one state per order, from the coding context's
// down to the root's.
constexpr int MaxChainLength = model_file::MaxCodingOrder + 1;

uint16_t LoadTotalField(const Context* context) {
  // Bytes 2-3 read whatever the form: a one-symbol context gives its inline
  // Symbol + 256 x Frequency, and the new-symbol arithmetic uses it so.
  uint16_t value;
  std::memcpy(&value, reinterpret_cast<const uint8_t*>(context) + 2, 2);
  return value;
}

// The count raise of the successor chain's walk down the suffixes: the
// weakest, since the chain only finds contexts that already hold the symbol.
void RaiseForChain(Model& model, Context* context, SymbolState* state) {
  if (context->LastIndex != 0) {
    if (state->Frequency < RaiseLimit) {
      ++state->Frequency;
      RaiseTotalFreq(model, context, 1);
    }
  } else if (state->Frequency < ChainOneSymbolRaiseLimit && model.Ctx(context->SuffixContext)->LastIndex == 0) {
    ++state->Frequency;
  }
}

// The count raise of the update's own suffix step and of the descent.
void RaiseForDescent(Model& model, Context* context, SymbolState* state) {
  if (context->LastIndex != 0) {
    if (state->Frequency < RaiseLimit) {
      state->Frequency += 2;
      RaiseTotalFreq(model, context, 2);
    }
  } else if (state->Frequency < OneSymbolRaiseLimit) {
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
  SymbolState* chain[MaxChainLength];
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
    // A suffix state that points at the same text position was made by the
    // same occurrence and lacks its context too; the first that points
    // elsewhere already leads one order up, and the chain grows from there.
    for (;;) {
      if (state->Successor() != textPosition) {
        base = state->Successor();
        break;
      }
      assert(chainLength < MaxChainLength);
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

  // Every new context is one-symbol and predicts the byte that followed
  // the occurrence in the text; they differ only in their suffix links.
  const uint8_t next = *model.Memory.At(textPosition);
  const uint8_t flags = static_cast<uint8_t>((symbol >= FirstHighSymbol ? FlagHighPredecessor : 0) |
                                             (next >= FirstHighSymbol ? FlagHighSymbol : 0));
  // Their count is inherited from the base, the longest context that has
  // already seen `next` after this string: a one-symbol base passes its own
  // count on. In a multi-symbol base, `next` is weighed against the rest of
  // the total less one per other state; a symbol that dominates the base
  // starts at about 3 plus its odds, any other at 1, or at 2 when it holds
  // more than about a sixth. This is the update's only division.
  Context* baseContext = model.Ctx(base);
  uint32_t inherited;
  if (baseContext->LastIndex != 0) {
    const uint32_t nextFrequency = FindState(model, baseContext, next)->Frequency;
    const uint32_t rest = baseContext->TotalFreq - baseContext->LastIndex - nextFrequency + 1;
    inherited = rest < 2 * nextFrequency - 2 ? 1 + (nextFrequency + 2 * rest - 4) / rest
                                             : 1 + (5 * nextFrequency - 5 > rest ? 1 : 0);
  } else {
    inherited = baseContext->OnlyState().Frequency;
  }

  // Shortest first, so each new context's suffix already exists. When the
  // memory runs out the states served keep their contexts and the others
  // their text position, which restoration then clears.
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
  SymbolState* chain[MaxChainLength];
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
        // The frozen model keeps no text positions: what was marked gets
        // the context found instead. The frozen model writes every byte at
        // 0, so TextPointer 1 holds just this one; OrderGap 1 makes the rest
        // of the update link its new states to the context found.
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
    assert(chainLength < MaxChainLength);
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
  // A text position is turned into its context now, as the chain would for
  // the coded state; the marked states keep the new position and get their
  // contexts when the model next passes through them.
  if (!model.IsContext(state->Successor())) {
    Ref saved = model.CodedState;
    model.CodedState = model.RefOf(state);
    state->SetSuccessor(MakeSuccessorChain(model, false, nullptr, context));
    model.CodedState = saved;
  }
  // Only the coded state was marked and its context is at the model order:
  // it cannot lead one order up, so it takes the successor found, and the
  // byte written for it is not needed.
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

  // The suffix learns the symbol too, and the state found is handed to the
  // successor walks below, which would otherwise search for it again. The
  // move forward comes before the raise, so a state that only equals its
  // predecessor passes it: the newest evidence wins a tie.
  SymbolState* suffixState = nullptr;
  if (frequency < YoungStateLimit && coding->SuffixContext != NullRef) {
    Context* suffix = model.Ctx(coding->SuffixContext);
    if (suffix->LastIndex != 0) {
      suffixState = FindState(model, suffix, symbol);
      if (suffixState != model.States(suffix) && suffixState->Frequency >= suffixState[-1].Frequency) {
        SymbolState passed = suffixState[-1];
        suffixState[-1] = suffixState[0];
        suffixState[0] = passed;
        --suffixState;
      }
      if (suffixState->Frequency < RaiseLimit) {
        suffixState->Frequency += 2;
        RaiseTotalFreq<Frozen>(model, suffix, 2);
      }
    } else {
      suffixState = &suffix->OnlyState();
      if (suffixState->Frequency < OneSymbolRaiseLimit) ++suffixState->Frequency;
    }
    // Its successor is most often the base of the chain about to be built.
    if (model.IsContext(suffixState->Successor())) VORN_PREFETCH(model.Ctx(suffixState->Successor()));
  }

  // At the model order with a text position for successor: its context is
  // built from the text and becomes the top context. No context escaped at
  // this order, so nothing else gains the symbol, and the text needs no new
  // byte: the position already holds what follows.
  if (model.OrderGap == 0 && successor != NullRef) {
    Ref made = MakeSuccessorChain(model, true, suffixState, coding);
    coded->SetSuccessor(made);
    if (made == NullRef) return HandleMemoryInsufficiency(model, top, coding, successor);
    model.TopContext = made;
    return;
  }

  // The symbol goes into the text, so that the states about to point just
  // after it can later build their contexts from what follows.
  *memory.At(memory.TextPointer) = static_cast<uint8_t>(symbol);
  if (++memory.TextPointer >= memory.UnitAreaStart) return HandleMemoryInsufficiency(model, top, coding, successor);

  if (successor == NullRef) {
    successor = DescendForSuccessor(model, suffixState, coding);
  } else if (!model.IsContext(successor)) {
    successor = MakeSuccessorChain(model, false, suffixState, coding);
  }
  if (successor == NullRef) return HandleMemoryInsufficiency(model, top, coding, NullRef);

  // The successor of the states that the contexts escaped from gain below.
  Ref newSuccessor;
  if (model.OrderGap == 1) {
    // The successor lies at the model order, one above them: they lead to
    // it at once, and the byte just written is given up (when the coding
    // context is the top one, the descent has already given it back).
    model.OrderGap = 0;
    newSuccessor = successor;
    if (coding != top) --memory.TextPointer;
  } else if (Frozen) {
    // The frozen model keeps no text: they lead to the successor as well.
    newSuccessor = successor;
    memory.TextPointer = 0;
    model.OrderGap = 0;
  } else {
    // They point just after the byte, the text a later pass builds their
    // context from; the top context moves one order closer to the model's.
    --model.OrderGap;
    newSuccessor = memory.TextPointer;
  }

  // The coding context's weight besides the coded state: its total less
  // the coded frequency and one per other state. A one-symbol context has
  // no total, and its field reads Symbol + 256 x Frequency instead (see
  // LoadTotalField), which the format uses as it is: a large rest that
  // gives every new state a small first count.
  const uint32_t codingSymbols = coding->LastIndex;
  const uint32_t codingRest = uint32_t{LoadTotalField(coding)} - frequency - codingSymbols;
  const uint8_t highSymbol = symbol >= FirstHighSymbol ? FlagHighSymbol : 0;

  // Every context between the top and the coding one escaped: each gains
  // the symbol as its new last state.
  for (Context* context = top; context != coding; context = model.Ctx(context->SuffixContext)) {
    // The context's total before its new state, with a nudge for the escape
    // it has just paid: one more where it holds under a third of the coding
    // context's symbols, so it is likely to meet more new ones.
    uint32_t contextTotal;
    if (context->LastIndex != 0) {
      uint32_t last = context->LastIndex;
      // States sit two to a unit: an odd LastIndex (an even count) has
      // filled the last unit.
      if (last & 1) {
        Ref grown = memory.GrowByOneUnit(context->States, (last + 1) / 2);
        if (grown == NullRef) return HandleMemoryInsufficiency(model, context, coding, successor);
        context->States = grown;
      }
      contextTotal = context->TotalFreq + (3 * last + 1 < codingSymbols ? 1 : 0);
    } else {
      // A one-symbol context has no escape allowance yet: EscapeHint gives
      // it one, from the binary probability at this symbol's last escape
      // from a one-symbol context.
      Ref array = memory.TakeUnits(IndexOfUnits[0]);
      if (array == NullRef) return HandleMemoryInsufficiency(model, context, coding, successor);
      SymbolState* first = model.State(array);
      *first = context->OnlyState();
      context->States = array;
      first->Frequency =
          static_cast<uint8_t>(first->Frequency < DoublingLimit ? 2 * first->Frequency : RulingFirstFrequency);
      contextTotal = static_cast<uint32_t>(model.EscapeHint) + (codingSymbols > 2 ? 1 : 0) + first->Frequency;
    }

    // The new state's first count carries the coded symbol's standing in
    // the coding context over to this one: codedWeight / combinedTotal
    // = 2f (total + 6) / (total + rest) grows with the coded frequency f and
    // this context's total, and falls with the coding context's rest. Steps
    // at 1, 4, 6, 9, 12 and 15 turn it into a count of 1..7 with
    // multiplications only, cheaper than a division per context. A count
    // of 1..3 still raises the total by a full hit: the surplus goes to the
    // escape allowance, as the context has just had to escape.
    const uint32_t codedWeight = 2 * frequency * (contextTotal + 6);
    const uint32_t combinedTotal = contextTotal + codingRest;
    uint32_t newFrequency;
    if (codedWeight < 6 * combinedTotal) {
      newFrequency = 1 + (codedWeight > combinedTotal ? 1 : 0) + (codedWeight >= 4 * combinedTotal ? 1 : 0);
      SetTotalFreq<Frozen>(model, context, contextTotal + HitIncrement);
    } else {
      newFrequency = 4 + (codedWeight > 9 * combinedTotal ? 1 : 0) + (codedWeight > 12 * combinedTotal ? 1 : 0) +
                     (codedWeight > 15 * combinedTotal ? 1 : 0);
      SetTotalFreq<Frozen>(model, context, contextTotal + newFrequency);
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
