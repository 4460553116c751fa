// The signals that end a run, sent to vornz on four threads over many small
// files at varied moments, both ways: no hidden temporary output
// (".NAME.XXXXXX") may be left behind, whenever the signal comes.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/vorn_process.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> HiddenNames(const fs::path& folder) {
  std::vector<std::string> hidden;
  for (const std::string& name : ListFolder(folder)) {
    if (name[0] == '.') hidden.push_back(name);
  }
  return hidden;
}

// Signals vornz `delays[round]` after its start, each round on fresh copies
// of the files; a run that ended first counts as a round without a signal.
void SignalAtVariedMoments(const fs::path& folder, const std::vector<std::string>& arguments) {
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  RunOptions options;
  options.Program = "vornz";
  int signalled = 0;
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto start = std::chrono::steady_clock::now();
    const auto delay = std::chrono::milliseconds(5 + (round * 7) % 40);
    const ProcessResult result = RunVornAndSignal(
        folder, arguments, [&] { return std::chrono::steady_clock::now() - start >= delay; },
        signals[round % 3], options);
    if (result.ExitStatus == 1000 + signals[round % 3]) ++signalled;
    ASSERT_EQ(HiddenNames(folder), std::vector<std::string>{});
  }
  EXPECT_GT(signalled, 12) << "most rounds must end by the signal";
}

TEST(EndingSignals, NoTemporaryOutputOfVornzSurvivesWhenCompressingOrRestoring) {
  TemporaryFolder folder;
  const fs::path in = folder / "in";
  const fs::path out = folder / "out";
  fs::create_directories(in);
  fs::create_directories(out);
  std::vector<std::string> compress = {"-f", "-q", "-T4", "--output-dir", out.string()};
  for (int n = 0; n < 400; ++n) {
    const std::string name = std::string("f").append(std::to_string(n)).append(".txt");
    WriteFile(in / name, SampleText(300 + static_cast<size_t>(n), static_cast<unsigned>(n)));
    compress.push_back((in / name).string());
  }
  SignalAtVariedMoments(out, compress);

  // The archives whole, then restored over and over into a folder of their
  // own.
  RunOptions options;
  options.Program = "vornz";
  ASSERT_EQ(RunVorn(folder.Path(), compress, options).ExitStatus, 0);
  const fs::path back = folder / "back";
  fs::create_directories(back);
  std::vector<std::string> restore = {"-d", "-f", "-q", "-T4", "--output-dir", back.string()};
  for (const std::string& name : ListFolder(out)) restore.push_back((out / name).string());
  SignalAtVariedMoments(back, restore);
}

}  // namespace
}  // namespace vorn::test
