// Vornlearn's console side: the command line with its defaults and limits,
// and the exact text of the usage, progress and pruning report lines. Part of
// the program, not of trainer_core, which never sees argv or prints.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vorn::trainer {

constexpr const char* UsageLine = "Usage: Vornlearn [-mXX] [-oXX] [-sXX] FName\n";

// Vornlearn's failures, each of which ends the run with -1. Memory that
// cannot be had (the -m block, or anything the program allocates) is a line
// of its own; a build pass that runs out of units ends its progress line
// with the same words and no line feed, exactly so.
constexpr const char* OutOfMemoryLine = "Out of memory!\n";
constexpr const char* UnitsRanOutText = "Out of memory!";
enum class FileFailure {
  CannotOpen,   // "Can`t open file NAME": the sample
  CannotRead,   // "Can`t read file NAME": the sample, in either pass
  CannotWrite,  // "Can`t write file NAME": the model file
};
std::string FormatFileFailure(FileFailure failure, const std::string& name);

constexpr int MaxMemoryMegabytes = 256;

struct TrainerSettings {
  int MemoryMegabytes = 48;  // -m, 1..MaxMemoryMegabytes
  int ModelOrder = 5;        // -o, 2..8
  int BudgetKilobytes = 768; // -s, 4..4096
  bool HasText = false;
  std::string TextName;      // the first argument that is not a switch
  std::vector<std::string> IgnoredArguments;  // everything after TextName
};

// Reads the arguments after the program name. A switch starting with '-'
// takes its next letter (any case) to pick M, O or S and reads the rest with
// ParseSwitchNumber (no digits give 0), clamped; other letters are ignored.
// One starting with '/' is a switch only in the form '/', one of M, O, S (any
// case), an optional sign and zero or more digits (so "/o" is "-o"), and only
// when fileExists says that no such path exists; any other argument starting
// with '/' is a path. The first argument that is not a switch is the
// training text and ends the switches.
TrainerSettings ParseTrainerArguments(std::span<const char* const> args,
                                      const std::function<bool(const char*)>& fileExists);

// The line telling which arguments after the training text were ignored:
// "ignored after the sample: -o8 b.txt\n".
std::string FormatIgnoredArguments(const std::vector<std::string>& ignored);

// The line telling that the build pass stopped once the text area of the
// -m memory was full, so the model covers only the first builtBytes of the
// textBytes read by the counting pass. The hint to raise -m is left out at
// the largest -m, which cannot be raised.
std::string FormatPartialCoverage(uint64_t builtBytes, uint64_t textBytes, int memoryMegabytes);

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
