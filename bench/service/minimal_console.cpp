// The smallest console program that can be measured beside vyxctl.exe: it
// prints one line with the C library and ends. Same compiler, flags and
// static runtime as the shipped programs.
#include <cstdio>

int main() {
    std::puts("minimal console program");
    return 0;
}
