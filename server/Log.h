// The server's own messages, one line each on standard error.
#pragma once

// printf-style; the line is prefixed with "tobrin-server: " and flushed.
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The text of a Windows or Winsock error code, without a trailing newline.
const char* ErrorText(unsigned long code, char* buffer, unsigned size);
