// hollin: from the video files people have to a Video CD image.
#include <cstdio>

int main() {
  std::fputs("hollin: not built yet\n", stderr);
  return 1;
}
