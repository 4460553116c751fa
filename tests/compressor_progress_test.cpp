// The progress line: its rounded figures on the worked values and past
// 32 bits, and its layout in 79 columns.
#include "compressor/progress_line.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(ProgressLine, BitsPerByteRoundTheHundredthsAndCarry) {
  // The figure is 8 * archive / plain. For 201 and 25 that is 200 / 201 = 0.995, whose hundredths
  // round to 100 and must carry to give 1.00, not 0.100. A plain size of 0 counts as 1, hence
  // 40.00 for 5 archive bytes.
  struct Case {
    uint64_t Plain, Archive, Bits, Hundredths;
  } const cases[] = {
      {1000, 300, 2, 40}, {3, 1, 2, 67}, {201, 25, 1, 0}, {0, 5, 40, 0}, {1, 0, 0, 0},
      // 10 GB into 3 GB: 8 * b passes 32 bits, and so would a * 100.
      {10ull << 30, 3ull << 30, 2, 40},
  };
  for (const Case& c : cases) {
    const ProgressFigures figures = ComputeProgress(c.Plain, c.Archive, 0, 1000);
    EXPECT_EQ(figures.BitsPerByte, c.Bits) << c.Plain << " > " << c.Archive;
    EXPECT_EQ(figures.BitsHundredths, c.Hundredths) << c.Plain << " > " << c.Archive;
  }
  EXPECT_EQ(ComputeProgress(0, 5, 0, 1000).PlainBytes, 1u);
}

TEST(ProgressLine, MemoryInTenthsRoundsIntoTheMegabytes) {
  // A megabyte is 1048576 bytes here. 1000000 bytes are 9.54 tenths, which round to 10 and carry
  // into 1.0; 10485759, one byte short of ten megabytes, likewise shows 10.0.
  struct Case {
    uint64_t Used, Mb, Tenths;
  } const cases[] = {{1000000, 1, 0}, {10485759, 10, 0}, {1548, 0, 0}, {1572864, 1, 5}, {0, 0, 0},
                     {268435456, 256, 0}};
  for (const Case& c : cases) {
    const ProgressFigures figures = ComputeProgress(1, 1, c.Used, 1000);
    EXPECT_EQ(figures.UsedMb, c.Mb) << c.Used;
    EXPECT_EQ(figures.UsedTenths, c.Tenths) << c.Used;
  }
}

TEST(ProgressLine, SpeedIsKilobytesPerSecondAndNeverDividesByZero) {
  // The speed is cut, not rounded: 1000000 / 1024 = 976.56 gives 976. With no time elapsed the
  // result equals the byte count, as a divisor of 1 would give, and 0 bytes again count as 1.
  struct Case {
    uint64_t Plain, ElapsedMs, Speed;
  } const cases[] = {{1000000, 1000, 976}, {5242880, 2500, 2048}, {12345, 0, 12345}, {0, 0, 1},
                     {6ull << 30, 1000, (6ull << 30) / 1024}};
  for (const Case& c : cases) {
    EXPECT_EQ(ComputeProgress(c.Plain, 1, 0, c.ElapsedMs).SpeedKbPerSecond, c.Speed) << c.Plain << " in "
                                                                                  << c.ElapsedMs;
  }
}

TEST(ProgressLine, LayoutPutsTheReadSizeFirstAndFills79Columns) {
  const ProgressFigures figures = ComputeProgress(1000, 300, 1000000, 1000);
  const std::string encoding = FormatProgressLine("book1", true, figures);
  const std::string expected = "         book1:   1000 >    300, 2.40 bpb, used:  1.0MB, speed: 0 KB/sec";
  // The text takes 72 columns, so 7 spaces follow. The padding wipes what a longer earlier line
  // left behind once the carriage return, the 80th character, sends the next one over it.
  EXPECT_EQ(encoding, expected + std::string(79 - expected.size(), ' ') + "\r");
  const std::string decoding = FormatProgressLine("book1", false, figures);
  EXPECT_EQ(decoding.substr(0, 33), "         book1:    300 >   1000, ");
  EXPECT_EQ(decoding.size(), 80u);
}

TEST(ProgressLine, LongNamesPushTheLineAndItIsCutAt79) {
  // Sizes are padded to seven columns but never shortened to fit them. Name and colon take 61
  // columns, leaving 18: ten digits, " >" and the first six digits of 1073741824.
  const ProgressFigures figures = ComputeProgress(5ull << 30, 1ull << 30, 0, 1000);
  const std::string name(60, 'n');
  const std::string line = FormatProgressLine(name, true, figures);
  ASSERT_EQ(line.size(), 80u);
  EXPECT_EQ(line.back(), '\r');
  EXPECT_EQ(line.substr(0, 61), name + ":");
  EXPECT_EQ(line.substr(61, 18), "5368709120 >107374");
  // Fourteen characters just fill the name column, so here the ten-digit size alone pushes the
  // rest to the right.
  const std::string exact = FormatProgressLine(std::string(14, 'x'), true, ComputeProgress(5ull << 30, 1, 0, 1000));
  EXPECT_EQ(exact.substr(0, 34), "xxxxxxxxxxxxxx:5368709120 >      1");
}

}  // namespace
}  // namespace vorn
