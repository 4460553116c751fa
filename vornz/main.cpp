// vornz's program entry (also unvornz, a link to it).
#include <cstdio>
#include <new>

#include "platform/file_output.h"
#include "vornz/program_name.h"
#include "vornz/vornz_driver.h"

int main(int argc, char** argv) {
  // Before any file is opened: a closed standard error would make the
  // first output file descriptor 2, and the messages part of its bytes.
  // Which of input and output were closed is noted first, so that data is
  // never read from or written into the /dev/null put in their place.
  vorn::ClosedStreams closed;
  closed.Input = !vorn::LookAtStream(stdin);
  closed.Output = !vorn::LookAtStream(stdout);
  vorn::EnsureStandardDescriptors();
  try {
    vorn::SetProgramName(argc > 0 ? argv[0] : nullptr);
    return vorn::RunVornz(argc, argv, closed);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", vorn::ProgramName().c_str());
    return 1;
  }
}
