// Starting from a pretrained model: what the loader builds from the records
// of a model file, when a model is used or passed over, the checks that
// turn damaged files away before anything is built, the allocator deciding
// what fits, and streams coded with the golden model file.
#include "model/pretrained_model.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "tests/literal_model_loader.h"
#include "model/model_internal.h"
#include "model_checks.h"
#include "sha256.h"
#include "stream_test_support.h"

namespace vorn {
namespace {

using namespace vorn::test;

// Depth 2: every root entry at 64 with escape value 1; 'A' leads to the
// one-symbol "A" {B}, and 'z' to "z" {A, info 0x85} whose child "zA" {B}
// has "A" as its suffix.
Bytes SmallModel(uint8_t maxDepth = 2, uint8_t deepSymbol = 'B') {
  Bytes file = {maxDepth, 0xFF};
  for (int symbol = 0; symbol < 256; ++symbol) {
    uint8_t info = symbol == 0 ? 0x01 : 0x00;
    if (symbol == 'A' || symbol == 'z') info |= 0x80;
    file.push_back(info);
    file.push_back(static_cast<uint8_t>(symbol));
  }
  const uint8_t records[] = {0x00, 0x03, 'B', 0x00, 0x85, 'A', 0x00, 0x02, deepSymbol};
  file.insert(file.end(), std::begin(records), std::end(records));
  return file;
}

class PretrainedStart : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(model.Memory.ReserveBlock(1)); }
  // A full start from the file's checked model; false when the file is
  // refused by the checks or by the allocator.
  bool Start(const Bytes& file, int order = 4) {
    held = PretrainedModel::FromBytes(file);
    if (!held) return false;
    model.Pretrained = &*held;
    return BeginModel(model, order, 0);
  }
  Context* Root() { return model.Ctx(model.TopContext); }
  SymbolState* RootStates() { return model.States(Root()); }
  Context* ChildOfRoot(uint8_t symbol) { return model.Ctx(RootStates()[symbol].Successor()); }
  Model model;
  std::optional<PretrainedModel> held;
};

TEST_F(PretrainedStart, EmptyTextModelGivesTheRootItsTrainedFrequencies) {
  ASSERT_TRUE(Start(EmptyTextModel()));
  // E = 64 > 32: frequencies 64 -> 16 and 1 -> 1, total 32 + 16 + 255.
  EXPECT_EQ(Root()->TotalFreq, 303);
  EXPECT_EQ(Root()->Flags, FlagHighPredecessor | FlagHighSymbol | FlagRescaled);
  EXPECT_EQ(Root()->LastIndex, 255);
  EXPECT_EQ(RootStates()[0].Symbol, 0);
  EXPECT_EQ(RootStates()[0].Frequency, 16);
  for (int k = 1; k < 256; ++k) ASSERT_EQ(RootStates()[k].Frequency, 1) << k;
  EXPECT_EQ(model.Memory.UsedBytes(), 1548u);
  EXPECT_EQ(CheckModelTree(model), "");
}

TEST_F(PretrainedStart, ReductionOfLargeEscapeValues) {
  // Escape value 40 > 32; scaled frequencies 64, 5, 3, 1, ... reduce to
  // 16, 2, 1, 1 and the total to 20 + 16 + 2 + 1 + 253.
  Bytes file = {0x00, 0xFF, 40, 0, 59, 1, 2, 2, 2, 3};
  for (int symbol = 4; symbol < 256; ++symbol) file.insert(file.end(), {uint8_t{0}, static_cast<uint8_t>(symbol)});
  ASSERT_TRUE(Start(file));
  const int expected[] = {16, 2, 1, 1, 1};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(RootStates()[k].Frequency, expected[k]) << k;
  EXPECT_EQ(Root()->TotalFreq, 20 + 16 + 2 + 1 + 253);
  EXPECT_EQ(Root()->Flags & FlagRescaled, FlagRescaled);  // 40 is below LastIndex 255 and 127
}

TEST_F(PretrainedStart, OneSymbolRecordsAndSuffixLinks) {
  ASSERT_TRUE(Start(SmallModel()));
  EXPECT_EQ(Root()->TotalFreq, 1 + 256 * 64);
  EXPECT_EQ(Root()->Flags, FlagHighPredecessor | FlagHighSymbol | FlagRescaled);
  Context* a = ChildOfRoot('A');
  Context* z = ChildOfRoot('z');
  EXPECT_EQ(a->SuffixContext, model.TopContext);
  EXPECT_EQ(z->SuffixContext, model.TopContext);
  EXPECT_EQ(a->OnlyState().Frequency, 3);
  EXPECT_EQ(a->Flags, FlagHighPredecessor | FlagHighSymbol);
  // Info byte 0x85: frequency 5 and a child.
  EXPECT_EQ(z->OnlyState().Symbol, 'A');
  EXPECT_EQ(z->OnlyState().Frequency, 5);
  EXPECT_EQ(z->Flags, FlagHighPredecessor | FlagHighSymbol);
  Context* za = model.Ctx(z->OnlyState().Successor());
  EXPECT_EQ(za->SuffixContext, RootStates()['A'].Successor());
  EXPECT_EQ(za->OnlyState().Successor(), NullRef);
  EXPECT_EQ(CheckModelTree(model), "");
}

TEST_F(PretrainedStart, UsedOnlyUpToItsDepth) {
  ASSERT_TRUE(Start(SmallModel(4), 4));
  EXPECT_EQ(Root()->TotalFreq, 1 + 256 * 64);
  ASSERT_TRUE(Start(SmallModel(5), 4));  // deeper than the order: passed over
  EXPECT_EQ(Root()->TotalFreq, 257);
  EXPECT_EQ(Root()->Flags, 0);
  ASSERT_TRUE(Start(EmptyTextModel(), 2));  // depth 0 suits every order
  EXPECT_EQ(Root()->TotalFreq, 303);
}

TEST_F(PretrainedStart, PrevHitSurvivesARestartIntoTheModel) {
  model.PrevHit = 1;
  ASSERT_TRUE(Start(EmptyTextModel()));
  EXPECT_EQ(model.PrevHit, 1);
}

TEST_F(PretrainedStart, DamagedFilesAreRefusedWhole) {
  struct Case {
    const char* Name;
    Bytes File;
  };
  std::vector<Case> cases = {{"empty", {}}, {"only the depth", {0x02}}};
  Bytes good = SmallModel();
  {
    Bytes appended = good;
    appended.push_back(0);
    cases.push_back({"a byte after the end", appended});
  }
  cases.push_back({"a symbol missing from its suffix", SmallModel(2, 'C')});
  cases.push_back({"deeper than its header", SmallModel(1)});
  {
    Bytes twice = good;
    twice[2 + 2 * 7 + 1] = 6;  // root symbol 7 written as 6 again
    cases.push_back({"a root symbol twice", twice});
  }
  {
    Bytes noRoot = {0x00, 0x00, 0x05, 'a'};
    cases.push_back({"a one-symbol root", noRoot});
  }
  {
    Bytes zeroFrequency = good;
    zeroFrequency[good.size() - 2] = 0x00;  // "zA" with frequency 0
    cases.push_back({"an only frequency of 0", zeroFrequency});
  }
  {
    Bytes bigDrop = EmptyTextModel();
    bigDrop[4] = 0x40;  // a drop of 64
    cases.push_back({"a drop below 1", bigDrop});
  }
  {
    Bytes orphan = good;
    orphan[2 + 2 * 'A'] &= 0x7F;  // "A" gone: "zA" has no suffix
    orphan.erase(orphan.begin() + 2 + 512, orphan.begin() + 2 + 512 + 3);
    cases.push_back({"a child whose suffix has none", orphan});
  }
  std::mt19937 random(3);
  for (int i = 0; i < 20; ++i) {
    Bytes junk = {0x03};
    for (int j = 0; j < 700; ++j) junk.push_back(static_cast<uint8_t>(random()));
    cases.push_back({"random bytes after the depth", junk});
  }
  for (size_t cut = 0; cut < good.size(); ++cut)
    cases.push_back({"truncated", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut))});

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + ", " + std::to_string(c.File.size()) + " bytes");
    EXPECT_FALSE(PretrainedModel::FromBytes(c.File).has_value());
  }
}

// ---- What fits ----------------------------------------------------------------

// Depth 2: the root and all 256 order-1 contexts hold every symbol, the
// first `fullChildren` entries of the order-1 contexts (in file order) lead
// to order-2 contexts that hold every symbol too, and then the last
// `oneSymbolChildren` entries of context 255 lead to one-symbol contexts.
// A full context takes one unit and a 128-unit state array, a one-symbol
// context one unit, and the one-symbol ones are the file's last records.
Bytes GrownModel(int fullChildren, int oneSymbolChildren) {
  auto fullRecord = [](Bytes& file, auto hasChild) {
    file.push_back(0xFF);
    for (int symbol = 0; symbol < 256; ++symbol) {
      file.push_back(static_cast<uint8_t>((symbol == 0 ? 1 : 0) | (hasChild(symbol) ? 0x80 : 0)));
      file.push_back(static_cast<uint8_t>(symbol));
    }
  };
  Bytes file = {2};
  fullRecord(file, [](int) { return true; });
  for (int first = 0; first < 256; ++first) {
    const int full = std::clamp(fullChildren - 256 * first, 0, 256);
    const int oneSymbol = first == 255 ? oneSymbolChildren : 0;
    fullRecord(file, [&](int symbol) { return symbol < full || symbol >= 256 - oneSymbol; });
    for (int second = 0; second < full; ++second) fullRecord(file, [](int) { return false; });
    for (int second = 0; second < oneSymbol; ++second) file.insert(file.end(), {uint8_t{0}, uint8_t{1}, uint8_t{'e'}});
  }
  return file;
}

// A 1 MB block lays out 76454 units as the gap and 131128 bytes of text
// area. The root, the 256 order-1 contexts and n order-2 full contexts
// are 257 + n requests of a context and a 128-unit array. The gap serves
// 592 of them (76368 units) and keeps 86 units; after that each array is
// cut from the text area (85 times 1536 bytes, leaving 568) and each
// context comes from the gap's rest. So 677 full contexts fit, n = 420,
// with 1 unit of gap and 568 bytes of text area left, which hold 1 + 47
// one-unit contexts (a cut needs more than its 12 bytes).
TEST_F(PretrainedStart, TheAllocatorDecidesWhatFits) {
  struct Case {
    const char* Name;
    int FullChildren, OneSymbolChildren, Megabytes;
    bool Fits;
  };
  const Case cases[] = {
      {"within the gap", 335, 0, 1, true},
      {"gap and text area to the last unit", 420, 48, 1, true},
      {"one context too many", 420, 49, 1, false},
      {"one state array too many", 421, 0, 1, false},
      {"a larger block holds it", 421, 0, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const Bytes file = GrownModel(c.FullChildren, c.OneSymbolChildren);
    ASSERT_TRUE(model.Memory.ReserveBlock(c.Megabytes));
    EXPECT_EQ(Start(file, 2), c.Fits);
    Model literal;
    ASSERT_TRUE(literal.Memory.ReserveBlock(c.Megabytes));
    EXPECT_EQ(LoadLiterally(literal, file, 2), c.Fits);
    if (c.Fits) {
      EXPECT_EQ(CompareModels(model, literal), "");
      EXPECT_EQ(CheckModelTree(model), "");
    } else {
      // Refused whole: the default model of a start without one.
      Model plain;
      ASSERT_TRUE(plain.Memory.ReserveBlock(c.Megabytes));
      ASSERT_TRUE(BeginModel(plain, 2, 0));
      EXPECT_EQ(CompareModels(model, plain), "");
      EXPECT_EQ(model.Memory.UsedBytes(), 1548u);
    }
  }
  ASSERT_TRUE(model.Memory.ReserveBlock(1));
  ASSERT_TRUE(Start(GrownModel(420, 48), 2));
  EXPECT_EQ(model.Memory.GapTop, model.Memory.GapBottom);
  EXPECT_EQ(model.Memory.UnitAreaStart - model.Memory.TextPointer, 4u);
}

// Restarts, cut-offs and the freeze in a block that the model fills to its
// last unit, so that nearly every symbol runs out of memory.
TEST(PretrainedStreams, AModelFillingTheBlockCodesWithEveryMethod) {
  const std::optional<PretrainedModel> full = PretrainedModel::FromBytes(GrownModel(420, 48));
  ASSERT_TRUE(full);
  const Bytes& alice = Input("alice29.txt");
  const Bytes text(alice.begin(), alice.begin() + 400);
  for (int method = 0; method <= 2; ++method) {
    SCOPED_TRACE(method);
    Model encoder, decoder;
    const Bytes stream = Encode(encoder, text, 4, 1, method, nullptr, &*full);
    EXPECT_TRUE(Decode(decoder, stream, 4, 1, method, nullptr, &*full) == text);
    const auto& r = encoder.Restorations;
    EXPECT_GT(r.Restarts + r.CutOffs + r.Freezes, 0u);
  }
}

// A start that cannot build the model ends the stream with a status, also
// in mid-stream, where every restart builds the same model in the same
// fresh block as the first start did and so can only fail with a model
// changed underneath, as this hook does after the first restart.
const PretrainedModel* ModelForLaterRestarts = nullptr;

void ChangeTheModel(const Model& model) {
  const_cast<Model&>(model).Pretrained = ModelForLaterRestarts;
}

TEST(PretrainedStreams, ARefusedStartEndsTheStream) {
  const std::optional<PretrainedModel> small = PretrainedModel::FromBytes(EmptyTextModel());
  const std::optional<PretrainedModel> large = PretrainedModel::FromBytes(GrownModel(421, 0));
  ASSERT_TRUE(small && large);
  Model model;
  EXPECT_EQ(StartBothCoders(model, 4, 1, &*large), std::make_pair(Status::BadModelFile, Status::BadModelFile));
  EXPECT_EQ(StartBothCoders(model, 4, 2, &*large), std::make_pair(Status::Ok, Status::Ok));

  const Bytes& input = Input("lcet10.txt");
  const Bytes stream = Encode(model, input, 8, 1, MethodRestart, nullptr, &*small);
  ASSERT_GT(model.Restorations.Restarts, 1u);
  Model encoder, decoder;
  ModelForLaterRestarts = &*large;
  for (Model* coder : {&encoder, &decoder}) {
    coder->AfterRestoration = ChangeTheModel;
    ASSERT_TRUE(coder->Memory.ReserveBlock(1));
  }
  Bytes cut, output;
  ByteReader source{std::span<const uint8_t>(input)};
  ByteWriter archive(cut);
  EXPECT_EQ(EncodeStream(encoder, archive, source, 8, MethodRestart, &*small, {}), Status::BadModelFile);
  EXPECT_EQ(encoder.Restorations.Restarts, 2u);
  ByteReader in{std::span<const uint8_t>(stream)};
  ByteWriter out(output);
  EXPECT_EQ(DecodeStream(decoder, out, in, 8, MethodRestart, &*small, {}), Status::BadModelFile);
  EXPECT_EQ(decoder.Restorations.Restarts, 2u);
  EXPECT_EQ(encoder.Pretrained, nullptr);  // the stream's model is not kept past it
}

// A full start from the model it built last copies the tree it kept;
// every start must give the stream a fresh coder gives, whichever model
// and block came before, both ways.
TEST(PretrainedStreams, AKeptTreeCodesAsTheBuiltOne) {
  const std::optional<PretrainedModel> golden =
      PretrainedModel::FromBytes(ReadBytes(GoldenFile("model-lcet10-o8-s64.mdl")));
  const std::optional<PretrainedModel> other = PretrainedModel::FromBytes(GrownModel(300, 16));
  ASSERT_TRUE(golden && other);
  const Bytes& alice = Input("alice29.txt");
  const auto fresh = [&](const PretrainedModel& pretrained, int megabytes) {
    Model model;
    return Encode(model, alice, 8, megabytes, MethodRestart, nullptr, &pretrained);
  };
  const Bytes golden2 = fresh(*golden, 2), golden1 = fresh(*golden, 1), other2 = fresh(*other, 2);
  Model encoder, decoder;
  struct Step {
    const PretrainedModel* Pretrained;
    int Megabytes;
    const Bytes* Expected;
  };
  for (const Step& step : {Step{&*golden, 2, &golden2}, Step{&*golden, 2, &golden2}, Step{&*other, 2, &other2},
                           Step{&*golden, 2, &golden2}, Step{&*golden, 1, &golden1}, Step{&*golden, 1, &golden1}}) {
    EXPECT_EQ(Encode(encoder, alice, 8, step.Megabytes, MethodRestart, nullptr, step.Pretrained), *step.Expected);
    EXPECT_FALSE(encoder.Built.Contexts.empty());  // the tree was kept
    EXPECT_TRUE(Decode(decoder, *step.Expected, 8, step.Megabytes, MethodRestart, nullptr, step.Pretrained) == alice);
  }
}

// ---- The golden model ---------------------------------------------------------

TEST(PretrainedStreams, GoldenStreamsWithTheModelMatchTheirDigests) {
  const std::optional<PretrainedModel> golden =
      PretrainedModel::FromBytes(ReadBytes(GoldenFile("model-lcet10-o8-s64.mdl")));
  ASSERT_TRUE(golden);
  int checked = 0;
  Model encoder, decoder;
  for (const GoldenStream& row : ReadGoldenStreams(GoldenFile("streams.tsv"))) {
    if (row.ModelFile == "-") continue;
    ASSERT_EQ(row.ModelFile, "model-lcet10-o8-s64.mdl");
    SCOPED_TRACE(row.File + " -o" + std::to_string(row.Order) + " -m" + std::to_string(row.Megabytes) + " -r" +
                 std::to_string(row.Method));
    const Bytes& input = Input(row.File);
    Bytes stream = Encode(encoder, input, row.Order, row.Megabytes, row.Method, nullptr, &*golden);
    EXPECT_EQ(stream.size(), row.StreamBytes);
    EXPECT_EQ(Sha256Hex(stream), row.Sha256);
    EXPECT_TRUE(Decode(decoder, stream, row.Order, row.Megabytes, row.Method, nullptr, &*golden) == input);
    ++checked;
  }
  EXPECT_EQ(checked, 15);
  EXPECT_GT(encoder.Restorations.Restarts, 0u);  // restarts rebuilt the model
}

}  // namespace
}  // namespace vorn
