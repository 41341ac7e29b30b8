// VYXService.exe: the process entry; everything else lives in the library.
#include "entry.h"

int main(int argc, char** argv) {
    return vyx::runProgram(argc, argv);
}
