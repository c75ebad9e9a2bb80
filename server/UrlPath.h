// Request targets and URL paths: decoding, dot segments, and the checks that
// keep every mapped path inside the document root.
#pragma once

#include <string>
#include <vector>

struct RequestTarget {
    std::string rawPath;               // the path as sent, without the query
    std::string query;                 // after '?', as sent
    std::string path;                  // decoded and normalised, starts with '/'
    std::vector<std::string> segments; // the decoded segments of `path`
    bool trailingSlash = false;
};

// Splits and decodes a request target (origin form "/a/b?q", or absolute
// form "http://host/a/b?q"). Returns 0, or 400 for a target that is
// malformed or would leave the root.
int ParseRequestTarget(const std::string& target, RequestTarget& out);

// Decodes and checks a URL path (as ParseRequestTarget does for the path
// part). False when it is malformed or would leave the root.
bool NormaliseUrlPath(const std::string& urlPath, std::vector<std::string>& segments, bool& trailingSlash);

// Checks an already decoded URL path the same way, without decoding it
// again: a "%" in it is a plain character. For paths an extension gives
// back, such as its own path info.
bool NormaliseDecodedPath(const std::string& path, std::vector<std::string>& segments, bool& trailingSlash);

// root + "\" + segments joined by "\"; false when longer than MAX_PATH - 1.
bool PhysicalPath(const std::string& root, const std::vector<std::string>& segments, bool trailingSlash,
                  std::string& out);

// "/" + segments joined by "/" (+ "/" when `trailingSlash`).
std::string JoinUrlPath(const std::vector<std::string>& segments, size_t count, bool trailingSlash);
