// Windows and Winsock headers in the order Winsock needs (winsock2.h before
// windows.h). FD_SETSIZE is raised by the build so that the poller can watch
// thousands of idle connections with select().
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
