// A client connection that keeps what the script host sends it: the
// response bytes, the debug texts, and how often each was called. It has no
// request body and no server variables.
#pragma once

#include "ClientConnection.h"

#include <string>
#include <vector>

class RecordingConnection : public ClientConnection {
public:
    int Read(char*, int, DWORD*) override { return 0; }
    int Write(const char* buffer, int count, DWORD*) override
    {
        ++writeCalls;
        output.append(buffer, count);
        return count;
    }
    void SendHeaders() override {}
    int Ungetc(int) override { return -1; }
    int GetServerVariable(const char*, char*, DWORD*) override
    {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    EXTENSION_CONTROL_BLOCK* GetRequestRecord() override { return nullptr; }
    int WriteDebugText(const char* text) override
    {
        debugTexts.push_back(text);
        return 1;
    }

    std::string output;
    int writeCalls = 0;
    std::vector<std::string> debugTexts;
};
