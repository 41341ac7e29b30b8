/* A refusing icacls.exe for the package test: a package made from the shipped source with this program in
 * the place of the system's icacls.exe shows that a failed rights step stops the install. It appends its
 * arguments, as the C runtime splits them, joined by " | ", to calls.txt beside itself and ends with 5
 * (access denied). */
#include <stdio.h>
#include <string.h>
#include <windows.h>

int main(int argc, char** argv) {
    char log[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, log, MAX_PATH);
    char* slash = strrchr(log, '\\');
    if (n == 0 || n >= MAX_PATH || slash == NULL || slash - log + sizeof "\\calls.txt" > MAX_PATH)
        return 3;
    strcpy(slash, "\\calls.txt");
    FILE* calls = fopen(log, "ab");
    if (calls == NULL)
        return 3;
    for (int i = 1; i < argc; ++i)
        fprintf(calls, "%s%s", i > 1 ? " | " : "", argv[i]);
    fprintf(calls, "\n");
    fclose(calls);
    return 5;
}
