// The vornz program: reads the command line, runs the jobs and returns the
// exit status (0 success, 1 an error, 2 a warning only).
#pragma once

namespace vorn {

// Standard input or output closed when the program started.
struct ClosedStreams {
  bool Input = false;
  bool Output = false;
};

int RunVornz(int argc, const char* const* argv, ClosedStreams closed = {});

}  // namespace vorn
