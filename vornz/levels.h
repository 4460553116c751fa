// The compression levels -1 .. -9 of vornz: each names a model order, a
// memory size and a restoration method. The rows are the Pareto front of
// compressed size against CPU time measured on the corpus texts and the
// King James Bible (README.md, "Levels", gives the figures): every level
// is smaller and slower than the one before it on both.
#pragma once

#include <array>

namespace vorn {

struct CompressionLevel {
  int Order;
  int MemoryMb;
  int Method;  // 0 restart, 1 cut off, 2 freeze
};

constexpr int LowestLevel = 1;
constexpr int HighestLevel = 9;
constexpr int DefaultLevel = 5;

// Past the Bible's needs, a larger memory costs nothing measurable (the
// block is touched only as the model grows) and keeps larger inputs from
// restarting their model so often. Levels 8 and 9 cut the model off rather
// than restart it when it fills: slower, but it keeps what was learnt.
constexpr std::array<CompressionLevel, HighestLevel> CompressionLevels{{
    {2, 4, 0},
    {3, 8, 0},
    {4, 16, 0},
    {5, 24, 0},
    {6, 32, 0},
    {7, 48, 0},
    {10, 64, 0},
    {13, 128, 1},
    {16, 256, 1},
}};

constexpr const CompressionLevel& LevelSettings(int level) { return CompressionLevels[level - LowestLevel]; }

}  // namespace vorn
