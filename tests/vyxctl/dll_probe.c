/* Loads the DLL named on its command line the plain way (LoadLibraryA, the
   standard search order: its own folder first), so a test can show that a
   planted DLL does run where a program searches so. Exit code 0 when it
   loaded, else the error. */
#include <windows.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        return 87;
    }
    return LoadLibraryA(argv[1]) != NULL ? 0 : (int)GetLastError();
}
