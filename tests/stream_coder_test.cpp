// The stream coders end to end: the empty stream, the golden digests of
// the streams, restoration running (and leaving a sound tree), progress
// cadence, and damaged streams.
#include "model/stream_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "model/wide_scan.h"
#include "model_checks.h"
#include "sha256.h"
#include "stream_test_support.h"

namespace vorn {
namespace {

using namespace vorn::test;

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
  const Bytes& alice = Input("alice29.txt");
  Bytes first = Encode(model, alice, 6, 1, 1);
  Bytes other = Encode(model, Bytes(alice.rbegin(), alice.rend()), 6, 1, 1);
  EXPECT_EQ(Encode(model, alice, 6, 1, 1), first);
  EXPECT_NE(other, first);
}

// The encoder's look-ahead table holds hints that only prefetches read: a
// table full of references from nowhere (past the block, at its last
// byte, random) leaves every stream as a fresh coder writes it.
TEST(StreamCoder, ALookAheadTableOfAnyContentsChangesNoByte) {
  const Bytes& alice = Input("alice29.txt");
  const Bytes& jpeg = Input("fireworks.jpeg");
  Model fresh;
  const Bytes prose = Encode(fresh, alice, 6, 1, 0);
  const Bytes binary = Encode(fresh, jpeg, 16, 1, 1);
  Model model;
  Encode(model, alice, 4, 1, 0);  // sizes the table for the block of 1 MiB
  std::mt19937 random(26);
  const uint32_t blockBytes = model.Memory.BlockBytes;
  for (uint32_t fill : {0xFFFFFFFFu, blockBytes - 1, blockBytes, 0u, 1u}) {
    SCOPED_TRACE(fill);
    LookAheadSlot* slots = model.LookAhead.Table();
    for (size_t i = 0; i < size_t{1} << model.LookAhead.Bits(); ++i) {
      const uint32_t any = fill == 1 ? static_cast<uint32_t>(random()) : fill;
      slots[i] = {any, any, any, any};
    }
    EXPECT_EQ(Encode(model, alice, 6, 1, 0), prose);
    EXPECT_EQ(Encode(model, jpeg, 16, 1, 1), binary);
    ASSERT_EQ(model.LookAhead.Table(), slots);  // the same table was read throughout
  }
}

// The wide scans of large contexts (in every width the processor has) and
// the plain loops give the same stream, and each decodes the
// others': binary data and text at a low and a high order, where contexts
// of a hundred symbols and more are reached by escape at nearly every byte.
TEST(StreamCoder, WideAndPlainScansMakeTheSameStreams) {
  if (!WideScansOn) GTEST_SKIP() << "the processor has no wide scans";
  struct Restore {
    bool Avx2 = WideScansAvx2, Avx512 = WideScansAvx512;
    ~Restore() { WideScansOn = true, WideScansAvx2 = Avx2, WideScansAvx512 = Avx512; }
  } restore;
  struct Path {
    bool On, Avx2, Avx512;
  };
  std::vector<Path> paths = {{false, false, false}, {true, false, false}};
  if (restore.Avx2) paths.push_back({true, true, false});
  if (restore.Avx512) paths.push_back({true, true, true});
  for (const char* file : {"fireworks.jpeg", "paper-100k.pdf", "alice29.txt"}) {
    for (int order : {2, 8}) {
      SCOPED_TRACE(std::string(file) + " -o" + std::to_string(order));
      Model model;
      const Bytes& input = Input(file);
      std::vector<Bytes> streams;
      for (const Path& path : paths) {
        WideScansOn = path.On, WideScansAvx2 = path.Avx2, WideScansAvx512 = path.Avx512;
        streams.push_back(Encode(model, input, order, 4, 1));
        EXPECT_EQ(streams.back(), streams.front());
      }
      for (const Path& path : paths) {
        WideScansOn = path.On, WideScansAvx2 = path.Avx2, WideScansAvx512 = path.Avx512;
        EXPECT_EQ(Decode(model, streams.front(), order, 4, 1), input);
      }
    }
  }
}

// ---- Golden digests ---------------------------------------------------------

// The golden rows, and the rows this implementation recorded for settings
// they leave out (larger blocks at orders 6 to 16, method 2 at order 4),
// which guard the speed work against any change of output.
TEST(GoldenStreams, EveryStreamWithoutAModelMatchesItsDigest) {
  std::vector<GoldenStream> rows = ReadGoldenStreams(GoldenFile("streams.tsv"));
  ASSERT_GE(rows.size(), 80u);
  const std::vector<GoldenStream> recorded = ReadGoldenStreams(GoldenFile("recorded_streams.tsv"));
  ASSERT_EQ(recorded.size(), 50u);
  rows.insert(rows.end(), recorded.begin(), recorded.end());
  int checked = 0;
  Model model;
  for (const GoldenStream& row : rows) {
    if (row.ModelFile != "-") continue;
    SCOPED_TRACE(row.File + " -o" + std::to_string(row.Order) + " -m" + std::to_string(row.Megabytes) + " -r" +
                 std::to_string(row.Method));
    Bytes stream = Encode(model, Input(row.File), row.Order, row.Megabytes, row.Method);
    EXPECT_EQ(stream.size(), row.StreamBytes);
    EXPECT_EQ(test::Sha256Hex(stream), row.Sha256);
    ++checked;
  }
  EXPECT_EQ(checked, 130);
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

// Every symbol before the one whose reads ran past the cut was decoded from
// the stream's own bytes, so all but the last byte restored are the input's;
// a decoder that went on would add bytes of its own. The archive comes whole
// from memory, and in pieces of 7 bytes, so that the symbols decoded near
// each refill and near the cut are checked one by one.
TEST(DamagedStreams, TruncatedStreamStopsRightAfterRunningPastTheEnd) {
  Model model;
  const Bytes& input = Input("alice29.txt");
  Bytes stream = Encode(model, input, 4, 10, 0);
  struct Pieces {
    const Bytes* Stream;
    size_t Offset;
    static bool Read(void* context, uint8_t* buffer, size_t capacity, size_t& got) {
      auto& pieces = *static_cast<Pieces*>(context);
      got = std::min({capacity, size_t{7}, pieces.Stream->size() - pieces.Offset});
      std::copy_n(pieces.Stream->data() + pieces.Offset, got, buffer);
      pieces.Offset += got;
      return true;
    }
  };
  for (const bool inPieces : {false, true}) {
    for (size_t cut : {size_t{0}, size_t{3}, size_t{100}, stream.size() / 2, stream.size() - 1}) {
      SCOPED_TRACE(std::to_string(cut) + (inPieces ? " in pieces" : " whole"));
      const Bytes truncated(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
      Pieces pieces{&truncated, 0};
      ByteReader whole{std::span<const uint8_t>(truncated)};
      ByteReader piecewise{ByteSource{&Pieces::Read, &pieces}};
      ByteReader& archive = inPieces ? piecewise : whole;
      Bytes output;
      {
        ByteWriter out(output);
        ASSERT_EQ(DecodeStream(model, out, archive, 4, 0, nullptr, {}), Status::Ok);
        ASSERT_TRUE(out.Flush());
      }
      EXPECT_TRUE(archive.WentPastEnd());
      ASSERT_LE(output.size(), input.size());
      if (!output.empty()) {
        EXPECT_TRUE(std::equal(output.begin(), output.end() - 1, input.begin()));
      }
      // A cut leaves the symbols of all but its last few bytes whole.
      if (cut >= 100) {
        EXPECT_GT(output.size(), 2 * cut);
      }
    }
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
    ASSERT_EQ(DecodeStream(model, out, archive, 2 + round % 15, round % 3, nullptr, {}), Status::Ok);
  }
}

}  // namespace
}  // namespace vorn
