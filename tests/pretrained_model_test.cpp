// Starting from a pretrained model: what the loader builds from the records
// of a model file, when a file is used or passed over, the checks that turn
// damaged files away before anything is built, and streams coded with the
// golden model file in the current directory.
#include "model/model_internal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "model_checks.h"
#include "sha256.h"
#include "stream_test_support.h"

namespace vorn {
namespace {

using namespace vorn::test;

// The model file of an empty training text: depth 0, the root alone, with
// escape value 64, a first drop of 63 and every later symbol at 1.
Bytes EmptyTextModel() {
  Bytes file = {0x00, 0xFF, 0x40, 0x00, 0x3F, 0x01};
  for (int symbol = 2; symbol < 256; ++symbol) {
    file.push_back(0x00);
    file.push_back(static_cast<uint8_t>(symbol));
  }
  return file;
}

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

class PretrainedModel : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(model.Memory.ReserveBlock(1)); }
  bool Start(const Bytes& file, int order = 4) {
    UsePretrainedBytes(model, file);
    return BeginModel(model, order, 0);
  }
  Context* Root() { return model.Ctx(model.TopContext); }
  SymbolState* RootStates() { return model.States(Root()); }
  Context* ChildOfRoot(uint8_t symbol) { return model.Ctx(RootStates()[symbol].Successor()); }
  Model model;
};

TEST_F(PretrainedModel, EmptyTextModelGivesTheRootItsTrainedFrequencies) {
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

TEST_F(PretrainedModel, ReductionOfLargeEscapeValues) {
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

TEST_F(PretrainedModel, OneSymbolRecordsAndSuffixLinks) {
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

TEST_F(PretrainedModel, UsedOnlyUpToItsDepth) {
  ASSERT_TRUE(Start(SmallModel(4), 4));
  EXPECT_EQ(Root()->TotalFreq, 1 + 256 * 64);
  ASSERT_TRUE(Start(SmallModel(5), 4));  // deeper than the order: passed over
  EXPECT_EQ(Root()->TotalFreq, 257);
  EXPECT_EQ(Root()->Flags, 0);
  ASSERT_TRUE(Start(EmptyTextModel(), 2));  // depth 0 suits every order
  EXPECT_EQ(Root()->TotalFreq, 303);
}

TEST_F(PretrainedModel, PrevHitSurvivesARestartIntoTheModel) {
  UsePretrainedBytes(model, EmptyTextModel());
  model.PrevHit = 1;
  ASSERT_TRUE(BeginModel(model, 4, 0));
  EXPECT_EQ(model.PrevHit, 1);
}

TEST_F(PretrainedModel, DamagedFilesAreRefusedWhole) {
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
    EXPECT_FALSE(Start(c.File, 8));
  }
}

// A model needing more units than a 1 MB block's unit area: 256 full
// contexts of order 1 and 340 of order 2, 129 units each.
Bytes HugeModel() {
  auto fullRecord = [](Bytes& file, bool children) {
    file.push_back(0xFF);
    for (int symbol = 0; symbol < 256; ++symbol) {
      file.push_back(static_cast<uint8_t>((symbol == 0 ? 1 : 0) | (children ? 0x80 : 0)));
      file.push_back(static_cast<uint8_t>(symbol));
    }
  };
  Bytes file = {2};
  fullRecord(file, true);
  for (int first = 0; first < 256; ++first) {
    fullRecord(file, first < 2);
    if (first == 0) {
      for (int second = 0; second < 256; ++second) fullRecord(file, false);
    }
    if (first == 1) {
      // Only 84 children here: the rest of the entries drop the flag.
      size_t start = file.size() - 512;
      for (int symbol = 84; symbol < 256; ++symbol) file[start + 2 * symbol] &= 0x7F;
      for (int second = 0; second < 84; ++second) fullRecord(file, false);
    }
  }
  return file;
}

TEST_F(PretrainedModel, AModelLargerThanTheBlockIsRefused) {
  Bytes huge = HugeModel();
  EXPECT_FALSE(Start(huge, 4));
  ASSERT_TRUE(model.Memory.ReserveBlock(2));
  ASSERT_TRUE(Start(huge, 4));
  EXPECT_EQ(model.Memory.UsedBytes(), (1 + 256 + 340) * 129 * UnitBytes);
  EXPECT_EQ(CheckModelTree(model), "");
}

// ---- The file in the current directory ------------------------------------

class ModelFileInDirectory : public InScratchFolder {
 protected:
  void WriteModel(const Bytes& bytes) {
    std::ofstream out(ModelFileName, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
};

TEST_F(ModelFileInDirectory, GoldenStreamsWithTheModelMatchTheirDigests) {
  fs::copy_file(GoldenFile("model-lcet10-o8-s64.mdl"), ModelFileName);
  int checked = 0;
  Model encoder, decoder;
  std::istringstream rows(ReadFile(GoldenFile("streams.tsv")));
  std::string line;
  std::getline(rows, line);
  while (std::getline(rows, line)) {
    std::istringstream fields(line);
    std::string file, modelFile, sha;
    int order, megabytes, method;
    size_t size;
    fields >> file >> order >> megabytes >> method >> modelFile >> size >> sha;
    if (modelFile == "-") continue;
    ASSERT_EQ(modelFile, "model-lcet10-o8-s64.mdl");
    SCOPED_TRACE(line);
    const Bytes& input = Input(file);
    Bytes stream = Encode(encoder, input, order, megabytes, method);
    EXPECT_EQ(stream.size(), size);
    EXPECT_EQ(Sha256Hex(stream), sha);
    EXPECT_TRUE(Decode(decoder, stream, order, megabytes, method) == input);
    ++checked;
  }
  EXPECT_EQ(checked, 15);
  EXPECT_GT(encoder.Restorations.Restarts, 0u);  // restarts reloaded the model
}

TEST_F(ModelFileInDirectory, AReplacedFileTakesEffectAtTheNextStart) {
  Model model;
  ASSERT_TRUE(model.Memory.ReserveBlock(1));
  WriteModel(EmptyTextModel());
  ASSERT_TRUE(BeginModel(model, 4, 0));
  EXPECT_EQ(model.Ctx(model.TopContext)->TotalFreq, 303);
  WriteModel(SmallModel());
  fs::last_write_time(ModelFileName, fs::last_write_time(ModelFileName) + std::chrono::seconds(2));
  ASSERT_TRUE(BeginModel(model, 4, 0));
  EXPECT_EQ(model.Ctx(model.TopContext)->TotalFreq, 1 + 256 * 64);
  WriteModel({0x01, 0xFF});
  EXPECT_FALSE(BeginModel(model, 4, 0));
  fs::remove(ModelFileName);
  ASSERT_TRUE(BeginModel(model, 4, 0));
  EXPECT_EQ(model.Ctx(model.TopContext)->TotalFreq, 257);
}

TEST_F(ModelFileInDirectory, BothCodersRefuseADamagedFile) {
  WriteModel({0x02, 0xFF, 0x01});
  Model model;
  EXPECT_EQ(StartBothCoders(model, 4, 1), std::make_pair(Status::BadModelFile, Status::BadModelFile));
}

}  // namespace
}  // namespace vorn
