// The server's log for the extensions it loads: the program exports
// ServerLogMessage, which an extension finds with
// GetProcAddress(GetModuleHandle(NULL), "ServerLogMessage") and calls, from
// GetExtensionVersion on, to say in the server's own log what it did at
// start-up (Tobrin.dll: whether warm interpreters are on). A server without
// the export simply has no such log; the extension depends on nothing else
// of this server, and the server on nothing of the extension.
//
//   void ServerLogMessage(unsigned long level, const char* text)   (cdecl)
//   level: 0 error, 1 warn, 2 info (anything else: info)
#include "Log.h"

extern "C" __declspec(dllexport) void ServerLogMessage(unsigned long level, const char* text)
{
    LogLevel at = level == 0 ? LogLevel::Error : level == 1 ? LogLevel::Warn : LogLevel::Info;
    Log(at, "%s", text ? text : "");
}
