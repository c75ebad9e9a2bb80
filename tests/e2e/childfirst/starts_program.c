/* starts_program MARK: starts "starts_program wait MARK" at once, without
 * handles of its own (so a pipe to this one ends when this one ends), says
 * so by the event named after its process id, and ends.
 * starts_program wait MARK: waits ten minutes, unless its job ends it. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
    char self[MAX_PATH];
    char line[MAX_PATH + 300];
    wchar_t name[64];
    STARTUPINFOA startup;
    PROCESS_INFORMATION started;
    HANDLE said;

    if (argc == 3 && strcmp(argv[1], "wait") == 0) {
        Sleep(600000);
        return 0;
    }
    if (argc != 2 || strlen(argv[1]) > 200)
        return 2;
    GetModuleFileNameA(NULL, self, sizeof self);
    snprintf(line, sizeof line, "\"%s\" wait %s", self, argv[1]);
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessA(self, line, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL, &startup, &started))
        return 1;
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    swprintf(name, sizeof name / sizeof *name, L"Local\\tobrin-test-started-%lu", GetCurrentProcessId());
    said = CreateEventW(NULL, TRUE, FALSE, name);
    if (said)
        SetEvent(said);
    return 0;
}
