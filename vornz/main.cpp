// vornz's program entry (also unvornz, a link to it).
#include <cstdio>
#include <new>

#include "vornz/vornz_driver.h"

int main(int argc, char** argv) {
  try {
    return vorn::RunVornz(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("vornz: out of memory\n", stderr);
    return 1;
  }
}
