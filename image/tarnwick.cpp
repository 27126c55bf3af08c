#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "Usage: %s MPEG-files ....\n", argv[0]);
    return 1;
  }
  return 0;
}
