// Command line and console lines of Vornlearn.
#include "trainer/command_line.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vorn::trainer {
namespace {

int ParseNumber(const char* digits) {
  long v = std::strtol(digits, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

int Clamp(int v, int low, int high) { return v < low ? low : v > high ? high : v; }

bool IsSwitch(const char* arg, const std::function<bool(const char*)>& fileExists) {
  if (arg[0] == '-') return true;
  if (arg[0] != '/') return false;
  // "/o3" is a switch, "/home/me/text" and an existing "/text" are paths.
  return std::strchr(arg + 1, '/') == nullptr && !(fileExists && fileExists(arg));
}

}  // namespace

TrainerSettings ParseTrainerArguments(std::span<const char* const> args,
                                      const std::function<bool(const char*)>& fileExists) {
  TrainerSettings settings;
  for (const char* arg : args) {
    if (!IsSwitch(arg, fileExists)) {
      settings.HasText = true;
      settings.TextName = arg;
      break;
    }
    int letter = std::toupper(static_cast<unsigned char>(arg[1]));
    if (letter == 0) continue;
    int value = ParseNumber(arg + 2);
    if (letter == 'M') settings.MemoryMegabytes = Clamp(value, 1, 256);
    if (letter == 'O') settings.ModelOrder = Clamp(value, 2, 8);
    if (letter == 'S') settings.BudgetKilobytes = Clamp(value, 4, 4096);
  }
  return settings;
}

MemoryFigure ProgressMemory(uint32_t usedBytes) {
  uint32_t quarter = usedBytes / 4;
  uint32_t megabytes = quarter >> 18;
  uint32_t tenths = ((quarter & ((1u << 18) - 1)) * 10 + (1u << 17)) >> 18;
  if (tenths == 10) {
    ++megabytes;
    tenths = 0;
  }
  return {megabytes, tenths};
}

std::string FormatProgressLine(uint64_t textPosition, uint32_t usedBytes) {
  MemoryFigure memory = ProgressMemory(usedBytes);
  char line[96];
  std::snprintf(line, sizeof line, "%8lld, used memory:%3u.%1uMB\r", static_cast<long long>(textPosition),
                memory.Megabytes, memory.Tenths);
  return line;
}

std::string FormatThreshold(double threshold) {
  char line[64];
  std::snprintf(line, sizeof line, "b: %6.2f, ", threshold);
  return line;
}

std::string FormatModelSize(uint32_t modelSize, uint32_t contextCount) {
  char line[96];
  std::snprintf(line, sizeof line, "SizeOfModel: %7d bytes, nc: %7d\n", static_cast<int>(modelSize),
                static_cast<int>(contextCount));
  return line;
}

}  // namespace vorn::trainer
