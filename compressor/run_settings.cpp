// Switch reading for the Vorn command line.
#include "compressor/run_settings.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace vorn {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
char UpperCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

int ParseSwitchNumber(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && IsSpace(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = std::min<int64_t>(value * 10 + (text[at] - '0'), int64_t{INT_MAX} + 1);
  }
  if (negative) value = -value;
  return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

bool IsSwitchArgument(std::string_view argument, bool namesExistingPath) {
  if (argument.empty()) return false;
  if (argument[0] == '-') return true;
  if (argument[0] != '/' || argument.size() < 2) return false;
  if (argument.find('/', 1) != std::string_view::npos || namesExistingPath) return false;
  // A path such as "/data.txt" must not be read as -d.
  std::string_view rest = argument.substr(2);
  switch (UpperCase(argument[1])) {
    case 'D':
      return rest.empty();
    case 'F':
      return true;
    case 'M':
    case 'O':
    case 'R':
      if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) rest.remove_prefix(1);
      return rest.find_first_not_of("0123456789") == std::string_view::npos;
    default:
      return false;
  }
}

SwitchResult ApplySwitch(std::string_view argument, std::string_view currentDirectoryName, RunSettings& settings) {
  const char letter = argument.size() >= 2 ? UpperCase(argument[1]) : '\0';
  const std::string_view rest = argument.size() >= 2 ? argument.substr(2) : std::string_view{};
  switch (letter) {
    case 'D':
      settings.DeleteInputs = true;
      return SwitchResult::Applied;
    case 'F':
      if (!rest.empty()) {
        settings.ArchiveName = std::string(rest);
      } else {
        settings.ArchiveName =
            ReplaceExtension(currentDirectoryName.empty() ? "VornFile" : currentDirectoryName, "vrn");
      }
      return SwitchResult::ArchiveNameSet;
    case 'M':
      settings.MemoryMb = std::clamp(ParseSwitchNumber(rest), 1, MaxMemoryMb);
      return SwitchResult::Applied;
    case 'O':
      settings.ModelOrder = std::clamp(ParseSwitchNumber(rest), LowestSwitchOrder, HighestSwitchOrder);
      return SwitchResult::Applied;
    case 'R':
      settings.RestorationMethod = std::clamp(ParseSwitchNumber(rest), 0, MaxRestorationMethod);
      return SwitchResult::Applied;
    default:
      return SwitchResult::Unknown;
  }
}

std::string ReplaceExtension(std::string_view name, std::string_view extension) {
  const size_t dot = name.find_last_of('.');
  const size_t slash = name.find_last_of('/');
  const bool hasExtension = dot != std::string_view::npos && (slash == std::string_view::npos || slash < dot);
  std::string result(name.substr(0, hasExtension ? dot : name.size()));
  result += '.';
  result += extension;
  return result;
}

}  // namespace vorn
