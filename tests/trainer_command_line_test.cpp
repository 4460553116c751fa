// Tests of Vornlearn's command line and console lines: defaults, clamping,
// switch forms, the end of the switches, and the exact progress and report
// lines.
#include "trainer/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn::trainer {
namespace {

// Each row gives an argument list and the settings expected from it; a setting with no switch must
// show its default of 48, 5 or 768. The rows pin the ranges 1 to 256 for -m, 2 to 8 for -o and 4
// to 4096 for -s, so "-o9" gives 8, and they show that a repeated switch takes its last value.
TEST(TrainerCommandLineTest, SwitchesAreClampedAndEndAtTheTextName) {
  struct Case {
    std::vector<const char*> args;
    int memory, order, budget;
    bool hasText;
    const char* text;
    // Empty unless a row says otherwise, so the shorter rows also check that no argument was
    // ignored.
    std::vector<std::string> ignored = {};
  } cases[] = {
      {{"t.txt"}, 48, 5, 768, true, "t.txt"},
      {{"-m0", "t"}, 1, 5, 768, true, "t"},
      {{"-m-7", "t"}, 1, 5, 768, true, "t"},
      {{"-m300", "t"}, 256, 5, 768, true, "t"},
      {{"-o1", "t"}, 48, 2, 768, true, "t"},
      {{"-o9", "t"}, 48, 8, 768, true, "t"},
      {{"-s3", "t"}, 48, 5, 4, true, "t"},
      {{"-s5000", "t"}, 48, 5, 4096, true, "t"},
      {{"-o3", "t"}, 48, 3, 768, true, "t"},
      {{"/o3", "t"}, 48, 3, 768, true, "t"},
      {{"-O3", "t"}, 48, 3, 768, true, "t"},
      {{"/S64", "-M12", "t"}, 12, 5, 64, true, "t"},
      {{"-x5", "t"}, 48, 5, 768, true, "t"},
      {{"t", "-o3"}, 48, 5, 768, true, "t", {"-o3"}},
      {{"a.txt", "-o8", "b.txt"}, 48, 5, 768, true, "a.txt", {"-o8", "b.txt"}},
      {{"-o3", "-o7", "t"}, 48, 7, 768, true, "t"},
      {{"-m", "-o4x", "t"}, 1, 4, 768, true, "t"},
      {{"-m99999999999999999999", "t"}, 256, 5, 768, true, "t"},
      {{"-", "t"}, 48, 5, 768, true, "t"},
      {{"-o3", "-s9"}, 48, 3, 9, false, ""},
      {{"/home/me/t.txt"}, 48, 5, 768, true, "/home/me/t.txt"},
      {{"/o3", "/existing"}, 48, 3, 768, true, "/existing"},
      // '/' starts a switch only as a setting's letter with an optional
      // sign and digits, and only when no such path exists; anything else
      // is the text. With no digits the number is 0, as after '-'.
      {{"/S100", "/m+12", "/o-1", "t"}, 12, 2, 100, true, "t"},
      {{"/nonexistent"}, 48, 5, 768, true, "/nonexistent"},
      {{"/x5", "t"}, 48, 5, 768, true, "/x5", {"t"}},
      {{"/o", "t"}, 48, 2, 768, true, "t"},
      {{"/o+", "/m", "t"}, 1, 2, 768, true, "t"},
      {{"/o3x", "t"}, 48, 5, 768, true, "/o3x", {"t"}},
      {{"/o3/", "t"}, 48, 5, 768, true, "/o3/", {"t"}},
      {{"/", "t"}, 48, 5, 768, true, "/", {"t"}},
      // An existing path in the form of a switch.
      {{"/s32", "/m64", "-o4"}, 48, 5, 32, true, "/m64", {"-o4"}},
  };
  // Replaces the disk lookup, so the rows give the same result on every machine. "/m64" has the
  // form of a switch but is reported as existing, which makes it the text, while "/s32" before it
  // still sets the budget.
  auto exists = [](const char* path) { return std::string(path) == "/existing" || std::string(path) == "/m64"; };
  for (const Case& c : cases) {
    std::string name;
    for (const char* a : c.args) name += std::string(a) + " ";
    TrainerSettings s = ParseTrainerArguments(c.args, exists);
    EXPECT_EQ(s.MemoryMegabytes, c.memory) << name;
    EXPECT_EQ(s.ModelOrder, c.order) << name;
    EXPECT_EQ(s.BudgetKilobytes, c.budget) << name;
    EXPECT_EQ(s.HasText, c.hasText) << name;
    EXPECT_EQ(s.TextName, c.text) << name;
    // Everything after the text name must be listed here in its order, even what looks like a
    // switch: "-o8" after "a.txt" leaves the order at 5.
    EXPECT_EQ(s.IgnoredArguments, c.ignored) << name;
  }
}

// Rounding is to the nearest tenth: 943718 bytes is just under 0.9 MB and must show 0.9, where
// cutting off would give 0.8. 1048575 bytes rounds to ten tenths, which must carry to 1.0. The
// largest 32-bit value must reach 4096.0 without wrapping.
TEST(TrainerCommandLineTest, ProgressMemoryRoundsTenthsAndCarries) {
  struct Case {
    uint32_t used, megabytes, tenths;
  } cases[] = {{0, 0, 0}, {2580, 0, 0}, {1048575, 1, 0}, {1048576, 1, 0}, {1572864, 1, 5},
               {943718, 0, 9}, {50331648, 48, 0}, {0xFFFFFFFFu, 4096, 0}};
  for (const Case& c : cases) {
    MemoryFigure f = ProgressMemory(c.used);
    EXPECT_EQ(f.Megabytes, c.megabytes) << c.used;
    EXPECT_EQ(f.Tenths, c.tenths) << c.used;
  }
}

TEST(TrainerCommandLineTest, ConsoleLinesAreExact) {
  // The count is padded to eight columns and the closing \r lets the next progress line overwrite
  // this one.
  EXPECT_EQ(FormatProgressLine(262144, 1048575), "  262144, used memory:  1.0MB\r");
  EXPECT_EQ(FormatProgressLine(0, 2580), "       0, used memory:  0.0MB\r");
  // Nine digits exceed the padding, so the field widens instead of losing a digit.
  EXPECT_EQ(FormatProgressLine(123456789, 209715200), "123456789, used memory:200.0MB\r");
  EXPECT_EQ(FormatThreshold(1.0), "b:   1.00, ");
  EXPECT_EQ(FormatThreshold(123.456), "b: 123.46, ");
  EXPECT_EQ(FormatModelSize(514, 1), "SizeOfModel:     514 bytes, nc:       1\n");
  EXPECT_EQ(std::string(UsageLine), "Usage: Vornlearn [-mXX] [-oXX] [-sXX] FName\n");
  EXPECT_EQ(FormatIgnoredArguments({"-o8", "b.txt"}), "ignored after the sample: -o8 b.txt\n");
  // 256 is the most that -m is clamped to, hence the advice appears at 1 but not there. The second
  // call's byte counts do not fit in 32 bits.
  EXPECT_EQ(FormatPartialCoverage(47443, 9756026, 1),
            "the model covers the first 47443 of 9756026 bytes of the sample: the memory (-m1) filled; a larger -m "
            "covers more\n");
  // No larger -m to suggest.
  EXPECT_EQ(FormatPartialCoverage(5000000000, 9000000000, 256),
            "the model covers the first 5000000000 of 9000000000 bytes of the sample: the memory (-m256) filled\n");
}

}  // namespace
}  // namespace vorn::trainer
