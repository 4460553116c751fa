// Command line and console lines of Vornlearn.
#include "trainer/command_line.h"

#include "format/ascii.h"
#include "format/model_file_format.h"
#include "format/switch_syntax.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vorn::trainer {
namespace {

// "/o3", "/S100", "/m-2", "/o": what a switch written with '/' looks like,
// as Vorn reads its own. Anything else after a '/' is far more likely a
// path, and "/nonexistent" read as an unknown switch would have left the run
// without a sample.
bool HasSlashSwitchForm(const char* arg) {
  // The test for the end of the string must come before strchr, which also finds the terminating
  // zero and would let a lone "/" through. After it, arg + 2 is at worst the terminator. "/o3"
  // goes on to have "3" checked, while "/nonexistent" fails at its "n".
  if (arg[0] != '/' || arg[1] == '\0' || std::strchr("MmOoSs", arg[1]) == nullptr) return false;
  return IsSwitchNumberForm(arg + 2);
}

// A leading '-' makes a switch even if a file has that name; only the '/' form asks about files.
// An empty fileExists counts as no file found, since calling it would throw.
bool IsSwitch(const char* arg, const std::function<bool(const char*)>& fileExists) {
  if (arg[0] == '-') return true;
  // An existing "/o3" is a path even in the form of a switch.
  return HasSlashSwitchForm(arg) && !(fileExists && fileExists(arg));
}

}  // namespace

// Switches count only before the sample: "-o5 text -m10" sets order 5, takes "text" and lists
// "-m10" as ignored. Of repeated switches the last wins, and unknown letters are passed over
// silently.
TrainerSettings ParseTrainerArguments(std::span<const char* const> args,
                                      const std::function<bool(const char*)>& fileExists) {
  TrainerSettings settings;
  for (const char* arg : args) {
    if (settings.HasText) {
      settings.IgnoredArguments.emplace_back(arg);
      continue;
    }
    if (!IsSwitch(arg, fileExists)) {
      settings.HasText = true;
      settings.TextName = arg;
      continue;
    }
    int letter = UpperCase(static_cast<unsigned char>(arg[1]));
    // A lone "-" has no letter, and arg + 2 would then point past its terminator.
    if (letter == 0) continue;
    int value = ParseSwitchNumber(arg + 2);
    if (letter == 'M') settings.MemoryMegabytes = std::clamp(value, 1, MaxMemoryMegabytes);
    if (letter == 'O') settings.ModelOrder = std::clamp(value, model_file::MinOrder, model_file::MaxTrainedOrder);
    // Out-of-range numbers are pulled to the nearest limit, not refused: 1 becomes 4 and 9999
    // becomes 4096.
    if (letter == 'S') settings.BudgetKilobytes = std::clamp(value, 4, 4096);
  }
  return settings;
}

std::string FormatFileFailure(FileFailure failure, const std::string& name) {
  const char* verb = failure == FileFailure::CannotOpen ? "open" : failure == FileFailure::CannotRead ? "read" : "write";
  return std::string("Can`t ") + verb + " file " + name + "\n";
}

std::string FormatIgnoredArguments(const std::vector<std::string>& ignored) {
  std::string line = "ignored after the sample:";
  for (const std::string& arg : ignored) line.append(" ").append(arg);
  return line + "\n";
}

std::string FormatPartialCoverage(uint64_t builtBytes, uint64_t textBytes, int memoryMegabytes) {
  // Two counts of 20 digits and any int still fit in this size.
  char line[192];
  std::snprintf(line, sizeof line,
                "the model covers the first %llu of %llu bytes of the sample: the memory (-m%d) filled",
                static_cast<unsigned long long>(builtBytes), static_cast<unsigned long long>(textBytes),
                memoryMegabytes);
  std::string text = line;
  // At the largest memory the advice would be impossible to follow, so it is left out.
  if (memoryMegabytes < MaxMemoryMegabytes) text += "; a larger -m covers more";
  return text + "\n";
}

MemoryFigure ProgressMemory(uint32_t usedBytes) {
  uint32_t quarter = usedBytes / 4;
  uint32_t megabytes = quarter >> 18;
  // Rounds the rest below a whole megabyte to the nearest tenth. For 1600000 bytes, quarter is
  // 400000, the rest is 137856 and the result is 1.5.
  uint32_t tenths = ((quarter & ((1u << 18) - 1)) * 10 + (1u << 17)) >> 18;
  // Rounding can reach a full megabyte: 2097151 bytes give 1 and ten tenths, which must show as
  // 2.0.
  if (tenths == 10) {
    ++megabytes;
    tenths = 0;
  }
  return {megabytes, tenths};
}

std::string FormatProgressLine(uint64_t textPosition, uint32_t usedBytes) {
  MemoryFigure memory = ProgressMemory(usedBytes);
  char line[96];
  // The carriage return without a newline lets the next progress line overwrite this one.
  std::snprintf(line, sizeof line, "%8lld, used memory:%3u.%1uMB\r", static_cast<long long>(textPosition),
                memory.Megabytes, memory.Tenths);
  return line;
}

// Ends in a comma and no newline, so that further output can follow on the same line.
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
