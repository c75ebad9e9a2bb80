// A script host that keeps what the host operations report to it: the
// error text and whether output was produced. Its tables and Perl's default
// tables are set up by each test.
#pragma once

#include "ExtHost.h"

#include <string>

class RecordingHost : public ExtHost {
public:
    void AppendError(const char* text) override { errors += text; }
    void AppendError(const char* text, int length) override { errors.append(text, length); }
    void SetOutputProduced() override { outputProduced = true; }
    std::string errors;
    bool outputProduced = false;
};
