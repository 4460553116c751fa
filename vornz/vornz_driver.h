// The vornz program: reads the command line, runs the jobs and returns the
// exit status (0 success, 1 an error, 2 a warning only).
#pragma once

namespace vorn {

int RunVornz(int argc, const char* const* argv);

}  // namespace vorn
