// The model's procedures on contexts set up by hand: symbol coding's
// adaptive updates, rescaling, the new-symbol rule of the update, and the
// repairs, pruning and freezing of the restoration.
#include "model/symbol_coding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "model/wide_scan.h"
#include "model_checks.h"

namespace vorn {
namespace {

struct StateShape {
  uint8_t Symbol;
  uint8_t Frequency;
  Ref Successor = NullRef;
};

class ModelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(model.Memory.ReserveBlock(1));
    ASSERT_TRUE(BeginModel(model, 4, 0));
    root = model.TopContext;
  }

  Ref MakeContext(const std::vector<StateShape>& states, uint16_t totalFreq, Ref suffix, uint8_t flags = 0) {
    Ref ref = model.Memory.TakeContext();
    Context* context = model.Ctx(ref);
    context->LastIndex = static_cast<uint8_t>(states.size() - 1);
    context->Flags = flags;
    context->SuffixContext = suffix;
    SymbolState* target = &context->OnlyState();
    if (states.size() > 1) {
      context->TotalFreq = totalFreq;
      context->States = model.Memory.TakeUnits(IndexOfUnits[(states.size() + 1) / 2 - 1]);
      target = model.States(context);
    }
    for (size_t i = 0; i < states.size(); ++i) {
      target[i].Symbol = states[i].Symbol;
      target[i].Frequency = states[i].Frequency;
      target[i].SetSuccessor(states[i].Successor);
    }
    return ref;
  }
  SymbolState* StatesOf(Ref ref) {
    Context* context = model.Ctx(ref);
    return context->LastIndex == 0 ? &context->OnlyState() : model.States(context);
  }

  Model model;
  Ref root = NullRef;
};

// ---- Symbol coding ---------------------------------------------------------

TEST_F(ModelFixture, BinaryHitCapsFrequencyAndProbability) {
  Ref ref = MakeContext({{'a', 196}}, 0, root);
  Context* context = model.Ctx(ref);
  uint16_t& cell = BinaryCell(model, context);
  cell = 16352;
  std::vector<uint8_t> bytes;
  ByteWriter out(bytes);
  RangeEncoder encoder;
  encoder.StartEncoding();
  EncodeInBinaryContext(model, encoder, context, 'a');
  EXPECT_EQ(context->OnlyState().Frequency, 196);
  EXPECT_EQ(cell, 16352);
  EXPECT_EQ(model.PrevHit, 1);
  EXPECT_EQ(model.CodedState, model.RefOf(&context->OnlyState()));

  // The hit moved PrevHit and SuccessRun, so the escape uses another cell.
  uint16_t& escapeCell = BinaryCell(model, context);
  uint32_t p = escapeCell;
  EncodeInBinaryContext(model, encoder, context, 'b');
  EXPECT_EQ(escapeCell, p - ((p + 32) >> 7));
  EXPECT_EQ(model.EscapeHint, EscapeHintTable[escapeCell >> 10]);
  EXPECT_EQ(model.SymbolMask['a'], model.MaskStamp);
  EXPECT_EQ(model.CodedState, NullRef);
  EXPECT_EQ(model.EscapedLastIndex, 0);
}

TEST_F(ModelFixture, FirstStateHitSetsPrevHitWhenItHoldsHalfTheTotal) {
  Ref ref = MakeContext({{'a', 10}, {'b', 9}}, 20, root);
  Context* context = model.Ctx(ref);
  RangeEncoder encoder;
  encoder.StartEncoding();
  model.SuccessRun = 0;
  EncodeInMultiContext<false>(model, encoder, context, 'a');  // 2 x 10 = 20
  EXPECT_EQ(model.PrevHit, 1);
  EXPECT_EQ(model.SuccessRun, 1);
  EXPECT_EQ(StatesOf(ref)[0].Frequency, 14);
  EXPECT_EQ(context->TotalFreq, 24);
}

TEST_F(ModelFixture, LaterHitSwapsOnlyWhenItOvertakes) {
  Ref ref = MakeContext({{'a', 12}, {'b', 8}, {'c', 9}}, 40, root);
  Context* context = model.Ctx(ref);
  RangeEncoder encoder;
  encoder.StartEncoding();
  EncodeInMultiContext<false>(model, encoder, context, 'b');  // 12 = 12: no swap
  EXPECT_EQ(StatesOf(ref)[1].Symbol, 'b');
  EXPECT_EQ(model.CodedState, model.RefOf(&StatesOf(ref)[1]));
  EncodeInMultiContext<false>(model, encoder, context, 'b');  // 16 > 12: one place forward
  EXPECT_EQ(StatesOf(ref)[0].Symbol, 'b');
  EXPECT_EQ(StatesOf(ref)[1].Symbol, 'a');
  EXPECT_EQ(model.CodedState, model.RefOf(&StatesOf(ref)[0]));
  EXPECT_EQ(model.PrevHit, 0);
}

TEST_F(ModelFixture, EscapeEstimatorAdaptsThenStops) {
  EscapeEstimator cell{100, 6, 1};
  Ref ref = MakeContext({{'a', 4}, {'b', 4}}, 10, root);
  for (int hit = 0; hit < 3; ++hit) AfterEscapeHit<false>(model, model.Ctx(ref), &cell, &StatesOf(ref)[1]);
  EXPECT_EQ(cell.ScaledSum, 200);
  EXPECT_EQ(cell.MeanShift, 7);
  EXPECT_EQ(cell.Countdown, 192);
  EXPECT_EQ(model.SuccessRun, model.SuccessRunReset);
}

TEST_F(ModelFixture, ChooseEstimatorColumnsAndTheFloorOfOne) {
  // LastIndex 1: row CountBucket[3] - 3 = 0. TotalFreq 22 = 11 x 2 gives a = 0.
  Ref ref = MakeContext({{'a', 10}, {'b', 10}}, 22, root, FlagHighPredecessor);
  Context* context = model.Ctx(ref);
  model.EscapedLastIndex = 0;  // 2 x 1 < 255 + 0: b = 1
  model.EstimatorTable[0][FlagHighPredecessor + 2].ScaledSum = 7;  // mean 7 >> 3 = 0
  uint32_t escape = 0;
  EscapeEstimator* cell = ChooseEstimator(model, context, escape);
  EXPECT_EQ(cell, &model.EstimatorTable[0][FlagHighPredecessor + 2]);
  EXPECT_EQ(escape, 1u);
  context->TotalFreq = 23;
  cell = ChooseEstimator(model, context, escape);
  EXPECT_EQ(cell, &model.EstimatorTable[0][FlagHighPredecessor + 3]);
  EXPECT_EQ(escape, 56u >> 3);
  EXPECT_EQ(cell->ScaledSum, 56 - 7);
  EXPECT_EQ(ChooseEstimator(model, model.Ctx(root), escape), &model.FullContextEstimator);
  EXPECT_EQ(escape, 1u);
}

// ---- Rescaling -------------------------------------------------------------

TEST_F(ModelFixture, RescaleAtTheModelOrderDropsOnceSeenSymbols) {
  Ref ref = MakeContext({{'a', 125}, {'B', 1}}, 130, root);
  model.CodedState = model.RefOf(&StatesOf(ref)[0]);
  model.OrderGap = 0;
  RescaleFrequencies(model, model.Ctx(ref));
  Context* context = model.Ctx(ref);
  EXPECT_EQ(context->LastIndex, 0);
  EXPECT_EQ(context->OnlyState().Symbol, 'a');
  EXPECT_EQ(context->OnlyState().Frequency, 26);  // (128 + 5 - 1) / 5
  EXPECT_EQ(context->Flags, FlagHighSymbol);
  EXPECT_EQ(model.CodedState, model.RefOf(&context->OnlyState()));
}

TEST_F(ModelFixture, RescaleBelowTheModelOrderKeepsEverySymbol) {
  Ref ref = MakeContext({{'a', 125}, {'b', 1}}, 130, root, FlagHighSymbol);
  model.CodedState = model.RefOf(&StatesOf(ref)[0]);
  model.OrderGap = 1;
  RescaleFrequencies(model, model.Ctx(ref));
  Context* context = model.Ctx(ref);
  EXPECT_EQ(context->LastIndex, 1);
  EXPECT_EQ(StatesOf(ref)[0].Frequency, 65);
  EXPECT_EQ(StatesOf(ref)[1].Frequency, 1);
  EXPECT_EQ(context->TotalFreq, 68);
  EXPECT_EQ(context->Flags, FlagRescaled | FlagHighSymbol);
}

TEST_F(ModelFixture, RescaleMovesTheCodedStateFirstAndSortsStably) {
  // 'c' passed the limit at position 2; after halving 'd' (9 -> 5) ties
  // with 'b' (10 -> 5) and stays behind it, 'e' (12 -> 6) passes both.
  Ref ref = MakeContext({{'a', 20}, {'b', 10}, {'c', 125}, {'d', 9}, {'e', 12}}, 200, root);
  model.CodedState = model.RefOf(&StatesOf(ref)[2]);
  model.OrderGap = 1;
  RescaleFrequencies(model, model.Ctx(ref));
  const char order[] = "caebd";
  const int frequencies[] = {65, 10, 6, 5, 5};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(StatesOf(ref)[i].Symbol, order[i]) << i;
    EXPECT_EQ(StatesOf(ref)[i].Frequency, frequencies[i]) << i;
  }
  // The allowance 200 + 4 - 180 = 24 is halved to 12.
  EXPECT_EQ(model.Ctx(ref)->TotalFreq, 91 + 12);
}

// ---- Update ----------------------------------------------------------------

struct NewSymbolCase {
  const char* Name;
  uint8_t TopFrequency;  // the one-symbol top context's inline frequency
  uint8_t FirstAfter;    // its first state's frequency after taking the array
  uint8_t NewFrequency;
  uint16_t TotalFreq;
};

TEST_F(ModelFixture, OneSymbolTopContextGainsTheSymbolByTheFrequencyRule) {
  // Top context "x" (one symbol) escaped; the symbol was found in its suffix
  // with frequency 8 after the hit, LastIndex 1 and TotalFreq 14, so
  // s0 = 14 - 8 - 1 = 5; EscapeHint 14 from the escape.
  const NewSymbolCase cases[] = {
      {"frequency 29 doubles to 58", 29, 58, 7, 72 + 7},
      {"frequency 30 becomes 120", 30, 120, 7, 134 + 7},
  };
  for (const NewSymbolCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(BeginModel(model, 4, 0));
    root = model.TopContext;
    Ref successor = MakeContext({{'q', 1}}, 0, root);
    Ref coding = MakeContext({{'a', 8, successor}, {'b', 4}}, 14, root);
    Ref top = MakeContext({{'x', c.TopFrequency}}, 0, coding);
    model.TopContext = top;
    model.CodedState = model.RefOf(&StatesOf(coding)[0]);
    model.OrderGap = 3;
    model.EscapeHint = 14;
    UpdateModel<false>(model, model.Ctx(coding));
    Context* context = model.Ctx(top);
    ASSERT_EQ(context->LastIndex, 1);
    EXPECT_EQ(StatesOf(top)[0].Symbol, 'x');
    EXPECT_EQ(StatesOf(top)[0].Frequency, c.FirstAfter);
    EXPECT_EQ(StatesOf(top)[1].Symbol, 'a');
    EXPECT_EQ(StatesOf(top)[1].Frequency, c.NewFrequency);
    EXPECT_EQ(StatesOf(top)[1].Successor(), model.Memory.TextPointer);
    EXPECT_EQ(context->TotalFreq, c.TotalFreq);
    EXPECT_EQ(model.TopContext, successor);
    EXPECT_EQ(model.OrderGap, 2);
  }
}

TEST_F(ModelFixture, OneSymbolCodingContextMakesNewStatesRare) {
  // The coding context is one-symbol {0x61, 5}: its bytes 2-3 read 0x0561,
  // so s0 = 0x0561 - 5 = 1372 and the new state gets frequency 1, while
  // the multi-symbol top context's total still grows by 4.
  Ref successor = MakeContext({{'q', 1}}, 0, root);
  Ref coding = MakeContext({{0x61, 5, successor}}, 0, root);
  Ref top = MakeContext({{'a', 6}, {'b', 6}, {'c', 6}}, 20, coding);
  model.TopContext = top;
  model.CodedState = model.RefOf(&StatesOf(coding)[0]);
  model.OrderGap = 3;
  UpdateModel<false>(model, model.Ctx(coding));
  ASSERT_EQ(model.Ctx(top)->LastIndex, 3);
  EXPECT_EQ(StatesOf(top)[3].Frequency, 1);
  EXPECT_EQ(model.Ctx(top)->TotalFreq, 24);
  EXPECT_EQ(model.Ctx(top)->Flags, FlagHighSymbol);
}

TEST_F(ModelFixture, SuffixUpdateSwapsEqualFrequencyForward) {
  Ref successor = MakeContext({{'q', 1}}, 0, root);
  Ref suffix = MakeContext({{'a', 9}, {'b', 9}}, 20, root);
  Ref coding = MakeContext({{'b', 5, successor}, {'a', 4}}, 12, suffix);
  model.TopContext = coding;
  model.CodedState = model.RefOf(&StatesOf(coding)[0]);
  model.OrderGap = 2;
  UpdateModel<false>(model, model.Ctx(coding));
  EXPECT_EQ(StatesOf(suffix)[0].Symbol, 'b');
  EXPECT_EQ(StatesOf(suffix)[0].Frequency, 11);
  EXPECT_EQ(model.Ctx(suffix)->TotalFreq, 22);
}

TEST_F(ModelFixture, FullTextAreaHandsOverBeforeAnyContextGainsTheSymbol) {
  Ref coding = MakeContext({{'a', 8}, {'b', 4}}, 14, root);
  Ref top = MakeContext({{'x', 3}}, 0, coding);
  model.TopContext = top;
  model.CodedState = model.RefOf(&StatesOf(coding)[0]);
  model.OrderGap = 3;
  model.RestorationMethod = MethodRestart;
  model.Memory.TextPointer = model.Memory.UnitAreaStart - 1;
  UpdateModel<false>(model, model.Ctx(coding));
  EXPECT_EQ(model.Restorations.Restarts, 1u);
  EXPECT_EQ(model.MaskStamp, 0);
  EXPECT_EQ(model.ProgressCounter, 255);
  EXPECT_EQ(model.Memory.UsedBytes(), 1548u);
}

// ---- Restoration -----------------------------------------------------------

// A frozen context's total is fitted to the coder's range only when it is
// above it: at the range itself one count is one unit of range wide, and
// the symbol codes. The halving of {60, 30, 10} under a total of 40,001
// leaves {30, 15, 5} under 20,001. Encoder and decoder decide alike.
TEST_F(ModelFixture, FrozenTotalIsFittedOnlyWhenAboveTheCodersRange) {
  model.RestorationMethod = MethodFreeze;
  model.Frozen = true;
  constexpr uint32_t Range = 40000;
  struct Case {
    uint32_t Total;
    uint32_t Halvings;
    uint32_t RangeAfter;  // one count's width times the first frequency
  } const cases[] = {{Range - 1, 0, 60}, {Range, 0, 60}, {Range + 1, 1, 30}};
  for (const Case& c : cases) {
    for (const bool encoding : {true, false}) {
      SCOPED_TRACE((encoding ? "encoding, total " : "decoding, total ") + std::to_string(c.Total));
      const Ref ref = MakeContext({{'a', 60}, {'b', 30}, {'c', 10}}, static_cast<uint16_t>(c.Total), root);
      const uint32_t before = model.FrozenTotals.Halvings;
      uint32_t rangeAfter = 0;
      if (encoding) {
        RangeEncoder encoder;
        encoder.StartEncoding();
        encoder.Range = Range;
        EncodeInMultiContext<true>(model, encoder, model.Ctx(ref), 'a');
        rangeAfter = encoder.Range;
      } else {
        RangeDecoder decoder;
        decoder.Range = Range;
        DecodeInMultiContext<true>(model, decoder, model.Ctx(ref));
        EXPECT_EQ(model.CodedState, model.RefOf(&StatesOf(ref)[0]));
        rangeAfter = decoder.Range;
      }
      EXPECT_EQ(model.FrozenTotals.Halvings - before, c.Halvings);
      EXPECT_EQ(rangeAfter, c.RangeAfter);
    }
  }
  // Halving goes on while the total is still above the range: 20,001
  // against 20,000, 20,001 and 20,002.
  for (const auto& [range, halvings] : {std::pair<uint32_t, uint32_t>{20000, 2}, {20001, 1}, {20002, 1}}) {
    const Ref ref = MakeContext({{'a', 60}, {'b', 30}, {'c', 10}}, 40001, root);
    const uint32_t before = model.FrozenTotals.Halvings;
    const uint32_t total = FitTotalToRange(model, model.Ctx(ref), range);
    EXPECT_EQ(model.FrozenTotals.Halvings - before, halvings) << "range " << range;
    EXPECT_LE(total, range);
    if (halvings == 1) {
      EXPECT_EQ(total, 20001u);
    }
  }
}

TEST_F(ModelFixture, CompactContextHalvesFrequenciesAndAllowance) {
  Ref ref = MakeContext({{'a', 124}, {'b', 3}, {'c', 1}}, 136, root, FlagRescaled | FlagHighPredecessor);
  CompactContext(model, model.Ctx(ref), 2, 1);
  EXPECT_EQ(StatesOf(ref)[0].Frequency, 62);
  EXPECT_EQ(StatesOf(ref)[1].Frequency, 2);
  EXPECT_EQ(StatesOf(ref)[2].Frequency, 1);
  EXPECT_EQ(model.Ctx(ref)->TotalFreq, 69);
  EXPECT_EQ(model.Ctx(ref)->Flags, FlagRescaled | FlagHighPredecessor | FlagHighSymbol);
  CompactContext(model, model.Ctx(ref), 2, 0);
  EXPECT_EQ(model.Ctx(ref)->TotalFreq, 69);
  EXPECT_EQ(model.Ctx(ref)->Flags, FlagHighPredecessor | FlagHighSymbol);
}

TEST_F(ModelFixture, TakingTheSymbolBackReturnsToTheOneSymbolForm) {
  // The top context was one-symbol and took its array in the interrupted
  // update: its first frequency f there ends as (f + 11) / 8 inline.
  const std::pair<int, int> cases[] = {{10, 2}, {13, 3}, {4, 1}};
  for (auto [arrayFrequency, inlineFrequency] : cases) {
    SCOPED_TRACE(arrayFrequency);
    Ref coding = MakeContext({{'a', 8}, {'b', 4}}, 14, root);
    Ref top = MakeContext({{'x', static_cast<uint8_t>(arrayFrequency)}, {'a', 3}}, 20, coding);
    model.TopContext = top;
    model.RestorationMethod = MethodFreeze;
    model.Frozen = true;
    HandleMemoryInsufficiency(model, model.Ctx(coding), model.Ctx(coding), coding);
    Context* context = model.Ctx(top);
    EXPECT_EQ(context->LastIndex, 0);
    EXPECT_EQ(context->OnlyState().Symbol, 'x');
    EXPECT_EQ(context->OnlyState().Frequency, inlineFrequency);
    EXPECT_EQ(model.TopContext, coding);
    EXPECT_EQ(model.Memory.TextPointer, 0u);
  }
}

TEST_F(ModelFixture, AgingTheContextsThatEscaped) {
  struct Case {
    std::vector<StateShape> States;
    uint16_t TotalFreq;
    int ExpectedFrequency;  // first state's, after aging
    uint16_t ExpectedTotal;
  };
  std::vector<StateShape> eleven;
  for (int i = 0; i < 11; ++i) eleven.push_back({static_cast<uint8_t>('a' + i), i == 0 ? uint8_t{60} : uint8_t{9}});
  const Case cases[] = {
      {{{'x', 7}}, 0, 4, 0},
      {{{'x', 1}}, 0, 1, 0},
      // 165 + 4 = 169 > 4 x 10 + 128: halved, the allowance 19 to 10.
      {eleven, 165, 30, 30 + 10 * 5 + 10},
      {eleven, 164, 60, 168},  // 168 is not above 168
  };
  for (const Case& c : cases) {
    Ref coding = MakeContext({{'a', 8}, {'b', 4}}, 14, root);
    Ref stop = MakeContext(c.States, c.TotalFreq, coding);
    model.TopContext = stop;
    model.RestorationMethod = MethodFreeze;
    model.Frozen = true;
    HandleMemoryInsufficiency(model, model.Ctx(stop), model.Ctx(coding), coding);
    EXPECT_EQ(StatesOf(stop)[0].Frequency, c.ExpectedFrequency);
    if (c.States.size() > 1) {
      EXPECT_EQ(model.Ctx(stop)->TotalFreq, c.ExpectedTotal);
    }
  }
}

TEST_F(ModelFixture, PruningStripsTheTreeFromTheLeaves) {
  ASSERT_TRUE(BeginModel(model, 12, MethodCutOff));
  root = model.TopContext;
  // A chain of one-symbol contexts 'a' x depth from the root's state 'a';
  // the deepest holds a text position.
  Ref chain[12];
  Ref parent = root;
  for (int depth = 1; depth <= 11; ++depth) {
    chain[depth] = MakeContext({{'a', 2, depth == 11 ? Ref{5} : NullRef}}, 0, parent);
    if (depth == 1) {
      model.States(model.Ctx(root))['a'].SetSuccessor(chain[1]);
    } else {
      model.Ctx(chain[depth - 1])->OnlyState().SetSuccessor(chain[depth]);
    }
    parent = chain[depth];
  }
  model.States(model.Ctx(root))['b'].SetSuccessor(7);  // a text position
  PruneContextTree(model, root, 0);
  // Depth 11 had only a text position: released; depth 10 lost its
  // successor and is deeper than 9: released; depth 9 survives this pass.
  EXPECT_EQ(model.Ctx(chain[9])->OnlyState().Successor(), NullRef);
  EXPECT_TRUE(test::IsFreeUnit(model, chain[10]));
  EXPECT_EQ(model.Ctx(chain[8])->OnlyState().Successor(), chain[9]);
  SymbolState* rootStates = model.States(model.Ctx(root));
  EXPECT_EQ(model.Ctx(root)->LastIndex, 255);
  int withSuccessor = 0;
  for (int i = 0; i < 256; ++i) withSuccessor += rootStates[i].Successor() != NullRef;
  EXPECT_EQ(withSuccessor, 1);
  PruneContextTree(model, root, 0);
  EXPECT_TRUE(test::IsFreeUnit(model, chain[9]) || model.Memory.UnitAreaStart > chain[9]);
  EXPECT_EQ(model.Ctx(chain[8])->OnlyState().Successor(), NullRef);
}

TEST_F(ModelFixture, FreezingReleasesLeavesWithOneSymbolSuffixes) {
  ASSERT_TRUE(BeginModel(model, 6, MethodFreeze));
  root = model.TopContext;
  // Leaves without successors: "c" and "zc" (suffix "c") and "zb" (suffix
  // the multi-symbol "b").
  Ref c = MakeContext({{'x', 3}}, 0, root);
  Ref b = MakeContext({{'x', 3}, {'y', 2}}, 8, root, FlagHighSymbol);
  Ref zb = MakeContext({{'x', 2}}, 0, b);
  Ref zc = MakeContext({{'x', 2}}, 0, c);
  Ref z = MakeContext({{'b', 2, zb}, {'c', 2, zc}}, 6, root, FlagHighSymbol);
  SymbolState* rootStates = model.States(model.Ctx(root));
  rootStates['b'].SetSuccessor(b);
  rootStates['c'].SetSuccessor(c);
  rootStates['z'].SetSuccessor(z);
  FreezeContextTree(model, root, 0);
  EXPECT_EQ(rootStates['c'].Successor(), c);       // kept: its suffix, the root, is multi-symbol
  EXPECT_EQ(StatesOf(z)[0].Successor(), zb);       // kept: "b" is multi-symbol
  EXPECT_EQ(StatesOf(z)[1].Successor(), NullRef);  // released: "c" is one-symbol
  EXPECT_EQ(test::CheckModelTree(model), "");
}

TEST_F(ModelFixture, FreezingReleasesContextsWhoseSuffixWentEarlierInThePass) {
  ASSERT_TRUE(BeginModel(model, 6, MethodFreeze));
  root = model.TopContext;
  // Root states are walked from the last, so "bc" (under 'b') is released
  // before "abc" (under 'a') is reached; "abc" must go with it, or its
  // suffix link would lead into a free unit.
  Ref c = MakeContext({{'d', 3}}, 0, root);
  Ref bc = MakeContext({{'d', 2}}, 0, c);
  Ref b = MakeContext({{'c', 2, bc}}, 0, root);
  Ref abc = MakeContext({{'d', 2}}, 0, bc);
  Ref ab = MakeContext({{'c', 2, abc}}, 0, b);
  Ref a = MakeContext({{'b', 2, ab}}, 0, root);
  SymbolState* rootStates = model.States(model.Ctx(root));
  rootStates['a'].SetSuccessor(a);
  rootStates['b'].SetSuccessor(b);
  rootStates['c'].SetSuccessor(c);
  FreezeContextTree(model, root, 0);
  EXPECT_TRUE(test::IsFreeUnit(model, bc));
  EXPECT_TRUE(test::IsFreeUnit(model, abc));
  EXPECT_TRUE(test::IsFreeUnit(model, ab));  // its suffix "b" is one-symbol
  EXPECT_EQ(model.Ctx(a)->OnlyState().Successor(), NullRef);
  EXPECT_EQ(model.Ctx(b)->OnlyState().Successor(), NullRef);
  EXPECT_EQ(test::CheckModelTree(model), "");
}

// ---- The wide scans of large contexts --------------------------------------

// Every symbol of contexts of several sizes (whole chunks of 16, 32 and
// 64 states, narrower chunks after wider ones, ragged tails of 1 to 63,
// the full 256), under a random mask, against the plain sums: where the
// symbol is, what lies before it, the whole sum, and the decoder's search
// for every count; in every width the processor has.
enum class Width { Ssse3, Avx2, Avx512 };
class WideScans : public ::testing::TestWithParam<Width> {};

TEST_P(WideScans, MatchThePlainLoopsForEverySymbolAndCount) {
  if (!WideScansOn) GTEST_SKIP() << "the processor has no wide scans";
  const Width width = GetParam();
  if (width >= Width::Avx2 && !WideScansAvx2) GTEST_SKIP() << "the processor has no AVX2";
  if (width == Width::Avx512 && !WideScansAvx512) GTEST_SKIP() << "the processor has no AVX-512 with VBMI";
  struct Restore {
    bool Avx2 = WideScansAvx2, Avx512 = WideScansAvx512;
    ~Restore() { WideScansAvx2 = Avx2, WideScansAvx512 = Avx512; }
  } restore;
  const bool avx2 = width >= Width::Avx2;
  WideScansAvx2 = avx2;
  WideScansAvx512 = width == Width::Avx512;
  std::mt19937 random(7);
  for (int count : {16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 100, 127, 128, 129, 200, 255, 256}) {
    SCOPED_TRACE(count);
    std::vector<int> symbols(256);
    std::iota(symbols.begin(), symbols.end(), 0);
    std::shuffle(symbols.begin(), symbols.end(), random);
    // Room for a ragged last chunk's worth of bytes past the states, which
    // the scans must not read as states.
    std::vector<SymbolState> states(count + 16, SymbolState{0, 200, {}});
    for (int i = 0; i < count; ++i)
      states[i] = {static_cast<uint8_t>(symbols[i]), static_cast<uint8_t>(1 + random() % 255), {}};
    uint8_t mask[256] = {};
    const uint8_t stamp = 9;
    for (int s = 0; s < 256; ++s) mask[s] = random() % 3 == 0 ? stamp : random() % 2 == 0 ? stamp - 1 : 0;

    auto open = [&](int i) { return mask[states[i].Symbol] != stamp ? uint32_t{states[i].Frequency} : 0u; };
    uint32_t total = 0;
    for (int i = 0; i < count; ++i) total += open(i);
    for (int symbol = -1; symbol < 256; ++symbol) {
      const int at = static_cast<int>(std::find_if(states.begin(), states.begin() + count,
                                                   [&](const SymbolState& state) { return state.Symbol == symbol; }) -
                                      states.begin());
      uint32_t before = 0;
      for (int i = 0; i < at; ++i) before += open(i);
      const EncoderScan scan = WideEncoderScan(states.data(), count, symbol, mask, stamp);
      ASSERT_EQ(scan.Position, at) << symbol;
      ASSERT_EQ(scan.Before, before) << symbol;
      ASSERT_EQ(scan.Total, total) << symbol;
      // The update's search by sixteens finds the symbol or stops where
      // they end, before it.
      if (at < count) {
        const int wholeSixteens = count / 16 * 16;
        ASSERT_EQ(WideFindSymbol(states.data(), count, symbol), !avx2 ? 0 : at < wholeSixteens ? at : wholeSixteens)
            << symbol;
      }
    }
    uint8_t openBytes[256];
    ASSERT_EQ(WideUnmaskedSum(states.data(), count, mask, stamp, openBytes), total);
    for (uint32_t target = 0; target < total; ++target) {
      size_t high = 0, plainHigh = 0;
      int plain = 0;
      for (;; ++plain) {
        plainHigh += open(plain);
        if (plainHigh > target) break;
      }
      ASSERT_EQ(WideFindByCount(openBytes, count, target, high), plain) << target;
      ASSERT_EQ(high, plainHigh) << target;
    }
  }
}
INSTANTIATE_TEST_SUITE_P(EachWidth, WideScans, ::testing::Values(Width::Ssse3, Width::Avx2, Width::Avx512),
                         [](const ::testing::TestParamInfo<Width>& info) {
                           return info.param == Width::Ssse3 ? "ssse3" : info.param == Width::Avx2 ? "avx2" : "avx512";
                         });

}  // namespace
}  // namespace vorn
