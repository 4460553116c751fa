// Vornlearn's program entry.
#include <cstdio>

int main() {
  std::fputs("Usage: Vornlearn [-mXX] [-oXX] [-sXX] FName\n", stdout);
  return 255;
}
