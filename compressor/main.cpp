// Vorn's program entry: hands the arguments to the driver and turns its
// result into the exit status.
#include <cstdio>
#include <new>

#include "compressor/vorn_driver.h"
#include "compressor/vorn_messages.h"
#include "platform/file_safety.h"

int main(int argc, char** argv) {
  // Run with a standard descriptor closed, the first archive opened would
  // take its number and get the messages written into it.
  if (!vorn::EnsureStandardDescriptors()) return -1;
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
