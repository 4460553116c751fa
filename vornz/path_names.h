// Names as vornz builds and shows them: the suffixes, the parts of a
// path, and the form in which a name from a command line or an archive may
// reach the terminal.
#pragma once

#include <string>
#include <vector>

namespace vorn {

// vornz's frames; the Vorn program's archives. Restoring strips either,
// whichever the content is.
inline constexpr const char* FrameSuffix = ".vorn";
inline constexpr const char* ArchiveSuffix = ".vrn";
// The name messages give standard input, and the name an archive of
// standard input stores.
inline constexpr const char* StandardInputName = "stdin";

// The suffixes a restore takes off, in the order tried: the one of -S
// (when not empty) first, then the two of the formats.
std::vector<std::string> KnownSuffixes(const std::string& chosen);
// The same, as a message lists them: ".x, .vorn or .vrn".
std::string KnownSuffixesShown(const std::string& chosen);

bool EndsWith(const std::string& text, const std::string& end);
// The last component of a path, trailing slashes ignored.
std::string BareName(const std::string& path);
// Everything up to and including the last slash; empty for a bare name.
std::string FolderOf(const std::string& path);
std::string JoinPath(const std::string& folder, const std::string& name);
// The name with every control character as '?' (bytes 0x00..0x1F, 0x7F,
// 0x80..0x9F, and U+0080..U+009F in UTF-8): a name is data, and controls
// would move the cursor or retitle the terminal.
std::string Shown(const std::string& name);

}  // namespace vorn
