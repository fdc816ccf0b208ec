// camsim: the camera simulator as a program (filled in with the device role).
#include <cstdio>

int main() {
    std::fprintf(stderr, "camsim: not ready\n");
    return 1;
}
