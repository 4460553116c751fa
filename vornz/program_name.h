// The name vornz was run as, which begins every message it writes: a user
// who typed unvornz reads "unvornz: ...".
#pragma once

#include <string>

namespace vorn {

// Set once from argv[0], before any thread starts; its bare name, or
// "vornz" when argv[0] is empty or missing.
void SetProgramName(const char* argv0);
const std::string& ProgramName();

}  // namespace vorn
