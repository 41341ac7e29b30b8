// vyxctl.exe: the process entry; everything else lives in the library.
#include "cli.h"
#include "win32.h"

int main(int argc, char** argv) {
    // First of all: DLLs from the system folder only, never from this
    // program's folder or the current one, where whoever may add a file
    // would have it run with the rights of the administrator running vyxctl.
    // It fails only for flags it does not know.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    return vyx::ctl::run(argc, argv, stdout, stderr);
}
