// vyxctl.exe: the process entry; everything else lives in the library.
#include "cli.h"

#include <cstdio>

int main(int argc, char** argv) {
    return vyx::ctl::run(argc, argv, stdout, stderr);
}
