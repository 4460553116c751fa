// Vorn's program entry: hands the arguments to the driver and turns its
// result into the exit status.
#include <cstdio>
#include <new>

#include "compressor/vorn_driver.h"
#include "compressor/vorn_messages.h"

int main(int argc, char** argv) {
  try {
    return vorn::RunVorn(argc, argv);
  } catch (const std::bad_alloc&) {
    // The file list and the names are the only things allocated outside
    // the model block.
    vorn::PrintMessage(stdout, vorn::Message::OutOfMemory);
    std::fflush(stdout);
    return -1;
  }
}
