// Reading the command line without touching files: switch recognition,
// the switch numbers and their clamping, and archive names.
#include "compressor/run_settings.h"
#include "format/switch_syntax.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(ReplaceExtension, CutsAtTheLastDotOfTheLastComponent) {
  // A dot in a directory name must not count: "dir.d/file" gains an extension instead of being cut
  // to "dir". A leading dot does count, so ".profile" keeps nothing of its name.
  struct Case {
    const char* Name;
    const char* Result;
  } const cases[] = {{"book1.txt", "book1.vrn"}, {"book1", "book1.vrn"},   {"a.b.c", "a.b.vrn"},
                     {".profile", ".vrn"},       {"old.texts", "old.vrn"}, {"dir.d/file", "dir.d/file.vrn"},
                     {"dir.d/f.x", "dir.d/f.vrn"}, {"a\\b.c", "a\\b.vrn"}, {"trailing.", "trailing.vrn"},
                     {"", ".vrn"}};
  for (const Case& c : cases) EXPECT_EQ(ReplaceExtension(c.Name, "vrn"), c.Result) << c.Name;
}

TEST(SwitchNumber, ReadsLikeAtoiButSaturates) {
  // Leading blanks and one sign are accepted, then digits up to the first other character, so
  // "0x10" stops at x and gives 0. The lowest value is written as a subtraction because 2147483648
  // does not fit an int.
  struct Case {
    const char* Text;
    int Value;
  } const cases[] = {{"", 0},      {"20", 20},   {" \t7", 7},  {"+5", 5},  {"-3", -3},   {"12abc", 12},
                     {"abc", 0},   {"- 3", 0},   {"0x10", 0},  {"99999999999999999999", 2147483647},
                     {"-99999999999999999999", -2147483647 - 1}};
  for (const Case& c : cases) EXPECT_EQ(ParseSwitchNumber(c.Text), c.Value) << '"' << c.Text << '"';
}

TEST(Switches, NumbersAreClampedIntoTheirRanges) {
  // The ranges are 1 to 256 for memory, 2 to 16 for the order and 0 to 2 for the method. A missing
  // number reads as 0 and is then clamped, so "-m" means 1 and not the default of 10. Out-of-range
  // numbers still count as Applied.
  struct Case {
    const char* Argument;
    int Memory, Order, Method;
  } const cases[] = {
      {"-m0", 1, 4, 0},    {"-m300", 256, 4, 0}, {"-m", 1, 4, 0},    {"-m-5", 1, 4, 0},  {"-M20", 20, 4, 0},
      {"/m20", 20, 4, 0},  {"-o1", 10, 2, 0},    {"-o99", 10, 16, 0}, {"/O7", 10, 7, 0}, {"-r7", 10, 4, 2},
      {"-r-3", 10, 4, 0},  {"-r1", 10, 4, 1},    {"-m 33", 33, 4, 0},
  };
  for (const Case& c : cases) {
    // Fresh settings for each case let the untouched fields show their defaults: 10, 4 and 0.
    RunSettings settings;
    EXPECT_EQ(ApplySwitch(c.Argument, "", settings), SwitchResult::Applied) << c.Argument;
    EXPECT_EQ(settings.MemoryMb, c.Memory) << c.Argument;
    EXPECT_EQ(settings.ModelOrder, c.Order) << c.Argument;
    EXPECT_EQ(settings.RestorationMethod, c.Method) << c.Argument;
  }
}

TEST(Switches, ArchiveNameDeleteFlagAndUnknownLetters) {
  // A name given after the letter is taken as it stands, without an added extension. A bare -f
  // derives it from the directory by replacing the extension, so "old.texts" gives "old.vrn"; with
  // no directory either, a fixed name is used.
  struct Case {
    const char* Argument;
    const char* Directory;
    SwitchResult Result;
    const char* ArchiveName;
    bool Delete;
  } const cases[] = {
      {"-fout", "texts", SwitchResult::ArchiveNameSet, "out", false},
      {"-Fout.txt", "texts", SwitchResult::ArchiveNameSet, "out.txt", false},
      {"-f", "texts", SwitchResult::ArchiveNameSet, "texts.vrn", false},
      {"-f", "old.texts", SwitchResult::ArchiveNameSet, "old.vrn", false},
      {"-f", "", SwitchResult::ArchiveNameSet, "VornFile.vrn", false},
      {"-d", "", SwitchResult::Applied, "", true},
      {"/D", "", SwitchResult::Applied, "", true},
      {"-q", "", SwitchResult::Unknown, "", false},
      {"-", "", SwitchResult::Unknown, "", false},
      {"/", "", SwitchResult::Unknown, "", false},
      {"--", "", SwitchResult::Unknown, "", false},
  };
  for (const Case& c : cases) {
    RunSettings settings;
    EXPECT_EQ(ApplySwitch(c.Argument, c.Directory, settings), c.Result) << c.Argument;
    EXPECT_EQ(settings.ArchiveName, c.ArchiveName) << c.Argument;
    EXPECT_EQ(settings.DeleteInputs, c.Delete) << c.Argument;
  }
}

TEST(Switches, SlashStartsASwitchOnlyWhenItCannotBeAPath) {
  // A dash makes a switch even if such a file exists, and even with an unknown letter, which
  // ApplySwitch then reports. A slash loses to an existing path. Its number is also read more
  // strictly than ParseSwitchNumber does: "/m 5" and "/m5x" are file names, though a sign without
  // digits, as in "/o+", passes.
  struct Case {
    const char* Argument;
    bool Exists;
    bool IsSwitch;
  } const cases[] = {
      {"-m20", false, true},     {"-m20", true, true},  {"/m20", false, true},  {"/m20", true, false},
      {"/tmp/a.txt", false, false}, {"/tmp", true, false}, {"/", true, false},   {"a.txt", false, false},
      {"", false, false},        {"-", false, true},
      // What follows the letter must fit it, or the argument is a file name.
      {"/d", false, true},       {"/D", false, true},   {"/data.txt", false, false}, {"/dd", false, false},
      {"/m", false, true},       {"/M+5", false, true}, {"/o-3", false, true},  {"/r2", false, true},
      {"/m 5", false, false},    {"/m5x", false, false}, {"/o+", false, true},  {"/r+-1", false, false},
      {"/f", false, true},       {"/farc.vrn", false, true}, {"/Fany name.x", false, true},
      {"/q", false, false},      {"/x1", false, false}, {"-q", false, true},   {"-data.txt", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSwitchArgument(c.Argument, c.Exists), c.IsSwitch) << c.Argument << (c.Exists ? " (exists)" : "");
  }
}

}  // namespace
}  // namespace vorn
