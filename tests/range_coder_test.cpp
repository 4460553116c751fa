#include "coder/range_coder.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(RangeCoder, StartedAndFlushedAtOnceWritesFourZeros) {
  std::vector<uint8_t> bytes;
  {
    ByteWriter out(bytes);
    RangeEncoder encoder;
    encoder.StartEncoding();
    encoder.FlushEncoder(out);
    ASSERT_TRUE(out.Flush());
  }
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace vorn
