// Tests of the Vornlearn program: it runs the built binary in temporary
// folders and checks its output bytes, the model file and the exit status.
// The golden rows pin model files and console output digest for digest; the
// structure runs check every written file with an independent reader.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/vorn_process.h"
#include "tests/sha256.h"
#include "tests/test_files.h"
#include "tests/trainer_model_file_check.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

const fs::path CorpusDir = DataDir / "corpus";

// A fresh folder to run Vornlearn in, removed at the end. Its output is
// kept outside it, so the folder holds only what the program wrote.
class RunFolder {
 public:
  const fs::path& Work() const { return folder_.Path(); }
  fs::path Model() const { return Work() / "!Vorn.mdl"; }
  void CopyIn(const fs::path& source) const { fs::copy_file(source, Work() / source.filename()); }
  // A model from an earlier run, which a failed or interrupted run must
  // leave as it is.
  void PlaceEarlierModel() const { WriteFile(Model(), EarlierModel); }
  static constexpr const char* EarlierModel = "earlier model";

  // Runs Vornlearn in the folder with the arguments of `args`, split at its
  // spaces.
  ProcessResult Run(const std::string& args, RunOptions options = {}) const {
    options.Program = "Vornlearn";
    return RunVorn(Work(), SplitArguments(args), options);
  }

 private:
  TemporaryFolder folder_;
};

// The text position on the build pass's closing line, the first progress
// line that a line feed ends.
long BuildPassEnd(const std::string& out) {
  size_t firstEnd = out.find("\r\n");
  if (firstEnd == std::string::npos || firstEnd == 0) return -1;
  size_t lineStart = out.rfind('\r', firstEnd - 1);
  lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
  return std::stol(out.substr(lineStart, firstEnd - lineStart));
}

// The note on standard error of a run whose build pass stopped at builtBytes
// of a text of textBytes.
std::string CoverageNote(long builtBytes, long textBytes, int megabytes) {
  return "the model covers the first " + std::to_string(builtBytes) + " of " + std::to_string(textBytes) +
         " bytes of the sample: the memory (-m" + std::to_string(megabytes) + ") filled; a larger -m covers more\n";
}

// ---- Golden rows ----

struct GoldenRow {
  fs::path textDir;
  std::string text, switches;
  size_t modelBytes = 0;
  std::string modelSha256, stdoutSha256;
  std::string unreadable;  // why the table could not be read, in a row of its own
};

void PrintTo(const GoldenRow& row, std::ostream* os) { *os << row.text << " " << row.switches; }

// A table of rows: text, switches, model bytes, model and stdout digests;
// the texts are in textDir. The rows are read when the tests are
// registered, outside any test: a table that cannot be read becomes one row
// that fails, saying why.
std::vector<GoldenRow> ReadGoldenRows(const fs::path& table, const fs::path& textDir) {
  std::vector<GoldenRow> rows;
  std::istringstream in;
  try {
    in.str(ReadFile(table));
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
    row.textDir = textDir;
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
  folder.CopyIn(row.textDir / row.text);
  ProcessResult result = folder.Run(row.switches + " " + row.text);
  ASSERT_EQ(result.ExitStatus, 0) << result.Output;
  std::vector<uint8_t> model = ReadBytes(folder.Model());
  EXPECT_EQ(model.size(), row.modelBytes);
  EXPECT_EQ(Sha256Hex(model), row.modelSha256);
  EXPECT_EQ(Sha256Hex(result.Output), row.stdoutSha256) << result.Output;
  // Standard error holds nothing but the note on a build pass that stopped
  // early, with the figures of the pinned report.
  long textBytes = static_cast<long>(fs::file_size(row.textDir / row.text));
  long builtBytes = BuildPassEnd(result.Output);
  size_t memory = row.switches.find("-m");
  int megabytes = memory == std::string::npos ? 48 : std::stoi(row.switches.substr(memory + 2));
  EXPECT_EQ(result.Errors, builtBytes < textBytes ? CoverageNote(builtBytes, textBytes, megabytes) : "");
}

std::string RowName(const ::testing::TestParamInfo<GoldenRow>& info) {
  return CaseName(std::to_string(info.index) + "_" + info.param.text + info.param.switches);
}

INSTANTIATE_TEST_SUITE_P(ModelsTsv, TrainerGoldenTest,
                         ::testing::ValuesIn(ReadGoldenRows(GoldenFile("models.tsv"), CorpusDir)),
                         RowName);

// Rows recorded with the project's own texts: coalescing.bin fills the
// memory of -m1 with the free-run stretches that coalescing merges, so the
// trainer's coalescing schedule decides where its build pass stops.
INSTANTIATE_TEST_SUITE_P(RecordedModelsTsv, TrainerGoldenTest,
                         ::testing::ValuesIn(ReadGoldenRows(GoldenFile("recorded_models.tsv"),
                                                            DataDir / "fixtures")),
                         RowName);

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
  ProcessResult result = folder.Run(args);
  ASSERT_EQ(result.ExitStatus, 0) << result.Output;
  std::vector<uint8_t> model = ReadBytes(folder.Model());
  EXPECT_EQ(static_cast<long>(model.size()), LastPrintedSize(result.Output));
  EXPECT_LE(model.size(), static_cast<size_t>(c.budgetKilobytes) * 1024);
  ModelFileCheck check = CheckModelFile(model, c.order);
  for (const std::string& error : check.Errors) ADD_FAILURE() << error;
  EXPECT_GT(check.Records.size(), 1u);
  EXPECT_GE(check.MaxDepth, 1);

  // The build pass's closing line shows where it stopped; with 1 MB the text
  // area fills before the end of the larger texts, and a note says so.
  long builtBytes = BuildPassEnd(result.Output);
  long textBytes = static_cast<long>(fs::file_size(CorpusDir / c.text));
  if (c.buildStopsEarly) {
    EXPECT_LT(builtBytes, textBytes);
    EXPECT_EQ(result.Errors, CoverageNote(builtBytes, textBytes, c.megabytes));
  } else {
    EXPECT_EQ(builtBytes, textBytes);
    EXPECT_EQ(result.Errors, "");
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
  ProcessResult result = folder.Run("empty.txt");
  ASSERT_EQ(result.ExitStatus, 0);
  EXPECT_EQ(result.Output,
            "       0, used memory:  0.0MB\r\n"
            "       0, used memory:  0.0MB\r\n"
            "b:   1.00, SizeOfModel:     514 bytes, nc:       1\n");
  std::vector<uint8_t> model = ReadBytes(folder.Model());
  ASSERT_EQ(model.size(), 514u);
  EXPECT_EQ(std::vector<uint8_t>(model.begin(), model.begin() + 6),
            (std::vector<uint8_t>{0x00, 0xFF, 0x40, 0x00, 0x3F, 0x01}));
}

// Standard input from a pipe that holds `bytes`.
RunOptions Piped(const std::string& bytes) {
  RunOptions options;
  options.StandardInputBytes = bytes;
  return options;
}

TEST(TrainerProgramTest, FailuresPrintTheirMessageAndLeaveTheModelUntouched) {
  TemporaryFolder pipeFolder;
  const std::string pipe = (pipeFolder.Path() / "fifo").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string args;
    std::string out;  // the whole output, or its end when progress lines come first
    bool whole;
    RunOptions options;
    std::string err = "";
  } cases[] = {
      {"no arguments", "", Usage, true, {}},
      {"switches only", "-o3 -m2", Usage, true, {}},
      {"missing text", "-o3 missing.txt", "Can`t open file missing.txt\n", true, {}},
      {"missing text and more", "missing.txt -o8 sub", "Can`t open file missing.txt\n", true, {},
       "ignored after the sample: -o8 sub\n"},
      // Not a switch's form: "/nonexistent" names the sample, and "/x5" too.
      {"missing text after a slash", "/nonexistent", "Can`t open file /nonexistent\n", true, {}},
      {"slash and another letter", "/o3 /x5 sub", "Can`t open file /x5\n", true, {},
       "ignored after the sample: sub\n"},
      // Only a regular file is a sample (the counting pass must read it
      // again from its start): anything else is refused at once, without
      // waiting for a writer or reading a device for ever.
      {"text is a folder", "sub", "Can`t read file sub\n", true, {}},
      {"text is a pipe", "/dev/stdin", "Can`t read file /dev/stdin\n", true, Piped("some text\n")},
      {"text is a pipe without a writer", pipe, "Can`t read file " + pipe + "\n", true, {}},
      {"text is a device", "/dev/zero", "Can`t read file /dev/zero\n", true, {}},
  };
  for (const Case& c : cases) {
    RunFolder folder;
    fs::create_directory(folder.Work() / "sub");
    folder.PlaceEarlierModel();
    ProcessResult result = folder.Run(c.args, c.options);
    EXPECT_EQ(result.ExitStatus, 255) << c.name;
    if (c.whole) {
      EXPECT_EQ(result.Output, c.out) << c.name;
    } else {
      EXPECT_TRUE(result.Output.size() > c.out.size() && result.Output.ends_with(c.out)) << c.name << ": " << result.Output;
    }
    EXPECT_EQ(result.Errors, c.err) << c.name;
    EXPECT_EQ(ReadFile(folder.Model()), RunFolder::EarlierModel) << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Work()), fs::directory_iterator()), 2) << c.name;
  }
}

// The model gives its sample back, so it carries the sample's permission
// bits (less the umask, and never an execute bit) from the moment it exists.
TEST(TrainerProgramTest, TheModelIsNoMoreReadableThanItsSample) {
  struct Case {
    unsigned Sample;
    int Umask;
    unsigned Model;
  } const cases[] = {
      {0600, 022, 0600}, {0644, 022, 0644}, {0640, 077, 0600}, {0666, 002, 0664}, {0755, 022, 0644}, {0400, 022, 0400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Sample) + " " + std::to_string(c.Umask));
    RunFolder folder;
    const fs::path sample = folder.Work() / "secret.txt";
    WriteFile(sample, "user: alice, password: swordfish\n");
    ASSERT_EQ(::chmod(sample.c_str(), c.Sample), 0);
    RunOptions options;
    options.Umask = c.Umask;
    ASSERT_EQ(folder.Run("-s4 secret.txt", options).ExitStatus, 0);
    struct stat info {};
    ASSERT_EQ(::stat(folder.Model().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.Model);
  }
}

// A named pipe of the model's name is no earlier model: it stays, and the
// run fails.
TEST(TrainerProgramTest, AModelNameThatIsAPipeIsNotReplaced) {
  RunFolder folder;
  WriteFile(folder.Work() / "a.txt", "some text\n");
  ASSERT_EQ(::mkfifo(folder.Model().c_str(), 0644), 0);
  const ProcessResult result = folder.Run("a.txt");
  EXPECT_EQ(result.ExitStatus, 255);
  EXPECT_TRUE(result.Output.ends_with("\nCan`t write file !Vorn.mdl\n")) << result.Output;
  EXPECT_TRUE(fs::is_fifo(folder.Model()));
  EXPECT_EQ(ListFolder(folder.Work()), (std::vector<std::string>{"!Vorn.mdl", "a.txt"}));
}

TEST(TrainerProgramTest, BlockThatCannotBeHadIsOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "address limits do not combine with the sanitizer's shadow memory";
#endif
  RunFolder folder;
  std::ofstream(folder.Work() / "t.txt") << "text";
  RunOptions limited;
  limited.AddressSpaceLimit = 100000 * 1024LL;
  ProcessResult result = folder.Run("-m256 t.txt", limited);
  EXPECT_EQ(result.ExitStatus, 255);
  EXPECT_EQ(result.Output, "Out of memory!\n");
  EXPECT_FALSE(fs::exists(folder.Model()));
}

// Memory that runs out outside the block (here the sample's read buffer of
// 64 KB, had once the block is and the sample is open) ends the run as a
// block that cannot be had does, not by an abort.
TEST(TrainerProgramTest, MemoryThatRunsOutOutsideTheBlockIsOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's runtime must come first; nothing can be preloaded";
#endif
  RunFolder folder;
  folder.CopyIn(CorpusDir / "asyoulik.txt");
  folder.PlaceEarlierModel();
  RunOptions failingNew;
  failingNew.Environment = {std::string("LD_PRELOAD=") + VORN_FAILING_NEW, "VORN_TEST_FAILING_NEW_SIZE=65536"};
  ProcessResult result = folder.Run("asyoulik.txt", failingNew);
  EXPECT_EQ(result.ExitStatus, 255);
  EXPECT_EQ(result.Output, "Out of memory!\n");
  EXPECT_EQ(ReadFile(folder.Model()), RunFolder::EarlierModel);
  EXPECT_EQ(ListFolder(folder.Work()), (std::vector<std::string>{"!Vorn.mdl", "asyoulik.txt"}));
}

TEST(TrainerProgramTest, FailedWriteOfTheModelKeepsTheEarlierOne) {
  // A file size limit of 1 KB lets the console output through but not the
  // 4 KB model; with SIGXFSZ ignored (and left so by the program) the write
  // fails with an error instead of ending the program.
  RunFolder folder;
  folder.CopyIn(CorpusDir / "asyoulik.txt");
  folder.PlaceEarlierModel();
  RunOptions limited;
  limited.FileSizeLimit = 1024;
  ProcessResult result = folder.Run("-s4 asyoulik.txt", limited);
  EXPECT_EQ(result.ExitStatus, 255);
  const std::string message = "SizeOfModel:    4088 bytes, nc:     629\nCan`t write file !Vorn.mdl\n";
  ASSERT_GE(result.Output.size(), message.size());
  EXPECT_EQ(result.Output.substr(result.Output.size() - message.size()), message);
  EXPECT_EQ(ReadFile(folder.Model()), RunFolder::EarlierModel);
  // Nothing but the text and the earlier model: the temporary file is gone.
  EXPECT_EQ(ListFolder(folder.Work()), (std::vector<std::string>{"!Vorn.mdl", "asyoulik.txt"}));
}

// The temporary file the model is written to, when one is in the folder.
std::optional<fs::path> TemporaryFile(const fs::path& folder) {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().filename().string().starts_with(".vornlearn-")) return entry.path();
  }
  return std::nullopt;
}

// A signal that ends the run while the model file is written takes the
// temporary file with it and leaves an earlier model as it was; the run
// still ends by that signal.
TEST(TrainerProgramTest, SignalWhileTheModelIsWrittenLeavesNoTemporaryFile) {
  {
    // The file size limit (10 KB) raises SIGXFSZ at the first write past
    // it, in the middle of the 64 KB model.
    RunFolder folder;
    folder.CopyIn(CorpusDir / "asyoulik.txt");
    folder.PlaceEarlierModel();
    RunOptions limited;
    limited.FileSizeLimit = 10240;
    limited.FileSizeSignal = true;
    ProcessResult result = folder.Run("-s64 asyoulik.txt", limited);
    EXPECT_EQ(result.ExitStatus, 1000 + SIGXFSZ) << result.Output;
    EXPECT_EQ(ReadFile(folder.Model()), RunFolder::EarlierModel);
    EXPECT_FALSE(TemporaryFile(folder.Work()));
  }
  // The others come from outside, sent as soon as the temporary file holds
  // bytes: the removal is arranged before the first byte is written. A run
  // that renames its whole file into place before the signal arrives did
  // not test anything and is made again.
  RunOptions options;
  options.Program = "Vornlearn";
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    SCOPED_TRACE(signal);
    bool caughtWhileWriting = false;
    for (int attempt = 0; attempt < 10 && !caughtWhileWriting; ++attempt) {
      RunFolder folder;
      folder.CopyIn(CorpusDir / "urls.10K");
      folder.PlaceEarlierModel();
      auto writing = [&] {
        std::optional<fs::path> file = TemporaryFile(folder.Work());
        std::error_code error;
        return file && fs::file_size(*file, error) > 0 && !error;
      };
      ProcessResult run = RunVornAndSignal(folder.Work(), {"-o8", "-s4096", "urls.10K"}, writing, signal, options);
      if (run.ExitStatus == 0) continue;
      EXPECT_EQ(run.ExitStatus, 1000 + signal);
      EXPECT_FALSE(TemporaryFile(folder.Work()));
      caughtWhileWriting = ReadFile(folder.Model()) == RunFolder::EarlierModel;
    }
    EXPECT_TRUE(caughtWhileWriting);
  }
}

TEST(TrainerProgramTest, SwitchFormsAndTextPathsGiveTheSameModel) {
  // Each group trains the same model and prints the same report; the first
  // of a group is the reference. Only the notes differ.
  struct Case {
    const char* name;
    std::string args;
    int group;
    std::string err = "";
  } cases[] = {
      {"defaults", "asyoulik.txt", 0},
      {"unknown switch ignored", "-x5 asyoulik.txt", 0},
      {"switch after the name ignored", "asyoulik.txt -o3", 0, "ignored after the sample: -o3\n"},
      {"second text ignored", "asyoulik.txt -o8 alice29.txt", 0, "ignored after the sample: -o8 alice29.txt\n"},
      {"explicit defaults", "-m48 -o5 -s768 asyoulik.txt", 0},
      {"absolute path", "ABSOLUTE", 0},
      {"order 3", "-o3 -s100 asyoulik.txt", 1},
      {"slash switch", "/o3 /S100 asyoulik.txt", 1},
      {"upper case", "-O3 -S100 asyoulik.txt", 1},
      {"order below the range", "-o1 -s4 asyoulik.txt", 2},
      {"order 2", "-o2 -s3 asyoulik.txt", 2},
      {"slash switch without digits", "/o /s3 asyoulik.txt", 2},
  };
  std::vector<std::string> reference(3), referenceOut(3);
  for (const Case& c : cases) {
    RunFolder folder;
    folder.CopyIn(CorpusDir / "asyoulik.txt");
    std::string args = c.args;
    if (args == "ABSOLUTE") args = (folder.Work() / "asyoulik.txt").string();
    ProcessResult result = folder.Run(args);
    ASSERT_EQ(result.ExitStatus, 0) << c.name;
    std::string digest = Sha256Hex(ReadBytes(folder.Model()));
    if (reference[c.group].empty()) {
      reference[c.group] = digest;
      referenceOut[c.group] = result.Output;
    }
    EXPECT_EQ(digest, reference[c.group]) << c.name;
    EXPECT_EQ(result.Output, referenceOut[c.group]) << c.name;
    EXPECT_EQ(result.Errors, c.err) << c.name;
  }
  EXPECT_NE(reference[0], reference[1]);
}

}  // namespace
}  // namespace vorn::test
