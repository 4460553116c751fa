#include "alloc/unit_allocator.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(UnitAllocator, OneMegabyteLayout) {
  UnitAllocator memory;
  ASSERT_TRUE(memory.ReserveBlock(1));
  memory.ResetAllocator();
  EXPECT_EQ((memory.GapTop - memory.UnitAreaStart) / UnitBytes, 76454u);
  EXPECT_EQ(memory.UnitAreaStart - memory.TextPointer, 131128u);
  EXPECT_EQ(memory.UsedBytes(), 0u);
}

}  // namespace
}  // namespace vorn
