// The script's standard streams: standard input reads the request body,
// standard output writes the response (through the connection's CGI header
// processing), standard error collects the request's error text. Every other
// stream and descriptor passes to Perl's own operations.
//
// Reads of standard input are recognised by the stream Perl handed out for
// it (or a descriptor standing for it); writes by the descriptor's class,
// standard output winning over standard error where a descriptor stands for
// both. Most of a script's I/O arrives at the descriptor level (LioRead,
// LioWrite): Perl's own I/O layer reads and writes descriptors 0, 1 and 2.
//
// A host without a connection (a script run outside a request) has an empty
// standard input, and its standard output passes to Perl's own streams.
#include "ExtHost.h"

#include "ClientConnection.h"

#include <cerrno>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

const int FormatBufferSize = 2048;

// A write to the client the server could not deliver (the client has gone,
// or stopped reading past the server's write time-out) answers -1 with
// EPIPE, as a write to a broken pipe does. An answer of 0 would make Perl's
// buffer flush retry the same bytes for good. Bytes the server did take
// before it failed are answered as a short write; the next write fails.
int ClientWrite(ClientConnection& connection, const char* buffer, int count)
{
    DWORD error = 0;
    int taken = connection.Write(buffer, count, &error);
    if (error != 0 && taken <= 0 && count > 0) {
        errno = EPIPE;
        return -1;
    }
    return taken;
}

// The three places a write can go.
enum class WriteClass { Client, ErrorText, Perl };

} // namespace

// ---------------------------------------------------------------------------
// Stream state queries: the standard streams never report an end or an error
// of their own (their data does not pass through the runtime's buffers).

int ExtHost::Eof(FILE* stream)
{
    if (defaultStdIO->pFileno(defaultStdIO, stream) < 3)
        return 0;
    return defaultStdIO->pEof(defaultStdIO, stream);
}

int ExtHost::Error(FILE* stream)
{
    if (defaultStdIO->pFileno(defaultStdIO, stream) < 3)
        return 0;
    return defaultStdIO->pError(defaultStdIO, stream);
}

// ---------------------------------------------------------------------------
// Standard input through streams.

int ExtHost::Getc(FILE* stream)
{
    if (!IsStdinStream(stream))
        return defaultStdIO->pGetc(defaultStdIO, stream);
    char byte;
    DWORD error = 0;
    if (!connection || connection->Read(&byte, 1, &error) != 1)
        return EOF;
    return static_cast<unsigned char>(byte);
}

// Stops after a newline, after size - 1 bytes, or at the end of the body.
char* ExtHost::Gets(char* buffer, int size, FILE* stream)
{
    if (!IsStdinStream(stream))
        return defaultStdIO->pGets(defaultStdIO, buffer, size, stream);
    if (size < 1 || !connection)
        return nullptr;
    int stored = 0;
    DWORD error = 0;
    while (stored < size - 1) {
        char byte;
        if (connection->Read(&byte, 1, &error) != 1)
            break;
        buffer[stored++] = byte;
        if (byte == '\n')
            break;
    }
    buffer[stored] = '\0';
    return stored > 0 ? buffer : nullptr;
}

int ExtHost::Ungetc(int ch, FILE* stream)
{
    if (!IsStdinStream(stream))
        return defaultStdIO->pUngetc(defaultStdIO, ch, stream);
    return connection ? connection->Ungetc(ch) : EOF;
}

// Counts in items of `size` bytes, as fread does.
SSize_t ExtHost::StdioRead(void* buffer, Size_t size, Size_t count, FILE* stream)
{
    if (!IsStdinStream(stream))
        return defaultStdIO->pRead(defaultStdIO, buffer, size, count, stream);
    Size_t bytes = size * count;
    if (bytes == 0 || !connection)
        return 0;
    DWORD error = 0;
    int delivered = connection->Read(static_cast<char*>(buffer), static_cast<int>(bytes), &error);
    StopIfOutOfTime();
    return static_cast<SSize_t>(static_cast<Size_t>(delivered) / size);
}

// ---------------------------------------------------------------------------
// Standard output and error through streams.

namespace {

WriteClass ClassOfStream(ExtHost& host, FILE* stream)
{
    int fd = host.defaultStdIO->pFileno(host.defaultStdIO, stream);
    if (host.connection && host.IsStdoutStream(stream, &fd))
        return WriteClass::Client;
    if (host.IsStderrStream(stream, fd))
        return WriteClass::ErrorText;
    return WriteClass::Perl;
}

} // namespace

int ExtHost::Putc(int ch, FILE* stream)
{
    char byte = static_cast<char>(ch & 0xFF);
    switch (ClassOfStream(*this, stream)) {
    case WriteClass::Client:
        return ClientWrite(*connection, &byte, 1) == 1 ? ch : EOF;
    case WriteClass::ErrorText: {
        // A NUL character makes an empty text.
        AppendScriptError(&byte, byte ? 1 : 0);
        return ch;
    }
    case WriteClass::Perl:
        break;
    }
    return defaultStdIO->pPutc(defaultStdIO, ch, stream);
}

int ExtHost::Puts(const char* text, FILE* stream)
{
    switch (ClassOfStream(*this, stream)) {
    case WriteClass::Client: {
        int length = static_cast<int>(std::strlen(text));
        return length == 0 || ClientWrite(*connection, text, length) > 0 ? 0 : EOF;
    }
    case WriteClass::ErrorText:
        AppendScriptError(text, static_cast<int>(std::strlen(text)));
        return 0;
    case WriteClass::Perl:
        break;
    }
    return defaultStdIO->pPuts(defaultStdIO, text, stream);
}

// Counts in items of `size` bytes, as fwrite does.
SSize_t ExtHost::StdioWrite(const void* buffer, Size_t size, Size_t count, FILE* stream)
{
    Size_t bytes = size * count;
    switch (ClassOfStream(*this, stream)) {
    case WriteClass::Client: {
        if (bytes == 0)
            return 0;
        int taken = ClientWrite(*connection, static_cast<const char*>(buffer), static_cast<int>(bytes));
        if (taken < 0)
            return 0; // fwrite's count of items written; errno tells why
        return static_cast<SSize_t>(static_cast<Size_t>(taken) / size);
    }
    case WriteClass::ErrorText:
        AppendScriptError(static_cast<const char*>(buffer), static_cast<int>(bytes));
        return static_cast<SSize_t>(count);
    case WriteClass::Perl:
        break;
    }
    return defaultStdIO->pWrite(defaultStdIO, buffer, size, count, stream);
}

// Formats into a 2048-byte buffer on the stack; longer text is formatted
// again into a buffer of its own size, so nothing is cut.
int ExtHost::Vprintf(FILE* stream, const char* format, va_list arguments)
{
    WriteClass target = ClassOfStream(*this, stream);
    if (target == WriteClass::Perl)
        return defaultStdIO->pVprintf(defaultStdIO, stream, format, arguments);

    char buffer[FormatBufferSize];
    va_list again;
    va_copy(again, arguments);
    int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    std::unique_ptr<char[]> large;
    const char* text = buffer;
    if (length >= FormatBufferSize) {
        large.reset(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
        if (large) {
            std::vsnprintf(large.get(), static_cast<size_t>(length) + 1, format, again);
            text = large.get();
        } else {
            length = FormatBufferSize - 1; // no memory: the text as far as it fits
        }
    }
    va_end(again);
    if (length < 0)
        return length;

    if (target == WriteClass::Client)
        return ClientWrite(*connection, text, length);
    AppendScriptError(text, length);
    return length;
}

// ---------------------------------------------------------------------------
// Descriptors.

// A slot the script redirected reads its private descriptor; a closed slot,
// or one standing for standard output or error, reads nothing.
int ExtHost::LioRead(int fd, void* buffer, unsigned int count)
{
    if (!IsStdinFd(fd)) {
        if (StandardSlots::IsSlot(fd) && RealFd(fd) < 0) {
            errno = EBADF;
            return -1;
        }
        // A command's output is waited for taking the script's alarm.
        const CommandPipe* pipe = scriptPipes.CommandOf(fd);
        if (pipe && !pipe->relay)
            WaitForCommandOutput(fd);
        return defaultLIO->pRead(defaultLIO, RealFd(fd), buffer, count);
    }
    if (count == 0 || !connection)
        return 0;
    DWORD error = 0;
    int delivered = connection->Read(static_cast<char*>(buffer), static_cast<int>(count), &error);
    // A read loop in Perl's own code (a line read) makes no signal check.
    StopIfOutOfTime();
    return delivered;
}

// Every print, printf and syswrite of a script arrives here. A count of 0 on
// standard output still reaches the connection (it marks output produced).
// A slot the script redirected writes its private descriptor; a closed one
// writes nowhere.
int ExtHost::LioWrite(int fd, const void* buffer, unsigned int count)
{
    // What a write pipe's command wrote so far comes before more input.
    const CommandPipe* pipe = scriptPipes.CommandOf(fd);
    if (pipe && pipe->relay)
        PassRelayedOutput();
    if (StandardSlots::IsSlot(fd) && !IsRequestFd(fd)) {
        if (RealFd(fd) < 0) {
            errno = EBADF;
            return -1;
        }
        return defaultLIO->pWrite(defaultLIO, RealFd(fd), buffer, count);
    }
    if (connection && IsStdoutFd(fd))
        return ClientWrite(*connection, static_cast<const char*>(buffer), static_cast<int>(count));
    if (IsStderrFd(fd)) {
        AppendScriptError(static_cast<const char*>(buffer), static_cast<int>(count));
        return static_cast<int>(count);
    }
    return defaultLIO->pWrite(defaultLIO, fd, buffer, count);
}
