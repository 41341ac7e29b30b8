/* Gives a registered service another account and password, as an administrator would with the Services
 * console (ChangeServiceConfigA): service_account.exe NAME ACCOUNT PASSWORD. The package test registers a
 * service through the package, then gives it an account that needs a password, which no property of the
 * package can carry. Ends with 0, or with the Windows error. */
#include <stdio.h>
#include <windows.h>

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: service_account NAME ACCOUNT PASSWORD\n");
        return 2;
    }
    SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenServiceA(manager, argv[1], SERVICE_CHANGE_CONFIG) : NULL;
    if (service == NULL || !ChangeServiceConfigA(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                                 NULL, NULL, NULL, NULL, argv[2], argv[3], NULL)) {
        DWORD error = GetLastError();
        fprintf(stderr, "service_account: %s: error %lu\n", argv[1], error);
        return (int)error;
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return 0;
}
