// The script host of one request: built on RunScript's stack around the
// request's connection and script path, it collects the request's error
// text and whether the script wrote to its standard output.
#pragma once

#include "ExtHost.h"

class ClientConnection;

class RequestHost : public ExtHost {
public:
    // Without a script path the error text starts with the missing-script
    // message; without a connection neither the path nor a message is kept.
    RequestHost(ClientConnection* connection, const char* scriptPath);
    ~RequestHost();

    // Appends exactly `length` bytes of `text` to the error text, with a
    // newline between pieces unless the text so far ends in one. A failed
    // allocation leaves the text as it was.
    void AppendError(const char* text) override;
    void AppendError(const char* text, int length) override;
    void SetOutputProduced() override;

    // Makes the script's directory the interpreter's current directory.
    void EnterScriptDirectory();
    // For a script that wrote nothing to standard output: the message goes
    // to the error text (when it is empty) and, with debug output off and a
    // run that did not fail, to the client as a small page. (A failed run
    // leaves the client's answer to the server's error status.)
    void ReportNoOutput(bool runFailed = false);
    // Shows the error text in the browser (when debug output is on) and
    // appends it to the error log, then empties it.
    void FlushErrors(int code);

    const char* ErrorText() const { return errorText; }
    bool OutputProduced() const { return outputProduced != 0; }

private:
    char* errorText;  // null when empty
    int outputProduced;
    const char* scriptPath;  // not owned
};
