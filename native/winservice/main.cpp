// VYXService.exe: the process entry; everything else lives in the library.
#include "entry.h"
#include "win32.h"

int main(int argc, char** argv) {
    // First of all: DLLs from the system folder only, never from the
    // program's folder or the current one, where a file added by whoever may
    // write there would run as the service. It fails only for flags it does
    // not know.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    return vyx::runProgram(argc, argv);
}
