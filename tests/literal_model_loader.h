// A plain reading of a model file into a model, for tests: each record is
// read as it comes and each context and state array taken from the
// allocator right there, without a single check. The project's loader must
// give exactly this model whenever it loads a file, down to where every
// record lies in the block.
#pragma once

#include <span>
#include <sstream>
#include <string>

#include "model/model_internal.h"

namespace vorn::test {

namespace detail {

struct LiteralReader {
  Model& Target;
  std::span<const uint8_t> File;
  size_t Position = 1;
  bool RanOut = false;

  uint8_t Next() { return File[Position++]; }

  Ref Take(Ref ref) {
    if (ref == NullRef) RanOut = true;
    return ref;
  }

  void Read(Ref contextRef, int predecessor) {
    Context* context = Target.Ctx(contextRef);
    context->SuffixContext = NullRef;
    context->LastIndex = Next();
    context->Flags = predecessor >= 64 ? FlagHighPredecessor : 0;
    const int n = context->LastIndex;
    if (n == 0) {
      const uint8_t info = Next();
      SymbolState& only = context->OnlyState();
      only.Frequency = info;
      only.Symbol = Next();
      if (only.Symbol >= 64) context->Flags |= FlagHighSymbol;
      only.SetSuccessor(NullRef);
      if (info & 0x80) {
        only.Frequency &= 0x7F;
        const Ref child = Take(Target.Memory.TakeContext());
        if (RanOut) return;
        only.SetSuccessor(child);
        Read(child, only.Symbol);
      }
      return;
    }
    context->States = Take(Target.Memory.TakeUnits(IndexOfUnits[(n + 2) / 2 - 1]));
    if (RanOut) return;
    SymbolState* states = Target.States(context);
    for (int k = 0; k <= n; ++k) {
      states[k].Frequency = Next();
      states[k].Symbol = Next();
      if (states[k].Symbol >= 64) context->Flags |= FlagHighSymbol;
    }
    const int escape = states[0].Frequency & 0x7F;
    if (escape < n && escape < 127) context->Flags |= FlagRescaled;
    uint16_t total = static_cast<uint16_t>(escape);
    for (int k = 0; k <= n; ++k) {
      states[k].SetSuccessor(NullRef);
      if (states[k].Frequency & 0x80) {
        states[k].Frequency &= 0x7F;
        const Ref child = Take(Target.Memory.TakeContext());
        if (RanOut) return;
        states[k].SetSuccessor(child);
        Read(child, states[k].Symbol);
        if (RanOut) return;
      }
      states[k].Frequency = static_cast<uint8_t>(k == 0 ? 64 : states[k - 1].Frequency - states[k].Frequency);
      total = static_cast<uint16_t>(total + states[k].Frequency);
    }
    if (escape > 32) {
      total = static_cast<uint16_t>(escape / 2);
      for (int k = 0; k <= n; ++k) {
        states[k].Frequency = static_cast<uint8_t>(states[k].Frequency - (3 * states[k].Frequency) / 4);
        total = static_cast<uint16_t>(total + states[k].Frequency);
      }
    }
    context->TotalFreq = total;
  }

  void Link(Ref contextRef) {
    Context* context = Target.Ctx(contextRef);
    if (context->LastIndex == 0) {
      const Ref child = context->OnlyState().Successor();
      if (child == NullRef) return;
      Context* suffix = Target.Ctx(context->SuffixContext);
      Target.Ctx(child)->SuffixContext = FindAnyState(Target, suffix, context->OnlyState().Symbol)->Successor();
      return Link(child);
    }
    SymbolState* states = Target.States(context);
    for (int k = 0; k <= context->LastIndex; ++k) {
      const Ref child = states[k].Successor();
      if (child == NullRef) continue;
      Target.Ctx(child)->SuffixContext =
          context->SuffixContext == NullRef
              ? contextRef
              : FindState(Target, Target.Ctx(context->SuffixContext), states[k].Symbol)->Successor();
      Link(child);
    }
  }
};

inline std::string CompareTrees(const Model& a, const Model& b, Ref ref, int depth) {
  std::ostringstream problem;
  const Context* x = a.Ctx(ref);
  const Context* y = b.Ctx(ref);
  if (x->LastIndex != y->LastIndex || x->Flags != y->Flags || x->SuffixContext != y->SuffixContext) {
    problem << "context " << ref << " at depth " << depth << " differs";
    return problem.str();
  }
  const int count = x->LastIndex + 1;
  const SymbolState* xs = x->LastIndex == 0 ? &const_cast<Context*>(x)->OnlyState() : a.States(x);
  const SymbolState* ys = y->LastIndex == 0 ? &const_cast<Context*>(y)->OnlyState() : b.States(y);
  if (x->LastIndex != 0 && (x->TotalFreq != y->TotalFreq || x->States != y->States)) {
    problem << "context " << ref << ": total or state array differs";
    return problem.str();
  }
  for (int k = 0; k < count; ++k) {
    if (xs[k].Symbol != ys[k].Symbol || xs[k].Frequency != ys[k].Frequency || xs[k].Successor() != ys[k].Successor()) {
      problem << "context " << ref << ", state " << k << " differs";
      return problem.str();
    }
    if (xs[k].Successor() != NullRef) {
      std::string below = CompareTrees(a, b, xs[k].Successor(), depth + 1);
      if (!below.empty()) return below;
    }
  }
  return "";
}

}  // namespace detail

// Starts `model` (its block reserved) at `order` without a model, then
// lays the block out afresh, takes the root and reads the whole file into
// it as it comes. False when the allocator refused a request; the model is
// then half read.
inline bool LoadLiterally(Model& model, std::span<const uint8_t> file, int order) {
  model.Pretrained = nullptr;
  if (!BeginModel(model, order, MethodRestart)) return false;
  model.Memory.ResetAllocator();
  const Ref root = model.Memory.TakeContext();
  model.Ctx(root)->SuffixContext = NullRef;
  model.TopContext = root;
  detail::LiteralReader reader{model, file};
  reader.Read(root, 255);
  if (reader.RanOut) return false;
  reader.Link(root);
  return true;
}

// Empty when both models hold the same tree at the same places in their
// blocks and their allocators stand alike; otherwise the first difference.
inline std::string CompareModels(const Model& a, const Model& b) {
  const UnitAllocator& x = a.Memory;
  const UnitAllocator& y = b.Memory;
  if (x.BlockBytes != y.BlockBytes || x.TextPointer != y.TextPointer || x.UnitAreaStart != y.UnitAreaStart ||
      x.GapBottom != y.GapBottom || x.GapTop != y.GapTop || x.CoalesceCountdown != y.CoalesceCountdown) {
    return "the allocators' layouts differ";
  }
  for (int c = 0; c < SizeClassCount; ++c) {
    if (x.FreeRunLists[c].Count != y.FreeRunLists[c].Count || x.FreeRunLists[c].First != y.FreeRunLists[c].First) {
      return "free list " + std::to_string(c) + " differs";
    }
  }
  if (a.TopContext != b.TopContext) return "the top contexts differ";
  return detail::CompareTrees(a, b, a.TopContext, 0);
}

}  // namespace vorn::test
