// vornz's program entry (also unvornz, a link to it).
#include <cstdio>
#include <new>

#include "platform/file_output.h"
#include "vornz/vornz_driver.h"

int main(int argc, char** argv) {
  // Before any file is opened: a closed standard error would make the
  // first output file descriptor 2, and the messages part of its bytes.
  vorn::EnsureStandardDescriptors();
  try {
    return vorn::RunVornz(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("vornz: out of memory\n", stderr);
    return 1;
  }
}
