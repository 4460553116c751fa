// The stream coders end to end: the empty stream, exact round trips with
// the decoder consuming exactly the encoder's bytes over real and generated
// inputs at every order, memory size and method, the golden digests of the
// streams, restoration running (and leaving a sound tree), progress
// cadence, and damaged streams.
#include "model/stream_coder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "model_checks.h"
#include "sha256.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const fs::path SharedDir = VORN_SHARED_DIR;

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(SharedDir / "corpus"))
    if (entry.path().filename() != "README.md") names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct Counter {
  int Calls = 0;
  uint64_t LastPlain = 0, LastArchive = 0;
  static void Report(void* context, uint64_t plain, uint64_t archive, uint32_t) {
    auto* self = static_cast<Counter*>(context);
    ++self->Calls;
    self->LastPlain = plain;
    self->LastArchive = archive;
  }
  ProgressSink Sink() { return ProgressSink{&Counter::Report, this}; }
};

Bytes Encode(Model& model, const Bytes& input, int order, int megabytes, int method, Counter* counter = nullptr) {
  EXPECT_TRUE(model.Memory.ReserveBlock(megabytes));
  Bytes stream;
  ByteReader source{std::span<const uint8_t>(input)};
  {
    ByteWriter archive(stream);
    Counter none;
    EXPECT_EQ(EncodeStream(model, archive, source, order, method, (counter ? counter : &none)->Sink()), Status::Ok);
    EXPECT_TRUE(archive.Flush());
  }
  return stream;
}

// Decodes and checks that exactly the stream's bytes were taken in.
Bytes Decode(Model& model, const Bytes& stream, int order, int megabytes, int method, Counter* counter = nullptr) {
  EXPECT_TRUE(model.Memory.ReserveBlock(megabytes));
  Bytes output;
  ByteReader archive{std::span<const uint8_t>(stream)};
  {
    ByteWriter out(output);
    Counter none;
    EXPECT_EQ(DecodeStream(model, out, archive, order, method, (counter ? counter : &none)->Sink()), Status::Ok);
    EXPECT_TRUE(out.Flush());
  }
  EXPECT_FALSE(archive.WentPastEnd());
  EXPECT_EQ(archive.Position(), stream.size());
  return output;
}

TEST(StreamCoder, EmptyInputIsFiveBytesAndDecodesToNothing) {
  Model model;
  Counter encoded, decoded;
  Bytes stream = Encode(model, {}, 4, 10, 0, &encoded);
  EXPECT_EQ(stream, (Bytes{0xFF, 0x00, 0xFF, 0x00, 0x00}));
  EXPECT_EQ(encoded.Calls, 1);
  EXPECT_EQ(encoded.LastArchive, 5u);
  EXPECT_TRUE(Decode(model, stream, 4, 10, 0, &decoded).empty());
  EXPECT_EQ(decoded.Calls, 1);
}

TEST(StreamCoder, TwoStreamsInOneBlockStartFromTheSameState) {
  Model model;
  Bytes alice = ReadFile(SharedDir / "corpus" / "alice29.txt");
  Bytes first = Encode(model, alice, 6, 1, 1);
  Bytes other = Encode(model, Bytes(alice.rbegin(), alice.rend()), 6, 1, 1);
  EXPECT_EQ(Encode(model, alice, 6, 1, 1), first);
  EXPECT_NE(other, first);
}

// ---- Round trips over real and generated inputs ---------------------------

const Bytes& Input(const std::string& name) {
  static std::map<std::string, Bytes> inputs;
  auto found = inputs.find(name);
  if (found != inputs.end()) return found->second;
  Bytes bytes;
  std::mt19937 random(12345);
  if (name == "empty") {
  } else if (name == "one-byte") {
    bytes = {'x'};
  } else if (name == "all-byte-values") {
    for (int round = 0; round < 3; ++round)
      for (int c = 0; c < 256; ++c) bytes.push_back(static_cast<uint8_t>(round == 1 ? 255 - c : c));
  } else if (name == "long-run") {
    bytes.assign(300000, 'a');
  } else if (name == "random") {
    for (int i = 0; i < 400000; ++i) bytes.push_back(static_cast<uint8_t>(random()));
  } else if (name == "repeated-text") {
    Bytes alice = ReadFile(SharedDir / "corpus" / "alice29.txt");
    for (int i = 0; i < 150; ++i) bytes.insert(bytes.end(), alice.begin() + 5000, alice.begin() + 8000);
  } else if (name == "concatenation") {
    for (const std::string& file : CorpusFiles()) {
      Bytes part = ReadFile(SharedDir / "corpus" / file);
      bytes.insert(bytes.end(), part.begin(), part.end());
    }
  } else {
    bytes = ReadFile(SharedDir / "corpus" / name);
  }
  return inputs[name] = std::move(bytes);
}

std::vector<std::string> RoundTripInputs() {
  std::vector<std::string> names = {"empty",  "one-byte",      "all-byte-values", "long-run",
                                    "random", "repeated-text", "concatenation"};
  for (const std::string& file : CorpusFiles()) names.push_back(file);
  return names;
}

using RoundTripParam = std::tuple<std::string, int, int, int>;

class RoundTrip : public ::testing::TestWithParam<RoundTripParam> {};

TEST_P(RoundTrip, DecodesToTheInput) {
  auto [name, order, megabytes, method] = GetParam();
  const Bytes& input = Input(name);
  Model encoder, decoder;
  Bytes stream = Encode(encoder, input, order, megabytes, method);
  Bytes output = Decode(decoder, stream, order, megabytes, method);
  ASSERT_EQ(output.size(), input.size());
  EXPECT_TRUE(output == input);
}

std::string RoundTripName(const ::testing::TestParamInfo<RoundTripParam>& info) {
  auto [name, order, megabytes, method] = info.param;
  std::string label = name + "_o" + std::to_string(order) + "_m" + std::to_string(megabytes) + "_r" +
                      std::to_string(method);
  for (char& c : label)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return label;
}

INSTANTIATE_TEST_SUITE_P(AllSettings, RoundTrip,
                         ::testing::Combine(::testing::ValuesIn(RoundTripInputs()),
                                            ::testing::Values(2, 3, 4, 6, 8, 12, 16), ::testing::Values(1, 2, 10),
                                            ::testing::Values(0, 1, 2)),
                         RoundTripName);

// ---- Golden digests ---------------------------------------------------------

struct GoldenRow {
  std::string File;
  int Order, Megabytes, Method;
  std::string ModelFile;
  size_t StreamBytes;
  std::string Sha256;
};

std::vector<GoldenRow> GoldenStreams() {
  std::vector<GoldenRow> rows;
  std::ifstream in(SharedDir / "golden" / "streams.tsv");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    GoldenRow row;
    fields >> row.File >> row.Order >> row.Megabytes >> row.Method >> row.ModelFile >> row.StreamBytes >> row.Sha256;
    rows.push_back(row);
  }
  return rows;
}

TEST(GoldenStreams, EveryStreamWithoutAModelMatchesItsDigest) {
  std::vector<GoldenRow> rows = GoldenStreams();
  ASSERT_GE(rows.size(), 80u);
  int checked = 0;
  Model model;
  for (const GoldenRow& row : rows) {
    if (row.ModelFile != "-") continue;
    SCOPED_TRACE(row.File + " -o" + std::to_string(row.Order) + " -m" + std::to_string(row.Megabytes) + " -r" +
                 std::to_string(row.Method));
    Bytes stream = Encode(model, Input(row.File), row.Order, row.Megabytes, row.Method);
    EXPECT_EQ(stream.size(), row.StreamBytes);
    EXPECT_EQ(test::Sha256Hex(stream), row.Sha256);
    ++checked;
  }
  EXPECT_EQ(checked, 80);
}

// ---- Restoration on real input --------------------------------------------

struct RestorationCase {
  const char* Name;
  int Order, Method;
};

class Restoration : public ::testing::TestWithParam<RestorationCase> {};

// Checks the whole tree after every restoration but the frozen model's
// own (those come by the hundred thousand and change no links).
void CheckAfterRestoration(const Model& model) {
  static uint32_t lastFrozen = 0;
  if (model.Restorations.FrozenShortages != 0 && model.Restorations.FrozenShortages != lastFrozen) {
    lastFrozen = model.Restorations.FrozenShortages;
    if (lastFrozen % 65536 != 1) return;
  }
  std::string problem = test::CheckModelTree(model);
  ASSERT_EQ(problem, "") << "after restoration";
}

TEST_P(Restoration, RunsOftenAndLeavesASoundTree) {
  const RestorationCase& c = GetParam();
  const Bytes& input = Input("concatenation");
  Model encoder, decoder;
  encoder.AfterRestoration = CheckAfterRestoration;
  Counter encoded, decoded;
  Bytes stream = Encode(encoder, input, c.Order, 1, c.Method, &encoded);
  EXPECT_TRUE(Decode(decoder, stream, c.Order, 1, c.Method, &decoded) == input);
  const auto& counts = encoder.Restorations;
  switch (c.Method) {
    case MethodRestart:
      EXPECT_GE(counts.Restarts, 5u);
      // A report right after every restart, and one at the end.
      EXPECT_GE(encoded.Calls, static_cast<int>(counts.Restarts) + 1);
      break;
    case MethodCutOff:
      EXPECT_GE(counts.CutOffs, 20u);
      EXPECT_GE(counts.CutOffRestarts, 1u);  // too little in use: a restart instead
      if (c.Order == 8) {
        EXPECT_GT(counts.CutOffPasses, counts.CutOffs);  // some needed repeated passes
      }
      break;
    default:
      EXPECT_EQ(counts.Freezes, 1u);
      EXPECT_GT(counts.FrozenShortages, 1000u);  // the frozen model runs out again and again
      break;
  }
  EXPECT_EQ(decoder.Restorations.Restarts, counts.Restarts);
  EXPECT_EQ(decoder.Restorations.CutOffPasses, counts.CutOffPasses);
  EXPECT_EQ(decoder.Restorations.FrozenShortages, counts.FrozenShortages);
  EXPECT_EQ(decoded.Calls, encoded.Calls);
}

INSTANTIATE_TEST_SUITE_P(EachMethod, Restoration,
                         ::testing::Values(RestorationCase{"restart", 6, 0}, RestorationCase{"cutoff_o4", 4, 1},
                                           RestorationCase{"cutoff_o8", 8, 1}, RestorationCase{"freeze_o6", 6, 2},
                                           RestorationCase{"freeze_o16", 16, 2}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- Progress cadence -------------------------------------------------------

TEST(ProgressCadence, FirstReportAfter255By255MaskedCodingsThenEvery255By256) {
  Model model;
  model.MaskStamp = 1;
  model.ProgressCounter = 1;
  std::vector<int> reports;
  for (int coded = 1; coded <= 255 * 255 + 2 * 255 * 256; ++coded) {
    ++model.MaskStamp;  // one symbol coded after an escape
    if (ClearMasksWhenDue(model)) reports.push_back(coded);
  }
  EXPECT_EQ(reports, (std::vector<int>{255 * 255, 255 * 255 + 255 * 256, 255 * 255 + 2 * 255 * 256}));

  // A restart leaves the counters so that the next check reports at once.
  model.MaskStamp = 0;
  model.ProgressCounter = 255;
  EXPECT_TRUE(ClearMasksWhenDue(model));
  EXPECT_EQ(model.MaskStamp, 1);
}

// ---- Damaged streams --------------------------------------------------------

TEST(DamagedStreams, TruncatedStreamStopsRightAfterRunningPastTheEnd) {
  Model model;
  const Bytes& input = Input("alice29.txt");
  Bytes stream = Encode(model, input, 4, 10, 0);
  for (size_t cut : {size_t{0}, size_t{3}, size_t{100}, stream.size() / 2, stream.size() - 1}) {
    SCOPED_TRACE(cut);
    Bytes truncated(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
    Bytes output;
    ByteReader archive{std::span<const uint8_t>(truncated)};
    {
      ByteWriter out(output);
      ASSERT_EQ(DecodeStream(model, out, archive, 4, 0, {}), Status::Ok);
      ASSERT_TRUE(out.Flush());
    }
    EXPECT_TRUE(archive.WentPastEnd());
    EXPECT_LE(output.size(), input.size());
  }
}

TEST(DamagedStreams, ArbitraryBytesDecodeWithoutHarm) {
  Model model;
  ASSERT_TRUE(model.Memory.ReserveBlock(1));
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    Bytes junk(1 + random() % 3000);
    for (uint8_t& b : junk) b = static_cast<uint8_t>(random() % (round % 2 ? 256 : 4));
    Bytes output;
    ByteReader archive{std::span<const uint8_t>(junk)};
    ByteWriter out(output);
    ASSERT_EQ(DecodeStream(model, out, archive, 2 + round % 15, round % 3, {}), Status::Ok);
  }
}

}  // namespace
}  // namespace vorn
