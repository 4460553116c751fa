// Tests of the Vornlearn program: it runs the built binary in temporary
// folders and checks its output bytes, the model file and the exit status.
// The golden rows pin model files and console output digest for digest; the
// structure runs check every written file with an independent reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sha256.h"
#include "tests/test_files.h"
#include "tests/trainer_model_file_check.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

const fs::path CorpusDir = DataDir / "corpus";
const fs::path Vornlearn = fs::path(VORN_BIN_DIR) / "Vornlearn";

// A fresh folder to run in, removed at the end.
class RunFolder {
 public:
  RunFolder() {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("vornlearn-test-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(root_ / "work");
  }
  ~RunFolder() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path Work() const { return root_ / "work"; }
  fs::path Model() const { return Work() / "!Vorn.mdl"; }
  void CopyIn(const fs::path& source) const { fs::copy_file(source, Work() / source.filename()); }

  struct Result {
    int status = -1;
    std::string out;
  };
  // Runs Vornlearn with the given argument text in the work folder; stdout
  // is kept outside it so the folder holds only what the program wrote.
  Result Run(const std::string& args, const std::string& shellPrefix = "") const {
    std::string command = "cd '" + Work().string() + "' && " + shellPrefix + "'" + Vornlearn.string() + "' " +
                          args + " > '" + (root_ / "stdout").string() + "' 2>&1; echo $? > '" +
                          (root_ / "status").string() + "'";
    Result result;
    if (std::system(command.c_str()) != 0) return result;
    result.status = std::stoi(ReadFile(root_ / "status"));
    result.out = ReadFile(root_ / "stdout");
    return result;
  }

 private:
  fs::path root_;
};

// ---- Golden rows ----

struct GoldenRow {
  std::string text, switches;
  size_t modelBytes = 0;
  std::string modelSha256, stdoutSha256;
  std::string unreadable;  // why the table could not be read, in a row of its own
};

void PrintTo(const GoldenRow& row, std::ostream* os) { *os << row.text << " " << row.switches; }

// The rows are read when the tests are registered, outside any test: a
// table that cannot be read becomes one row that fails, saying why.
std::vector<GoldenRow> ReadGoldenRows() {
  std::vector<GoldenRow> rows;
  std::istringstream in;
  try {
    in.str(ReadFile(GoldenFile("models.tsv")));
  } catch (const std::exception& error) {
    GoldenRow failing;
    failing.text = "unreadable";
    failing.unreadable = error.what();
    return {failing};
  }
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    GoldenRow row;
    std::string bytes;
    std::getline(fields, row.text, '\t');
    std::getline(fields, row.switches, '\t');
    std::getline(fields, bytes, '\t');
    std::getline(fields, row.modelSha256, '\t');
    std::getline(fields, row.stdoutSha256, '\t');
    if (row.switches == "(defaults)") row.switches.clear();
    row.modelBytes = std::stoul(bytes);
    rows.push_back(row);
  }
  return rows;
}

std::string CaseName(std::string name) {
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

class TrainerGoldenTest : public ::testing::TestWithParam<GoldenRow> {};

TEST_P(TrainerGoldenTest, ModelFileAndConsoleOutputMatchTheirDigests) {
  const GoldenRow& row = GetParam();
  ASSERT_EQ(row.unreadable, "");
  RunFolder folder;
  folder.CopyIn(CorpusDir / row.text);
  RunFolder::Result result = folder.Run(row.switches + " " + row.text);
  ASSERT_EQ(result.status, 0) << result.out;
  std::vector<uint8_t> model = ReadBytes(folder.Model());
  EXPECT_EQ(model.size(), row.modelBytes);
  EXPECT_EQ(Sha256Hex(model), row.modelSha256);
  EXPECT_EQ(Sha256Hex(result.out), row.stdoutSha256) << result.out;
}

INSTANTIATE_TEST_SUITE_P(ModelsTsv, TrainerGoldenTest, ::testing::ValuesIn(ReadGoldenRows()),
                         [](const ::testing::TestParamInfo<GoldenRow>& info) {
                           return CaseName(std::to_string(info.index) + "_" + info.param.text + info.param.switches);
                         });

// ---- Structure of written files ----

struct StructureCase {
  const char* text;
  int order;
  int budgetKilobytes;
  int megabytes;
  bool buildStopsEarly;  // the text area fills before the end of the text
};

void PrintTo(const StructureCase& c, std::ostream* os) {
  *os << c.text << " -o" << c.order << " -s" << c.budgetKilobytes << " -m" << c.megabytes;
}

class TrainerStructureTest : public ::testing::TestWithParam<StructureCase> {};

// The size printed last, from "SizeOfModel: %7d bytes".
long LastPrintedSize(const std::string& out) {
  size_t at = out.rfind("SizeOfModel:");
  if (at == std::string::npos) return -1;
  return std::stol(out.substr(at + 12));
}

TEST_P(TrainerStructureTest, WrittenFileHasEveryPropertyALoaderRelyOn) {
  const StructureCase& c = GetParam();
  RunFolder folder;
  folder.CopyIn(CorpusDir / c.text);
  std::string args = "-o" + std::to_string(c.order) + " -s" + std::to_string(c.budgetKilobytes) + " -m" +
                     std::to_string(c.megabytes) + " " + c.text;
  RunFolder::Result result = folder.Run(args);
  ASSERT_EQ(result.status, 0) << result.out;
  std::vector<uint8_t> model = ReadBytes(folder.Model());
  EXPECT_EQ(static_cast<long>(model.size()), LastPrintedSize(result.out));
  EXPECT_LE(model.size(), static_cast<size_t>(c.budgetKilobytes) * 1024);
  ModelFileCheck check = CheckModelFile(model, c.order);
  for (const std::string& error : check.Errors) ADD_FAILURE() << error;
  EXPECT_GT(check.Records.size(), 1u);
  EXPECT_GE(check.MaxDepth, 1);

  // The build pass's closing line shows where it stopped; with 1 MB the text
  // area fills before the end of the larger texts.
  size_t firstEnd = result.out.find("\r\n");
  ASSERT_NE(firstEnd, std::string::npos);
  size_t lineStart = result.out.rfind('\r', firstEnd - 1);
  lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
  long builtBytes = std::stol(result.out.substr(lineStart, 8));
  long textBytes = static_cast<long>(fs::file_size(CorpusDir / c.text));
  if (c.buildStopsEarly) {
    EXPECT_LT(builtBytes, textBytes);
  } else {
    EXPECT_EQ(builtBytes, textBytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, TrainerStructureTest,
                         ::testing::Values(StructureCase{"alice29.txt", 2, 768, 48, false},
                                           StructureCase{"alice29.txt", 8, 4, 1, true},
                                           StructureCase{"asyoulik.txt", 5, 64, 48, false},
                                           StructureCase{"lcet10.txt", 8, 768, 1, true},
                                           StructureCase{"lcet10.txt", 5, 4, 48, false},
                                           StructureCase{"plrabn12.txt", 8, 64, 48, false},
                                           StructureCase{"plrabn12.txt", 2, 64, 1, false},
                                           StructureCase{"urls.10K", 5, 768, 1, true}),
                         [](const ::testing::TestParamInfo<StructureCase>& info) {
                           return CaseName(std::string(info.param.text) + "_o" + std::to_string(info.param.order) +
                                           "_s" + std::to_string(info.param.budgetKilobytes) + "_m" +
                                           std::to_string(info.param.megabytes));
                         });

// ---- Command line, messages and exit statuses ----

constexpr const char* Usage = "Usage: Vornlearn [-mXX] [-oXX] [-sXX] FName\n";

TEST(TrainerProgramTest, EmptyTextWritesThe514ByteModelAndOneReportLine) {
  RunFolder folder;
  std::ofstream(folder.Work() / "empty.txt").close();
  RunFolder::Result result = folder.Run("empty.txt");
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "       0, used memory:  0.0MB\r\n"
            "       0, used memory:  0.0MB\r\n"
            "b:   1.00, SizeOfModel:     514 bytes, nc:       1\n");
  std::vector<uint8_t> model = ReadBytes(folder.Model());
  ASSERT_EQ(model.size(), 514u);
  EXPECT_EQ(std::vector<uint8_t>(model.begin(), model.begin() + 6),
            (std::vector<uint8_t>{0x00, 0xFF, 0x40, 0x00, 0x3F, 0x01}));
}

TEST(TrainerProgramTest, FailuresPrintTheirMessageAndLeaveTheModelUntouched) {
  struct Case {
    const char* name;
    std::string args;
    std::string out;  // the whole output, or its end when progress lines come first
    bool whole;
    std::string shellPrefix;
  } cases[] = {
      {"no arguments", "", Usage, true, ""},
      {"switches only", "-o3 -m2", Usage, true, ""},
      {"missing text", "-o3 missing.txt", "Can`t open file missing.txt\n", true, ""},
      {"text is a folder", "sub", "\r\nCan`t read file sub\n", false, ""},
      // The counting pass must read the text again from its start.
      {"text is a pipe", "/dev/stdin", "\r\nCan`t read file /dev/stdin\n", false, "echo some text | "},
  };
  for (const Case& c : cases) {
    RunFolder folder;
    fs::create_directory(folder.Work() / "sub");
    std::ofstream(folder.Model()) << "earlier model";
    RunFolder::Result result = folder.Run(c.args, c.shellPrefix);
    EXPECT_EQ(result.status, 255) << c.name;
    if (c.whole) {
      EXPECT_EQ(result.out, c.out) << c.name;
    } else {
      EXPECT_TRUE(result.out.size() > c.out.size() && result.out.ends_with(c.out)) << c.name << ": " << result.out;
    }
    EXPECT_EQ(ReadFile(folder.Model()), "earlier model") << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Work()), fs::directory_iterator()), 2) << c.name;
  }
}

TEST(TrainerProgramTest, BlockThatCannotBeHadIsOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "address limits do not combine with the sanitizer's shadow memory";
#endif
  RunFolder folder;
  std::ofstream(folder.Work() / "t.txt") << "text";
  RunFolder::Result result = folder.Run("-m256 t.txt", "ulimit -v 100000; ");
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.out, "Out of memory!\n");
  EXPECT_FALSE(fs::exists(folder.Model()));
}

TEST(TrainerProgramTest, FailedWriteOfTheModelKeepsTheEarlierOne) {
  // A file size limit of 1 KB (2 blocks of dash's ulimit) lets the console
  // output through but not the 4 KB model; with SIGXFSZ ignored the write
  // fails with an error instead of ending the program.
  RunFolder folder;
  folder.CopyIn(CorpusDir / "asyoulik.txt");
  std::ofstream(folder.Model()) << "earlier model";
  RunFolder::Result result = folder.Run("-s4 asyoulik.txt", "trap '' XFSZ; ulimit -f 2; ");
  EXPECT_EQ(result.status, 255);
  const std::string message = "SizeOfModel:    4088 bytes, nc:     629\nCan`t write file !Vorn.mdl\n";
  ASSERT_GE(result.out.size(), message.size());
  EXPECT_EQ(result.out.substr(result.out.size() - message.size()), message);
  EXPECT_EQ(ReadFile(folder.Model()), "earlier model");
  // Nothing but the text and the earlier model: the temporary file is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.Work()), fs::directory_iterator()), 2);
}

TEST(TrainerProgramTest, SwitchFormsAndTextPathsGiveTheSameModel) {
  // Each group trains the same model; the first of a group is the reference.
  struct Case {
    const char* name;
    std::string args;
    int group;
  } cases[] = {
      {"defaults", "asyoulik.txt", 0},
      {"unknown switch ignored", "-x5 asyoulik.txt", 0},
      {"switch after the name ignored", "asyoulik.txt -o3", 0},
      {"explicit defaults", "-m48 -o5 -s768 asyoulik.txt", 0},
      {"absolute path", "ABSOLUTE", 0},
      {"order 3", "-o3 -s32 asyoulik.txt", 1},
      {"slash switch", "/o3 /s32 asyoulik.txt", 1},
      {"upper case", "-O3 -S32 asyoulik.txt", 1},
      {"order below the range", "-o1 -s4 asyoulik.txt", 2},
      {"order 2", "-o2 -s3 asyoulik.txt", 2},
  };
  std::vector<std::string> reference(3);
  for (const Case& c : cases) {
    RunFolder folder;
    folder.CopyIn(CorpusDir / "asyoulik.txt");
    std::string args = c.args;
    if (args == "ABSOLUTE") {
      // Built with append: GCC 12 warns falsely on a chain of + here.
      args = "'";
      args.append((folder.Work() / "asyoulik.txt").string()).append("'");
    }
    RunFolder::Result result = folder.Run(args);
    ASSERT_EQ(result.status, 0) << c.name;
    std::string digest = Sha256Hex(ReadBytes(folder.Model()));
    if (reference[c.group].empty()) reference[c.group] = digest;
    EXPECT_EQ(digest, reference[c.group]) << c.name;
  }
  EXPECT_NE(reference[0], reference[1]);
}

}  // namespace
}  // namespace vorn::test
