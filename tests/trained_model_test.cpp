// Streams coded from models that Vornlearn wrote: the real files a user
// has, at a small block so that restarts rebuild the model in mid-stream.
#include <gtest/gtest.h>

#include <string>

#include "tests/cli/vorn_process.h"
#include "tests/literal_model_loader.h"
#include "tests/model_checks.h"
#include "tests/stream_test_support.h"

namespace vorn {
namespace {

using namespace vorn::test;

// Vornlearn runs in the scratch folder and leaves "!Vorn.mdl" there.
class TrainedModel : public ::testing::Test {
 protected:
  // Trains on the given corpus files, concatenated; the model file's bytes
  // are then in `trained` and its checked model in `model`.
  void Train(const std::vector<std::string>& texts, const std::string& switches) {
    Bytes sample;
    for (const std::string& name : texts) {
      const Bytes& text = Input(name);
      sample.insert(sample.end(), text.begin(), text.end());
    }
    WriteFile(folder / "sample.txt", std::string(sample.begin(), sample.end()));
    std::vector<std::string> arguments = SplitArguments(switches);
    arguments.push_back("sample.txt");
    RunOptions options;
    options.Program = "Vornlearn";
    const ProcessResult run = RunVorn(folder, arguments, options);
    ASSERT_EQ(run.ExitStatus, 0) << switches << ": " << run.Output;
    trained = ReadBytes(folder / "!Vorn.mdl");
    fs::remove(folder / "!Vorn.mdl");
    model = PretrainedModel::FromBytes(trained);
    ASSERT_TRUE(model.has_value());
  }
  TemporaryFolder scratch;
  const fs::path folder = scratch.Path();
  Bytes trained;
  std::optional<PretrainedModel> model;
};

struct TrainedCase {
  const char* Label;
  std::vector<std::string> Texts;
  const char* Switches;
  const char* Coded;
  int Order;
};

// The model's own order and deeper coding orders, small and large budgets,
// and a build pass that ran out of its 1 MB block.
const TrainedCase TrainedCases[] = {
    {"o2_s4", {"lcet10.txt"}, "-o2 -s4", "concatenation", 3},
    {"o5_s64_coded_o6", {"plrabn12.txt"}, "-o5 -s64", "lcet10.txt", 6},
    {"o8_s64_coded_o16", {"lcet10.txt"}, "-o8 -s64", "asyoulik.txt", 16},
    {"o5_s4096_m1", {"lcet10.txt", "plrabn12.txt"}, "-o5 -s4096 -m1", "urls.10K", 5},
    {"o8_s200_coded_o8", {"asyoulik.txt", "plrabn12.txt"}, "-o8 -s200", "html", 8},
};

TEST_F(TrainedModel, StreamsRoundTripWithEveryMethodWhileRestartsRebuildTheModel) {
  for (const TrainedCase& c : TrainedCases) {
    SCOPED_TRACE(c.Label);
    Train(c.Texts, c.Switches);
    const Bytes& input = Input(c.Coded);
    for (int method = 0; method <= 2; ++method) {
      SCOPED_TRACE(method);
      Model encoder, decoder;
      const Bytes stream = Encode(encoder, input, c.Order, 1, method, nullptr, &*model);
      EXPECT_TRUE(Decode(decoder, stream, c.Order, 1, method, nullptr, &*model) == input);
      const auto& r = encoder.Restorations;
      // Each method ran out of memory at least once, so it had to act.
      EXPECT_GT(r.Restarts + r.CutOffs + r.Freezes, 0u);
      EXPECT_EQ(decoder.Restorations.Restarts + decoder.Restorations.CutOffRestarts, r.Restarts + r.CutOffRestarts);
    }
  }
}

// A pruned model from text of the same kind helps a small file (an unpruned
// one carries many deep contexts seen once or twice, whose confident
// predictions cost more than they give); a model deeper than the coding
// order is passed over, exactly as if it were absent.
TEST_F(TrainedModel, AModelOfSimilarTextShrinksASmallFile) {
  const Bytes& alice = Input("alice29.txt");
  ASSERT_GE(alice.size(), 8192u);
  const Bytes opening(alice.begin(), alice.begin() + 8192);
  Model coder;
  const size_t alone = Encode(coder, opening, 4, 10, 0).size();
  const size_t aliceAlone = Encode(coder, alice, 4, 10, 0).size();
  Train({"asyoulik.txt", "lcet10.txt", "plrabn12.txt"}, "-o4 -s64");
  const Bytes helped = Encode(coder, opening, 4, 10, 0, nullptr, &*model);
  EXPECT_LT(helped.size() * 100, alone * 90);
  EXPECT_TRUE(Decode(coder, helped, 4, 10, 0, nullptr, &*model) == opening);
  std::printf("-o4, model of the other texts: first 8 KB of alice29.txt %zu -> %zu bytes, whole file %zu -> %zu\n",
              alone, helped.size(), aliceAlone, Encode(coder, alice, 4, 10, 0, nullptr, &*model).size());

  Train({"lcet10.txt"}, "-o8 -s64");
  EXPECT_EQ(Encode(coder, opening, 4, 10, 0, nullptr, &*model).size(), alone);
}

// The default budget gives a model larger than a 1 MB block can hold: both
// coders refuse it rather than use a part of it.
TEST_F(TrainedModel, AModelTooLargeForTheBlockIsRefusedByBothCoders) {
  Train({"asyoulik.txt", "plrabn12.txt"}, "-o8");
  Model coder;
  EXPECT_EQ(StartBothCoders(coder, 8, 1, &*model), std::make_pair(Status::BadModelFile, Status::BadModelFile));
  EXPECT_EQ(StartBothCoders(coder, 8, 10, &*model), std::make_pair(Status::Ok, Status::Ok));
}

// An order-3 model of about 262 KB needs more units than a 1 MB block's gap
// holds (86370 of 76454), and the allocator serves the rest from the text
// area, exactly as a plain reading of the file takes them.
TEST_F(TrainedModel, AModelNeedingTheTextAreaLoadsAtOneMegabyte) {
  Train({"alice29.txt", "asyoulik.txt", "lcet10.txt", "plrabn12.txt", "html", "urls.10K"}, "-o3 -s256");
  Model coder, literal;
  ASSERT_TRUE(coder.Memory.ReserveBlock(1));
  ASSERT_TRUE(literal.Memory.ReserveBlock(1));
  ASSERT_TRUE(CanStartStream(coder, 3, &*model));
  const uint32_t freshTextArea = 131128;
  EXPECT_LT(coder.Memory.UnitAreaStart, freshTextArea);
  EXPECT_EQ(coder.Memory.GapTop, coder.Memory.GapBottom);
  ASSERT_TRUE(LoadLiterally(literal, trained, 3));
  EXPECT_EQ(CompareModels(coder, literal), "");
  EXPECT_EQ(CheckModelTree(coder), "");
  for (int method = 0; method <= 2; ++method) {
    SCOPED_TRACE(method);
    const Bytes& input = Input("asyoulik.txt");
    Model encoder, decoder;
    const Bytes stream = Encode(encoder, input, 3, 1, method, nullptr, &*model);
    EXPECT_TRUE(Decode(decoder, stream, 3, 1, method, nullptr, &*model) == input);
  }
}

}  // namespace
}  // namespace vorn
