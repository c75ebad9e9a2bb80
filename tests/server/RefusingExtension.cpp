// An ISAPI extension whose GetExtensionVersion answers FALSE: the server
// must answer its map with 500 and never call HttpExtensionProc.
#include <windows.h>

#include <httpext.h>

extern "C" {

__declspec(dllexport) BOOL WINAPI GetExtensionVersion(HSE_VERSION_INFO*)
{
    return FALSE;
}

__declspec(dllexport) DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb)
{
    static char text[] = "HTTP/1.1 200 OK\r\n\r\nmust not be called\n";
    DWORD size = sizeof text - 1;
    ecb->WriteClient(ecb->ConnID, text, &size, 0);
    return HSE_STATUS_SUCCESS;
}
}
