// Windows and Winsock headers in the order Winsock needs (winsock2.h before
// windows.h).
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
