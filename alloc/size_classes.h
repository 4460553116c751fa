// The 38 size classes of the unit allocators and the arithmetic of cutting
// runs into them, in units only. Both programs use these: the compressor's
// allocator (12-byte units) and the trainer's (20-byte units) serve runs of
// exactly these unit counts.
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

// Neighbouring classes differ by at most 4 units and the first three classes
// hold 1, 2 and 3 units, so a stretch of 1..128 units that is no class size
// is the largest class below it plus a tail of 1..3 units that is a class of
// its own. The cuts below rely on it.
constexpr bool ClassStepsAreAtMostFourUnits() {
  for (int c = 1; c < SizeClassCount; ++c) {
    if (UnitsOfIndex[c] - UnitsOfIndex[c - 1] > 4) return false;
  }
  return UnitsOfIndex[0] == 1 && UnitsOfIndex[1] == 2 && UnitsOfIndex[2] == 3;
}
static_assert(ClassStepsAreAtMostFourUnits());

// The pieces that a run of class fromClass leaves when its first
// UnitsOfIndex[toClass] units are taken (fromClass > toClass): visit(offset
// in units from the run's start, class), the lower piece first.
template <class Visit>
constexpr void ForEachSplitPiece(int fromClass, int toClass, Visit&& visit) {
  uint32_t offset = UnitsOfIndex[toClass];
  uint32_t rest = UnitsOfIndex[fromClass] - offset;
  int pieceClass = IndexOfUnits[rest - 1];
  if (UnitsOfIndex[pieceClass] != rest) {
    --pieceClass;
    visit(offset, pieceClass);
    offset += UnitsOfIndex[pieceClass];
    rest -= UnitsOfIndex[pieceClass];
    pieceClass = IndexOfUnits[rest - 1];
  }
  visit(offset, pieceClass);
}

// The class pieces of a stretch of `units` (1 or more) free units: 128-unit
// pieces from the bottom while more than 128 are left, then the rest, its
// 1..3-unit tail (if it is no class size) before its head. visit(offset in
// units from the stretch's start, class), in that order.
template <class Visit>
constexpr void ForEachClassPiece(uint32_t units, Visit&& visit) {
  uint32_t offset = 0;
  while (units > MaxRunUnits) {
    visit(offset, SizeClassCount - 1);
    offset += MaxRunUnits;
    units -= MaxRunUnits;
  }
  int headClass = IndexOfUnits[units - 1];
  if (UnitsOfIndex[headClass] != units) {
    --headClass;
    uint32_t tail = units - UnitsOfIndex[headClass];
    visit(offset + UnitsOfIndex[headClass], IndexOfUnits[tail - 1]);
  }
  visit(offset, headClass);
}

}  // namespace vorn
