// Which files the server may serve or run: those really inside the document
// root (a symbolic link or junction that leads out of it is refused unless
// --follow-links), and never the server's own files or an extension's (the
// folders of tobrin-server.exe and of each mapped DLL, and the lib\ beside
// each: the DLLs, Perl's modules, the error log), whatever name or link
// reaches them. Decided on the
// file's final path, as the system resolves it once it is open.
#pragma once

#include "Platform.h"
#include "ServerOptions.h"

#include <string>
#include <vector>

class ServedPaths {
public:
    // Resolves the root and the server's own folders. False with `error`
    // when the root is one of them (nothing of it could be served).
    bool Init(const ServerOptions& options, std::string& error);

    // True when the open file or folder `handle` may be served.
    bool MayServe(HANDLE handle) const;
    // The same for the file or folder at `path`; true when nothing is
    // there (a missing file is answered as such by whoever opens it).
    bool MayServePath(const std::string& path) const;

private:
    bool MayServeFinal(const std::string& final) const;

    std::string root;             // final path, without "\\?\"
    std::vector<std::string> own; // final paths of the server's own folders
    bool followLinks = false;
};

// The final path of an open file or folder ("Z:\site\a.txt", "\\host\share\x"),
// or empty when the system cannot tell it.
std::string FinalPathOf(HANDLE handle);
