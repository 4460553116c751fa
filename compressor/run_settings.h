// The settings of one Vorn run and the pieces of the command line that can
// be read without touching a file: which arguments are switches, what each
// switch sets, and the names derived from file names.
#pragma once

#include <string>
#include <string_view>

namespace vorn {

constexpr int DefaultMemoryMb = 10;
constexpr int MaxMemoryMb = 256;
constexpr int DefaultModelOrder = 4;
constexpr int HighestSwitchOrder = 16;
constexpr int LowestSwitchOrder = 2;
constexpr int MaxRestorationMethod = 2;

struct RunSettings {
  int MemoryMb = DefaultMemoryMb;
  int ModelOrder = DefaultModelOrder;
  int RestorationMethod = 0;
  bool DeleteInputs = false;
  std::string ArchiveName;  // empty: one archive per input file
};

// Whether a command-line argument is a switch. '-' always starts one. '/'
// starts one only when what follows fits its letter (either case): "/d"
// alone, "/m", "/o" or "/r" with an optional sign and zero or more digits
// (IsSwitchNumberForm, as Vornlearn reads its own), "/f" with any name; and
// never when the argument holds a further '/' or `namesExistingPath` is
// true. So "/m20" is a switch, while "/tmp/a.txt",
// "/etc", "/data.txt" and "/q" are file names.
bool IsSwitchArgument(std::string_view argument, bool namesExistingPath);

enum class SwitchResult {
  Applied,
  ArchiveNameSet,  // -f: the caller tests the named file
  Unknown,
};

// Applies one switch (the whole argument, '-' or '/' included) to the
// settings, clamping numbers into their ranges. A bare -f names the archive
// after `currentDirectoryName`, or "VornFile" when that is empty.
SwitchResult ApplySwitch(std::string_view argument, std::string_view currentDirectoryName, RunSettings& settings);

// The name without its extension, then '.', then `extension`. The extension
// starts at the last '.' that no '/' follows; without one the whole name is
// kept: "a.b.c" -> "a.b.vrn", ".profile" -> ".vrn", "d.x/f" -> "d.x/f.vrn".
std::string ReplaceExtension(std::string_view name, std::string_view extension);

}  // namespace vorn
