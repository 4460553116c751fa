// vorn_train: every golden model row trained through the C interface gives
// the model file that Vornlearn wrote, byte for byte, and the calls refuse
// what they cannot train.
#include "vorn/vorn.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/sha256.h"
#include "tests/test_files.h"
#include "trainer/command_line.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using vorn::test::DataDir;
using vorn::test::GoldenFile;
using vorn::test::ReadBytes;

// Frees the library's buffer at the end of the scope, also when a failed ASSERT leaves the test
// early. Pass it by reference: a copy would hold the same data pointer and free it a second time.
struct Buffer {
  vorn_buffer Raw{};
  ~Buffer() { vorn_buffer_free(&Raw); }
  Bytes Copy() const { return Bytes(Raw.data, Raw.data + Raw.size); }
};

// One line of a golden table: the text and switches to train with, and the size and digest that
// the resulting model must have.
struct GoldenRow {
  fs::path text;
  std::string switches;
  size_t modelBytes = 0;
  std::string modelSha256;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// GoldenRow. Without it a failing row would be printed as raw bytes.
void PrintTo(const GoldenRow& row, std::ostream* os) { *os << row.text.filename() << " " << row.switches; }

// Splits each line at tabs in the order text, switches, size, digest; further columns are not
// read. The size field must begin with a number, since std::stoul throws on anything else.
std::vector<GoldenRow> ReadRows(const std::string& table, const fs::path& textDir) {
  std::istringstream in(vorn::test::ReadFile(GoldenFile(table)));
  std::vector<GoldenRow> rows;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    GoldenRow row;
    std::string text, bytes;
    std::getline(fields, text, '\t');
    std::getline(fields, row.switches, '\t');
    std::getline(fields, bytes, '\t');
    std::getline(fields, row.modelSha256, '\t');
    // The table writes a row without switches as "(defaults)". Emptied here, it gives SettingsOf
    // no words to parse and adds nothing to the test's name.
    if (row.switches == "(defaults)") row.switches.clear();
    row.text = textDir / text;
    row.modelBytes = std::stoul(bytes);
    rows.push_back(row);
  }
  return rows;
}

// The two tables name texts in different folders, so each is read with its own. Their order sets
// the index at the front of each test name.
std::vector<GoldenRow> AllRows() {
  std::vector<GoldenRow> rows = ReadRows("models.tsv", DataDir / "corpus");
  for (GoldenRow& row : ReadRows("recorded_models.tsv", DataDir / "fixtures")) rows.push_back(row);
  return rows;
}

// The settings Vornlearn takes from the row's switches, read by its own
// command line, so that clamping and defaults are the program's.
vorn_train_settings SettingsOf(const std::string& switches) {
  std::vector<std::string> words;
  std::istringstream in(switches);
  for (std::string word; in >> word;) words.push_back(word);
  // Stands where the sample's name would be on a real command line. Only the settings are taken
  // from the parse, so no such file is needed.
  words.push_back("sample");
  // These pointers lead into the strings of words, so words must not grow after this point: a
  // reallocation would leave them dangling.
  std::vector<const char*> args;
  for (const std::string& word : words) args.push_back(word.c_str());
  // The callback denies that any file exists, so a row's "/o3" is read as a switch whatever lies
  // in the working folder. Values come back clamped: "-m0 -s2" gives 1 MB and 4 KB.
  const vorn::trainer::TrainerSettings parsed =
      vorn::trainer::ParseTrainerArguments(args, [](const char*) { return false; });
  return vorn_train_settings{parsed.ModelOrder, parsed.MemoryMegabytes, parsed.BudgetKilobytes};
}

class TrainGoldenTest : public ::testing::TestWithParam<GoldenRow> {};

TEST_P(TrainGoldenTest, ModelBytesAreVornlearns) {
  const GoldenRow& row = GetParam();
  const Bytes sample = ReadBytes(row.text);
  const vorn_train_settings settings = SettingsOf(row.switches);
  Buffer model;
  vorn_train_info info{};
  ASSERT_EQ(vorn_train(&settings, sample.data(), sample.size(), &model.Raw, &info), VORN_OK);
  EXPECT_EQ(model.Raw.size, row.modelBytes);
  EXPECT_EQ(vorn::test::Sha256Hex(model.Copy()), row.modelSha256);
  EXPECT_EQ(info.sample_bytes, sample.size());
  // Fewer bytes may be built than were given, because training stops covering the sample once its
  // memory is full.
  EXPECT_LE(info.built_bytes, info.sample_bytes);
  EXPECT_GE(info.contexts, 1u);
  // The bytes are a model that the coder takes.
  vorn_model* made = nullptr;
  ASSERT_EQ(vorn_model_from_bytes(model.Raw.data, model.Raw.size, &made), VORN_OK);
  vorn_model_free(made);
}

INSTANTIATE_TEST_SUITE_P(GoldenModels, TrainGoldenTest, ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<GoldenRow>& info) {
                           // GoogleTest wants unique names of letters, digits and underscores. The
                           // index keeps rows of the same text apart: row 3 with alice29.txt and
                           // "-o5 -m10" becomes "3_alice29_txt_o5__m10".
                           std::string name = std::to_string(info.index) + "_" + info.param.text.filename().string() +
                                              info.param.switches;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// A null sample is accepted when its size is 0; with size 1 the next test expects a refusal.
TEST(TrainTest, EmptySampleIsTheSmallestModelAndAppendsBehindWhatTheBufferHolds) {
  const vorn_train_settings settings = vorn_train_default_settings();
  Buffer model;
  ASSERT_EQ(vorn_train(&settings, nullptr, 0, &model.Raw, nullptr), VORN_OK);
  const Bytes first = model.Copy();
  EXPECT_EQ(first.size(), 514u);
  // The buffer is deliberately not freed between the calls: the second model must land behind the
  // first, leaving 1028 bytes in all.
  ASSERT_EQ(vorn_train(&settings, nullptr, 0, &model.Raw, nullptr), VORN_OK);
  Bytes twice = first;
  twice.insert(twice.end(), first.begin(), first.end());
  EXPECT_EQ(model.Copy(), twice);
}

TEST(TrainTest, RefusesWhatItCannotTrain) {
  const Bytes sample = ReadBytes(vorn::test::CorpusFile("alice29.txt"));
  const vorn_train_settings defaults = vorn_train_default_settings();
  // Each case pushes one field out of its range and keeps the other two at order 5, 48 MB or 768
  // KB, so a refusal can only come from that field.
  struct Case {
    const char* what;
    vorn_train_settings settings;
    vorn_status expected;
  } cases[] = {
      {"order 1", {1, 48, 768}, VORN_BAD_ARGUMENT},
      {"order 9", {9, 48, 768}, VORN_BAD_ARGUMENT},
      {"memory 0", {5, 0, 768}, VORN_BAD_ARGUMENT},
      {"memory 257", {5, 257, 768}, VORN_BAD_ARGUMENT},
      {"size 3 KB", {5, 48, 3}, VORN_BAD_ARGUMENT},
      {"size 4097 KB", {5, 48, 4097}, VORN_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    Buffer model;
    EXPECT_EQ(vorn_train(&c.settings, sample.data(), sample.size(), &model.Raw, nullptr), c.expected) << c.what;
    // A refused call must leave the buffer empty, which is why each case starts with a new one.
    EXPECT_EQ(model.Raw.size, 0u) << c.what;
  }
  Buffer model;
  EXPECT_EQ(vorn_train(nullptr, sample.data(), sample.size(), &model.Raw, nullptr), VORN_BAD_ARGUMENT);
  EXPECT_EQ(vorn_train(&defaults, nullptr, 1, &model.Raw, nullptr), VORN_BAD_ARGUMENT);
  EXPECT_EQ(vorn_train(&defaults, sample.data(), sample.size(), nullptr, nullptr), VORN_BAD_ARGUMENT);
  // Clamping corrects what vorn_train refuses: order 40 drops to 8, 0 MB rises to 1 and 1 KB rises
  // to 4.
  const vorn_train_settings clamped = vorn_train_clamp_settings({40, 0, 1});
  EXPECT_EQ(clamped.order, 8);
  EXPECT_EQ(clamped.memory_mb, 1);
  EXPECT_EQ(clamped.size_kb, 4);
}

}  // namespace
