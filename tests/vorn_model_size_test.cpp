// Vorn weighs a "!Vorn.mdl" of one byte under, at and over the memory's
// size: deeper than the order, each is passed over with the note and the
// archive is the one made without a model file; at the order, none fits a
// one-megabyte block, and each ends the run before an archive is made.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/vorn_process.h"
#include "tests/sized_model.h"
#include "tests/test_files.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

TEST(VornModelSize, OrderIsWeighedBeforeSize) {
  TemporaryFolder folder;
  const std::string text = ReadFile(CorpusFile("alice29.txt")).substr(0, 20000);
  WriteFile(folder / "a.txt", text);
  ASSERT_EQ(RunVorn(folder.Path(), {"e", "-o6", "-m1", "a.txt"}).ExitStatus, 0);
  const std::string withoutModel = ReadFile(folder / "a.vrn");
  fs::remove(folder / "a.vrn");

  const std::string note = "!Vorn.mdl is not used: its order 7 is above the model order 6 (use -o7 or more)\n";
  const std::string refused = "Can`t use model file !Vorn.mdl\n";
  constexpr size_t Megabyte = size_t{1} << 20;
  struct Case {
    size_t Size;
    const char* Order;
    bool PassedOver;
  } const cases[] = {
      {Megabyte - 1, "-o6", true}, {Megabyte, "-o6", true}, {Megabyte + 1, "-o6", true},
      {Megabyte - 1, "-o7", false}, {Megabyte, "-o7", false}, {Megabyte + 1, "-o7", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Size) + " bytes, " + c.Order);
    const std::vector<uint8_t> model = ModelOfExactly(c.Size);
    WriteFile(folder / "!Vorn.mdl", std::string(model.begin(), model.end()));
    const ProcessResult run = RunVorn(folder.Path(), {"e", c.Order, "-m1", "a.txt"});
    if (c.PassedOver) {
      EXPECT_EQ(run.ExitStatus, 0);
      EXPECT_NE(run.Output.find(note), std::string::npos) << run.Output;
      ASSERT_TRUE(fs::exists(folder / "a.vrn"));
      EXPECT_TRUE(ReadFile(folder / "a.vrn") == withoutModel);
      fs::remove(folder / "a.vrn");
    } else {
      EXPECT_EQ(run.ExitStatus, 255);
      EXPECT_NE(run.Output.find(refused), std::string::npos) << run.Output;
      EXPECT_FALSE(fs::exists(folder / "a.vrn"));
    }
  }
}

}  // namespace
}  // namespace vorn::test
