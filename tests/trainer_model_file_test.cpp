// Tests of the model file writer: the file of an empty text byte for byte,
// OnlyFrequency, the order and values of a multi-symbol record, and the safe
// replacement of the file on disk.
#include "trainer/model_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>

#include "tests/test_files.h"
#include "tests/trainer_model_file_check.h"
#include "tests/trainer_test_support.h"
#include "trainer/model_fitting.h"
#include "trainer/training_passes.h"

namespace vorn::trainer {
namespace {

TEST(TrainerModelFileTest, EmptyTextGivesThe514ByteFile) {
  TrainerModel m;
  ASSERT_EQ(BuildOn(m, {}, 5), Status::Ok);
  ASSERT_EQ(FitModelSize(m, 768 * 1024, {}), 514u);
  std::vector<uint8_t> file = WriteModelFile(m, 5);

  std::vector<uint8_t> expected = {0x00, 0xFF, 0x40, 0x00, 0x3F, 0x01};
  for (int k = 2; k < 256; ++k) {
    expected.push_back(0x00);
    expected.push_back(static_cast<uint8_t>(k));
  }
  EXPECT_EQ(file, expected);
  EXPECT_TRUE(test::CheckModelFile(file, 5).IsValid());
}

TEST(TrainerModelFileTest, OnlyFrequencyIsTwiceTheCountPerEscapeClamped) {
  struct Case {
    uint32_t count, escapes;
    uint8_t expected;
  } cases[] = {{3, 0, 3},   {300, 0, 127}, {1, 5, 1},           {7, 2, 7},
               {0, 0, 1},   {0, 9, 1},     {127, 2, 127},       {64, 1, 127},
               {63, 1, 126}, {0x80000000u, 0, 127}, {0xFFFFFFFFu, 3, 127}};
  for (const Case& c : cases) {
    EXPECT_EQ(OnlyFrequency(c.count, c.escapes), c.expected) << c.count << " / " << c.escapes;
  }
}

TEST(TrainerModelFileTest, MultiSymbolRecordPutsChildrenFirstAmongEqualCounts) {
  // Below the root's 'a': a context with escape count 5 and states
  // (p: 10, no child), (q: 10, child), (r: 1, no child); q's child holds z.
  TrainerModel m;
  ASSERT_TRUE(m.Memory.ReserveBlock(1));
  StartTrainerModel(m, 2);
  Ref context = m.Memory.TakeContext();
  std::memset(m.Memory.At(context), 0, UnitBytes);
  Ref states = m.Memory.TakeUnits(1);
  Ref child = m.Memory.TakeContext();
  std::memset(m.Memory.At(child), 0, UnitBytes);
  m.WriteState(TrainerModel::OnlyState(child), {'z', 0, 3, NullRef});
  m.SetStates(context, states);
  m.SetLastIndex(context, 2);
  m.SetEscapeCount(context, 5);
  m.SetTotalCount(context, 21);
  m.WriteState(states, {'p', 0, 10, NullRef});
  m.WriteState(states + StateBytes, {'q', 0, 10, child});
  m.WriteState(states + 2 * StateBytes, {'r', 0, 1, NullRef});
  m.SetSuffix(context, m.Root);
  m.SetSuccessor(m.FindState(m.Root, 'a'), context);

  std::vector<uint8_t> file = WriteModelFile(m, 2);
  ASSERT_EQ(file.size(), 514u + 7 + 3);
  EXPECT_EQ(file[0], 2);  // MaxDepth
  // The root: all counts 0, so 'a' with its child moves to the front.
  EXPECT_EQ(file[1], 0xFF);
  EXPECT_EQ(file[2], 0x81);  // EscapeValue 0 taken as 1, with ChildFlag
  EXPECT_EQ(file[3], 'a');
  EXPECT_EQ(file[4], 0x3F);
  EXPECT_EQ(file[5], 0x00);
  const std::vector<uint8_t> record(file.begin() + 514, file.end());
  EXPECT_EQ(record, (std::vector<uint8_t>{2, 0xA0, 'q', 0x00, 'p', 0x3A, 'r', 0, 3, 'z'}));
}

// A model counted from a short text, fitted to a small budget.
void CountedModel(TrainerModel& m, std::span<const uint8_t> text) {
  ASSERT_EQ(BuildOn(m, text, 3), Status::Ok);
  FitModelSize(m, 4096, {});
}

TEST(TrainerModelFileTest, SaveStreamsTheWrittenBytesAndReplacesTheFileOnlyWhenComplete) {
  namespace fs = std::filesystem;
  const test::TemporaryFolder scratch;
  const fs::path& folder = scratch.Path();
  fs::path target = folder / model_file::FileName;
  {
    std::ofstream old(target, std::ios::binary);
    old << "old model";
  }
  // Two models of the same text: writing reorders states in place, so each
  // is written once.
  std::string sample;
  for (int k = 0; k < 300; ++k) sample += "the cat sat on the mat; " + std::to_string(k % 7);
  const std::span<const uint8_t> text(reinterpret_cast<const uint8_t*>(sample.data()), sample.size());
  TrainerModel kept, saved;
  CountedModel(kept, text);
  CountedModel(saved, text);
  const std::vector<uint8_t> expected = WriteModelFile(kept, 3);
  ASSERT_GT(expected.size(), 514u);
  ASSERT_EQ(SaveModelFile(saved, 3, target.c_str()), Status::Ok);
  std::ifstream in(target, std::ios::binary);
  std::vector<uint8_t> written{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(written, expected);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "no temporary left";

  fs::path missing = folder / "no-such-folder" / model_file::FileName;
  EXPECT_EQ(SaveModelFile(saved, 3, missing.c_str()), Status::CannotOpen);
  EXPECT_FALSE(fs::exists(missing));

  // A folder in the way: the complete temporary file cannot be renamed over
  // it and is removed.
  fs::remove(target);
  fs::create_directory(target);
  EXPECT_EQ(SaveModelFile(saved, 3, target.c_str()), Status::ReadWriteError);
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "no temporary left";
}

}  // namespace
}  // namespace vorn::trainer
