// Pruning by removal cost and the threshold search of size fitting.
#include "trainer/model_fitting.h"

#include <algorithm>
#include <cmath>

namespace vorn::trainer {
namespace {

// Per-symbol corrections of the cost: keeping a symbol costs file space, and
// removing a context's last symbol also saves coding its escapes.
constexpr double SymbolBitsPerCount = 0.02;
constexpr double EscapeBitsPerCount = 0.02;

// Floors under which a symbol goes whatever its cost, because its share is
// too small to pay for its two bytes: a count below 1/64 of the mean count
// of its context's symbols, or, in a one-symbol context, below a quarter of
// the context's escapes. Both tests are unsigned 32-bit products: huge counts
// wrap, and the model's bytes depend on how.
constexpr uint32_t MeanShareDivisor = 64;
constexpr uint32_t EscapeShareDivisor = 4;

// The threshold search: the first step, the bounds of a secant step
// relative to the current threshold, the size under which steps are halved
// (within a quarter above the budget) and the least step, which keeps every
// attempt pruning further.
constexpr double FirstThresholdStep = 1.0;
constexpr double LargestStepFactor = 2.0;
constexpr double SmallestStepFactor = 0.5;
constexpr double DampedSizeFactor = 1.25;
constexpr double LeastThresholdStep = 0.01;

double BitsPerNat() {
  static const double bitsPerNat = 1.0 / std::log(2.0);
  return bitsPerNat;
}

// Decides a multi-symbol context of the level being pruned. States are
// scanned from the last; every removal moves the state's count to the
// context's escapes and to the suffix context, and the scan starts again
// from the new last state, because those changes alter every other cost.
Ref PruneMultiSymbol(TrainerModel& m, FittingState& fs, Ref c) {
  Ref suffix = m.Suffix(c);
  assert(suffix != NullRef && m.LastIndex(suffix) != 0);
  Ref states = m.States(c);
  int n = m.LastIndex(c);
  for (int k = 0; k <= n; ++k) fs.SymbolMarks[m.Symbol(states + StateBytes * k)] = 1;
  uint32_t total = m.TotalCount(suffix) + m.EscapeCount(suffix);
  uint32_t escapeMass = m.EscapeCount(suffix);
  int suffixLast = m.LastIndex(suffix);
  Ref suffixStates = m.States(suffix);
  for (int k = 0; k <= suffixLast; ++k) {
    Ref q = suffixStates + StateBytes * k;
    if (fs.SymbolMarks[m.Symbol(q)] == 0) escapeMass += m.Count(q);
  }

  int p = n;
  while (p >= 0) {
    Ref ps = states + StateBytes * static_cast<uint32_t>(p);
    fs.SymbolMarks[m.Symbol(ps)] = 0;
    if (m.Needed(ps) != 0 || m.Successor(ps) != NullRef) {
      --p;
      continue;
    }
    Ref q = m.FindState(suffix, m.Symbol(ps));
    uint32_t f = m.Count(ps);
    uint32_t e = m.EscapeCount(c);
    uint32_t g = m.Count(q);
    double cost = RemovalNats({double(f), double(e), double(g), double(total), double(escapeMass)}) * BitsPerNat();
    if (n != 0) {
      cost += SymbolBitsPerCount * f;
    } else {
      cost -= EscapeBitsPerCount * e;
    }
    uint32_t scaledCount = MeanShareDivisor * f * static_cast<uint32_t>(n + 1);
    // A cost that is not a number fails the first test: the state goes.
    if (cost >= fs.PruneThreshold && scaledCount >= m.TotalCount(c)) {
      --p;
      continue;
    }
    m.SetTotalCount(c, m.TotalCount(c) - f);
    m.SetEscapeCount(c, e + f);
    m.SetCount(q, g + f);
    m.SetTotalCount(suffix, m.TotalCount(suffix) + f);
    escapeMass += g + f;
    total += f;
    for (int k = p; k < n; ++k) m.SwapStates(states + StateBytes * k, states + StateBytes * (k + 1));
    --n;
    p = n;
  }

  for (int k = n; k >= 0; --k) {
    Ref ps = states + StateBytes * static_cast<uint32_t>(k);
    m.SetNeeded(m.FindState(suffix, m.Symbol(ps)), 1);
    m.SetNeeded(ps, 0);
  }
  if (n < 0) return NullRef;
  m.SetLastIndex(c, n);
  fs.ModelSize += RecordBytes(n);
  fs.ContextCount += 1;
  if (n == 0) std::memcpy(m.Memory.At(TrainerModel::OnlyState(c)), m.Memory.At(states), StateBytes);
  return c;
}

Ref PruneOneSymbol(TrainerModel& m, FittingState& fs, Ref c) {
  Ref suffix = m.Suffix(c);
  Ref only = TrainerModel::OnlyState(c);
  bool suffixIsMulti = m.LastIndex(suffix) != 0;
  Ref q;
  uint32_t total;
  uint32_t escapeMass;
  if (suffixIsMulti) {
    q = m.FindState(suffix, m.Symbol(only));
    total = m.TotalCount(suffix) + m.EscapeCount(suffix);
    escapeMass = total - m.Count(q);
  } else {
    q = TrainerModel::OnlyState(suffix);
    assert(m.Symbol(q) == m.Symbol(only));
    escapeMass = m.EscapeCount(suffix);
    total = escapeMass + m.Count(q);
  }
  if (m.Successor(only) == NullRef && m.Needed(only) == 0) {
    uint32_t f = m.Count(only);
    uint32_t e = m.EscapeCount(c);
    uint32_t g = m.Count(q);
    double cost = RemovalNats({double(f), double(e), double(g), double(total), double(escapeMass)}) * BitsPerNat();
    cost -= EscapeBitsPerCount * e;
    // A cost that is not a number fails this test: only the count test can
    // remove the context then.
    if (fs.PruneThreshold > cost || EscapeShareDivisor * f < e) {
      m.SetCount(q, g + f);
      if (suffixIsMulti) m.SetTotalCount(suffix, m.TotalCount(suffix) + f);
      return NullRef;
    }
  }
  fs.ContextCount += 1;
  fs.ModelSize += RecordBytes(0);
  m.SetNeeded(only, 0);
  m.SetNeeded(q, 1);
  return c;
}

}  // namespace

// The four terms, in order: the symbol's own occurrences coded by an escape
// and then in the suffix context; the escapes, more frequent now but meeting
// the symbol unmasked in the suffix context; the suffix context's other
// occurrences, whose total grows by f; and the saving on the suffix context's
// own occurrences of the symbol. Summed term by term in this order.
double RemovalNats(const RemovalInputs& in) {
  const double f = in.Count;
  const double e = in.Escapes;
  const double g = in.SuffixCount;
  const double t = in.SuffixTotal;
  const double mass = in.EscapeMass;
  double nats = f * std::log(f * (mass + f + g) / ((f + g) * (e + f)));
  if (e != 0) nats += e * std::log(e * (mass + f + g) / ((e + f) * mass));
  if (e != t) nats += (t - e) * std::log((t + f) / t);
  if (g != 0) nats -= g * std::log((f + g) / g);
  return nats;
}

Ref PruneLevel(TrainerModel& m, FittingState& fs, Ref c, int depth, int level) {
  if (depth < level) {
    for (int k = m.LastIndex(c); k >= 0; --k) {
      Ref s = m.StateAt(c, k);
      Ref child = m.Successor(s);
      if (child != NullRef) m.SetSuccessor(s, PruneLevel(m, fs, child, depth + 1, level));
    }
    return c;
  }
  return m.LastIndex(c) != 0 ? PruneMultiSymbol(m, fs, c) : PruneOneSymbol(m, fs, c);
}

void NextThreshold(ThresholdSearch& search, uint32_t modelSize, uint32_t budgetBytes) {
  const double budget = budgetBytes;
  const double b = search.Threshold;
  const uint32_t p0 = search.PreviousSize;
  const double q0 = search.PreviousThreshold;
  search.PreviousSize = modelSize;
  search.PreviousThreshold = b;
  double next;
  if (search.Attempt == 0) {
    next = b + FirstThresholdStep;
  } else {
    // Sizes are differenced as doubles: they usually fall from one attempt
    // to the next.
    // An attempt that removed nothing gives no slope: step as at the start.
    double secant = modelSize == p0 ? b + FirstThresholdStep
                                    : q0 + (budget - p0) * (b - q0) / (double(modelSize) - double(p0));
    // Bounded, because the size falls in steps and a secant through two
    // close points can shoot far past the budget or stall.
    next = secant > LargestStepFactor * b ? LargestStepFactor * b : std::max(secant, SmallestStepFactor * b);
    // Near the budget a half step overshoots less, so less is pruned beyond
    // what the budget needs.
    if (modelSize < DampedSizeFactor * budget) next = (b + next) / 2;
    if (next - b < LeastThresholdStep) next = b + LeastThresholdStep;
  }
  search.Threshold = next;
  ++search.Attempt;
}

uint32_t FitModelSize(TrainerModel& m, uint32_t budgetBytes, const FittingObserver& observer) {
  FittingState fs;
  ThresholdSearch search;
  for (;;) {
    fs.PruneThreshold = search.Threshold;
    if (observer.AttemptStarted) observer.AttemptStarted(search.Threshold);
    fs.ContextCount = 1;
    fs.ModelSize = EmptyModelBytes;
    // Longest contexts first: a context may lose a symbol only once nothing
    // longer that survives this attempt depends on it. Each attempt prunes
    // what the earlier ones left.
    for (int level = m.ModelOrder; level >= 1; --level) PruneLevel(m, fs, m.Root, 0, level);
    if (observer.AttemptFinished) observer.AttemptFinished(fs.ModelSize, fs.ContextCount);
    if (fs.ModelSize <= budgetBytes) return fs.ModelSize;
    NextThreshold(search, fs.ModelSize, budgetBytes);
  }
}

}  // namespace vorn::trainer
