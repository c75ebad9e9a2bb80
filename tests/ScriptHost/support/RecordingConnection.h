// A client connection that keeps what the script host sends it: the
// response bytes, the debug texts, and how often each was called. It has no
// request body; its only server variable is SCRIPT_NAME, when one is set.
#pragma once

#include "ClientConnection.h"

#include <cstring>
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
    int GetServerVariable(const char* name, char* buffer, DWORD* size) override
    {
        if (scriptName.empty() || std::strcmp(name, "SCRIPT_NAME") != 0) {
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
        }
        if (scriptName.size() + 1 > *size) {
            *size = static_cast<DWORD>(scriptName.size() + 1);
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(buffer, scriptName.c_str(), scriptName.size() + 1);
        return 1;
    }
    EXTENSION_CONTROL_BLOCK* GetRequestRecord() override { return nullptr; }
    int WriteDebugText(const char* text) override
    {
        debugTexts.push_back(text);
        return 1;
    }

    std::string scriptName;
    std::string output;
    int writeCalls = 0;
    std::vector<std::string> debugTexts;
};
