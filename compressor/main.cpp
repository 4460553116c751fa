// Vorn's program entry.
#include <cstdio>

int main() {
  std::fputs("Fast Ostrel compressor for textual data, variant I, Jun  2 2003\n", stdout);
  return 255;
}
