/* The DACL of a path as Windows' GetNamedSecurityInfoA gives it, for the package test: one line per entry,
 * "TYPE FLAGS MASK SID" (type, flags and mask in hexadecimal), or "error N" when the DACL cannot be read. */
#include <stdio.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

int main(int argc, char** argv) {
    if (argc != 2)
        return 64;
    PACL dacl = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    DWORD error = GetNamedSecurityInfoA(argv[1], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, NULL, NULL, &dacl,
                                        NULL, &descriptor);
    if (error != 0) {
        printf("error %lu\n", error);
        return 1;
    }
    for (DWORD i = 0; dacl != NULL && i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = NULL;
        LPSTR sid = NULL;
        if (!GetAce(dacl, i, (LPVOID*)&ace) || !ConvertSidToStringSidA((PSID)&ace->SidStart, &sid))
            return 2;
        printf("%02x %02x %08lx %s\n", ace->Header.AceType, ace->Header.AceFlags, ace->Mask, sid);
        LocalFree(sid);
    }
    LocalFree(descriptor);
    return 0;
}
