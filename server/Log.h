// The server's own messages, one line each on standard error:
//
//   2026/12/26 09:30:05 [error] tobrin-server: MESSAGE, client: ADDR, request: "GET /x.pl HTTP/1.1"
//
// the local time, how bad it is (error: something failed; warn: the server
// goes on, but something is not as asked; info: what the server does), and
// for a message about a request the client's address and the request line.
#pragma once

#include <string>

class Connection;
struct HttpRequest;

enum class LogLevel { Error, Warn, Info };

// printf-style; the line is written whole and flushed.
void Log(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogWarn(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A message about the request `request` (null: none read yet) on
// `connection`: the line ends with its client and request line.
void LogForRequest(LogLevel level, const Connection& connection, const HttpRequest* request, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// What LogForRequest puts at the end of its line, for messages that are
// written later or elsewhere (a CGI program's error output).
std::string RequestContext(const Connection& connection, const HttpRequest* request);

// The text of a Windows or Winsock error code, without a trailing newline.
const char* ErrorText(unsigned long code, char* buffer, unsigned size);
