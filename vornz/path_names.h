// Names as vornz builds and shows them: the suffixes, the parts of a
// path, and the form in which a name from a command line or an archive may
// reach the terminal.
#pragma once

#include <string>

namespace vorn {

// vornz's frames; the Vorn program's archives. Restoring strips either,
// whichever the content is.
inline constexpr const char* FrameSuffix = ".vorn";
inline constexpr const char* ArchiveSuffix = ".vrn";
// The name messages give standard input, and the name an archive of
// standard input stores.
inline constexpr const char* StandardInputName = "stdin";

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
