// A script host that keeps what the host operations report to it: the
// error text and whether output was produced. Its tables and Perl's default
// tables are set up by each test.
#pragma once

#include "ExtHost.h"
#include "ExtHostTables.h"

#include <string>

class RecordingHost : public ExtHost {
public:
    void AppendError(const char* text) override { errors += text; }
    void AppendError(const char* text, int length) override { errors.append(text, length); }
    void SetOutputProduced() override { outputProduced = true; }

    // The host's own tables and standard streams as interpreter creation
    // leaves them, with stand-in streams for descriptors 0, 1 and 2.
    void SetUpAsCreated(FILE* in, FILE* out, FILE* err)
    {
        ownEnv = ExtHostEnvTable;
        ownStdIO = ExtHostStdIOTable;
        ownLIO = ExtHostLIOTable;
        ownProc = ExtHostProcTable;
        standardStreams.Adopt(in, out, err, 0, 1, 2);
    }

    std::string errors;
    bool outputProduced = false;
};
