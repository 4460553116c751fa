// The 38 size classes of the unit allocators. Both programs use these two
// tables: the compressor's allocator (12-byte units) and the trainer's
// (20-byte units) serve runs of exactly these unit counts.
#pragma once

#include <array>
#include <cstdint>

namespace vorn {

constexpr int SizeClassCount = 38;
constexpr int MaxRunUnits = 128;

// UnitsOfIndex[c]: units in a run of class c. The sizes grow by 1 for
// classes 1..3, by 2 for 4..7, by 3 for 8..11 and by 4 from class 12 on:
//   1 2 3 4 | 6 8 10 12 | 15 18 21 24 | 28 32 ... 128
constexpr std::array<uint8_t, SizeClassCount> MakeUnitsOfIndex() {
  std::array<uint8_t, SizeClassCount> units{};
  int size = 1;
  for (int c = 0; c < SizeClassCount; ++c) {
    units[c] = static_cast<uint8_t>(size);
    size += c < 3 ? 1 : c < 7 ? 2 : c < 11 ? 3 : 4;
  }
  return units;
}
inline constexpr std::array<uint8_t, SizeClassCount> UnitsOfIndex = MakeUnitsOfIndex();

// IndexOfUnits[k]: the smallest class holding at least k + 1 units; a request
// for n units (1..128) uses class IndexOfUnits[n - 1].
constexpr std::array<uint8_t, MaxRunUnits> MakeIndexOfUnits() {
  std::array<uint8_t, MaxRunUnits> index{};
  int c = 0;
  for (int k = 0; k < MaxRunUnits; ++k) {
    if (UnitsOfIndex[c] < k + 1) ++c;
    index[k] = static_cast<uint8_t>(c);
  }
  return index;
}
inline constexpr std::array<uint8_t, MaxRunUnits> IndexOfUnits = MakeIndexOfUnits();

static_assert(UnitsOfIndex[37] == 128 && UnitsOfIndex[11] == 24 && UnitsOfIndex[12] == 28);
static_assert(IndexOfUnits[127] == 37 && IndexOfUnits[4] == 4 && IndexOfUnits[5] == 4);

}  // namespace vorn
