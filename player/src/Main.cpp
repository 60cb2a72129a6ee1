// Scene player entry point.
#include <cstdio>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::printf(
      "Duskmire 3D Screensaver: the scene player is being built from the ground up.\n"
      "Today this program only starts and stops; it opens no window and draws no scene yet.\n");
  return 0;
}
