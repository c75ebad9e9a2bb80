// The script host of one request: built on RunScript's stack around the
// request's connection and script path, it collects the request's error
// text and whether the script wrote to its standard output.
#pragma once

#include "ErrorText.h"
#include "ExtHost.h"

class ClientConnection;

class RequestHost : public ExtHost {
public:
    // Without a script path the error text starts with the missing-script
    // message; without a connection neither the path nor a message is kept.
    RequestHost(ClientConnection* connection, const char* scriptPath);
    ~RequestHost();

    // Appends exactly `length` bytes of `text` to the error text, with a
    // newline between pieces unless the text so far ends in one. Past
    // ErrorText::HeldLimit bytes the text goes to the error log in entries
    // of that size as it comes.
    void AppendError(const char* text) override;
    void AppendError(const char* text, int length) override;
    void SetOutputProduced() override;
    // The script's standard error, up to ScriptErrorLimit bytes for the
    // request; what comes past it is counted, not kept, and FlushErrors
    // says how much that was.
    void AppendScriptError(const char* text, int length) override;

    // For a host made ahead of its request (warm interpreters): the
    // request's connection and script path (not owned), taken as the
    // constructor takes them but without a message of its own.
    void BindRequest(ClientConnection* connection, const char* scriptPath);
    // Binds a host made ahead of its request to the request as the
    // constructor would have made it, the missing-script message included.
    void BeginRequest(ClientConnection* connection, const char* scriptPath);

    // Makes the script's directory the interpreter's current directory.
    void EnterScriptDirectory();
    // For a script that wrote nothing to standard output: the message goes
    // to the error text (when it is empty) and, with debug output off and a
    // run that did not fail, to the client as a small page. (A failed run
    // leaves the client's answer to the server's error status.)
    void ReportNoOutput(bool runFailed = false);
    // Shows the held error text in the browser (when debug output is on)
    // and appends it to the error log, then empties it.
    void FlushErrors(int code);

    // The held error text; null when the script wrote none.
    const char* ErrorText() const { return errorText.Text(); }
    bool OutputProduced() const { return outputProduced != 0; }

private:
    static void LogSpilledText(void* host, const char* text);

    ::ErrorText errorText;
    // The request's error limit in bytes (0: none), what the script's error
    // text has taken of it, and what was dropped since the last report.
    size_t errorLimit;
    unsigned long long errorTaken;
    unsigned long long errorDropped;
    int outputProduced;
    const char* scriptPath; // not owned
};
