// Vornlearn's console side: the command line with its defaults and limits,
// and the exact text of the usage, progress and pruning report lines. Part of
// the program, not of trainer_core, which never sees argv or prints.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace vorn::trainer {

constexpr const char* UsageLine = "Usage: Vornlearn [-mXX] [-oXX] [-sXX] FName\n";

struct TrainerSettings {
  int MemoryMegabytes = 48;  // -m, 1..256
  int ModelOrder = 5;        // -o, 2..8
  int BudgetKilobytes = 768; // -s, 4..4096
  bool HasText = false;
  std::string TextName;      // the first argument that is not a switch
};

// Reads the arguments after the program name. A switch starts with '-' or
// '/', its next letter (any case) picks M, O or S, the rest is read like
// strtol (no digits give 0) and clamped; other letters are ignored. The first
// argument that is not a switch is the training text and ends the switches.
// An argument starting with '/' is taken as a path instead when it holds
// another '/' or fileExists says it names a file.
TrainerSettings ParseTrainerArguments(std::span<const char* const> args,
                                      const std::function<bool(const char*)>& fileExists);

// The memory shown in a progress line: megabytes and tenths of usedBytes,
// rounded in 32-bit integer steps.
struct MemoryFigure {
  uint32_t Megabytes;
  uint32_t Tenths;
};
MemoryFigure ProgressMemory(uint32_t usedBytes);

// "%8d, used memory:%3d.%1dMB\r" for the text position and the memory.
std::string FormatProgressLine(uint64_t textPosition, uint32_t usedBytes);
// "b: %6.2f, " and "SizeOfModel: %7d bytes, nc: %7d\n".
std::string FormatThreshold(double threshold);
std::string FormatModelSize(uint32_t modelSize, uint32_t contextCount);

}  // namespace vorn::trainer
