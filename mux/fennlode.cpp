#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "Usage:\n   %s in.m1v in.mp2 out.mpg\n", argv[0]);
    return 1;
  }
  return 0;
}
