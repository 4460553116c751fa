// Switch reading for the Vorn command line.
#include "compressor/run_settings.h"

#include <algorithm>

#include "format/ascii.h"
#include "format/switch_syntax.h"

namespace vorn {

// A leading '-' always makes a switch, but '/' also starts absolute paths, so that form has to
// pass the stricter tests below.
bool IsSwitchArgument(std::string_view argument, bool namesExistingPath) {
  if (argument.empty()) return false;
  if (argument[0] == '-') return true;
  if (argument[0] != '/' || argument.size() < 2) return false;
  // A second slash or an existing path of that name settles it as a path, before the letter is
  // looked at.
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
      // The rest must look like a number, so that a path such as "/music" is not taken for a
      // memory setting.
      return IsSwitchNumberForm(rest);
    default:
      return false;
  }
}

// Only the character after the first is examined, so the caller must already have decided with
// IsSwitchArgument that this is a switch.
SwitchResult ApplySwitch(std::string_view argument, std::string_view currentDirectoryName, RunSettings& settings) {
  const int letter = argument.size() >= 2 ? UpperCase(argument[1]) : '\0';
  const std::string_view rest = argument.size() >= 2 ? argument.substr(2) : std::string_view{};
  switch (letter) {
    case 'D':
      settings.DeleteInputs = true;
      return SwitchResult::Applied;
    case 'F':
      if (!rest.empty()) {
        settings.ArchiveName = std::string(rest);
      } else {
        // A bare F names the archive after the current directory, losing whatever follows its last
        // dot: "photos.old" gives "photos.vrn". A name given with the switch is kept as typed.
        settings.ArchiveName =
            ReplaceExtension(currentDirectoryName.empty() ? "VornFile" : currentDirectoryName, "vrn");
      }
      return SwitchResult::ArchiveNameSet;
    case 'M':
      // Numbers out of range are pulled to the nearest bound rather than refused, here and for O
      // and R; a parsed 0 becomes 1 megabyte.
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
  // A dot before the last slash belongs to a directory, so "a.b/c" becomes "a.b/c.vrn". Only the
  // last extension goes: "a.tar.gz" becomes "a.tar.vrn".
  const bool hasExtension = dot != std::string_view::npos && (slash == std::string_view::npos || slash < dot);
  std::string result(name.substr(0, hasExtension ? dot : name.size()));
  result += '.';
  result += extension;
  return result;
}

}  // namespace vorn
