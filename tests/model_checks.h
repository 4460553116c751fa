// Structural checks of a model in its block, for tests: every context that
// the model can reach is live, its suffix link leads to a live context that
// holds all its symbols, and frequencies, totals and flags stay in their
// bounds.
#pragma once

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "model/model_internal.h"

namespace vorn::test {

inline bool IsFreeUnit(const Model& model, Ref unit) {
  uint32_t marker;
  std::memcpy(&marker, model.Memory.At(unit), 4);
  return marker == FreeRunMarker;
}

// Empty when the model is sound; otherwise what is wrong and where.
inline std::string CheckModelTree(const Model& model) {
  Ref root = model.TopContext;
  while (model.Ctx(root)->SuffixContext != NullRef) root = model.Ctx(root)->SuffixContext;
  std::set<Ref> seen{root};
  std::vector<Ref> pending{root, model.TopContext};
  std::ostringstream problem;
  while (!pending.empty()) {
    Ref ref = pending.back();
    pending.pop_back();
    if (ref < model.Memory.UnitAreaStart || ref + UnitBytes > model.Memory.BlockBytes) {
      problem << "context " << ref << " outside the unit area";
      break;
    }
    if (IsFreeUnit(model, ref)) {
      problem << "context " << ref << " is a free run";
      break;
    }
    Context* context = model.Ctx(ref);
    const int last = context->LastIndex;
    SymbolState* states = last == 0 ? &context->OnlyState() : model.States(context);
    if (last == 0 && (context->Flags & FlagRescaled)) problem << "one-symbol context " << ref << " marked rescaled; ";
    if (context->SuffixContext == NullRef) {
      if (ref != root || last != 255) problem << "context " << ref << " without suffix; ";
    } else if (IsFreeUnit(model, context->SuffixContext)) {
      problem << "suffix of context " << ref << " is a free run";
      break;
    } else {
      Context* suffix = model.Ctx(context->SuffixContext);
      for (int i = 0; i <= last; ++i) {
        bool present = false;
        const SymbolState* others = suffix->LastIndex == 0 ? &suffix->OnlyState() : model.States(suffix);
        for (int j = 0; j <= suffix->LastIndex && !present; ++j) present = others[j].Symbol == states[i].Symbol;
        if (!present) problem << "symbol " << int{states[i].Symbol} << " of context " << ref << " not in its suffix; ";
      }
    }
    std::set<int> symbols;
    uint32_t sum = 0;
    for (int i = 0; i <= last; ++i) {
      sum += states[i].Frequency;
      if (!symbols.insert(states[i].Symbol).second) problem << "symbol twice in context " << ref << "; ";
      int limit = last == 0 ? MaxBinaryFrequency : MaxFrequency;
      if (states[i].Frequency == 0 || states[i].Frequency > limit)
        problem << "frequency " << int{states[i].Frequency} << " in context " << ref << "; ";
      Ref successor = states[i].Successor();
      if (model.IsContext(successor) && seen.insert(successor).second) pending.push_back(successor);
    }
    // Every escape needs room in the total beside the frequencies.
    if (last != 0 && context->TotalFreq <= sum)
      problem << "total " << context->TotalFreq << " of context " << ref << " not above its frequencies' " << sum
              << "; ";
    if (!problem.str().empty()) break;
  }
  return problem.str();
}

}  // namespace vorn::test
