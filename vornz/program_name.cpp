/*
 * Keeps the program's bare name in one static string, "vornz" until SetProgramName replaces it.
 */
#include "vornz/program_name.h"

namespace vorn {

namespace {

std::string& Name() {
  static std::string name = "vornz";
  return name;
}

}  // namespace

void SetProgramName(const char* argv0) {
  std::string path = argv0 != nullptr ? argv0 : "";
  while (!path.empty() && path.back() == '/') path.pop_back();
  const size_t slash = path.find_last_of('/');
  const std::string bare = slash == std::string::npos ? path : path.substr(slash + 1);
  // A path of slashes alone is empty by now too.
  Name() = bare.empty() ? "vornz" : bare;
}

const std::string& ProgramName() { return Name(); }

}  // namespace vorn
