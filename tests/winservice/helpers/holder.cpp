// vyx_holder: another process that holds a file open the way Java's
// FileInputStream does on Windows: read access, sharing read and write but
// not delete. While it holds the file, the file can be opened and written,
// but not replaced, renamed or deleted.
//
//   vyx_holder FILE READY
//
// Opens FILE, then creates the file READY to say so, and holds FILE until
// READY is gone (the caller deletes it), polling every 20 ms. Exit code 0,
// or 1 when FILE cannot be opened (then READY is not created). Windows only.
#include <windows.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    HANDLE held = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        return 1;
    }
    HANDLE ready =
        CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready == INVALID_HANDLE_VALUE) {
        CloseHandle(held);
        return 1;
    }
    CloseHandle(ready);
    while (GetFileAttributesA(argv[2]) != INVALID_FILE_ATTRIBUTES) {
        Sleep(20);
    }
    CloseHandle(held);
    return 0;
}
