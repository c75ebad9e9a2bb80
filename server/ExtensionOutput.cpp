// Holding, editing and sending an extension's response head.
#include "ExtensionOutput.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

const size_t maxHeldHead = 64 * 1024;
const char statusPrefix[] = "HTTP/";

// The length of the head in `text` (up to and with its empty line: CR LF
// CR LF, or a bare LF ending either line), or 0 while it has not ended.
// `from` is where the search may start.
size_t HeadLength(const std::string& text, size_t from) {
    for (size_t i = std::max<size_t>(from, 1); i < text.size(); ++i) {
        if (text[i] != '\n') continue;
        if (text[i - 1] == '\n' || (i >= 2 && text[i - 1] == '\r' && text[i - 2] == '\n')) return i + 1;
    }
    return 0;
}

bool MayBeStatusLine(const std::string& text) {
    size_t n = std::min(text.size(), sizeof statusPrefix - 1);
    return text.compare(0, n, statusPrefix, n) == 0;
}

}  // namespace

std::string ServerHead(const std::string& head) {
    std::string out;
    size_t start = 0;
    bool statusLine = true;
    while (start < head.size()) {
        size_t end = head.find('\n', start);
        end = end == std::string::npos ? head.size() : end + 1;
        std::string line = head.substr(start, end - start);
        start = end;
        bool empty = line == "\n" || line == "\r\n";
        if (empty) {
            out += "Connection: close" + std::string(line == "\r\n" ? "\r\n" : "\n") + line;
            out.append(head, start, std::string::npos);
            break;
        }
        if (!statusLine && strncasecmp(line.c_str(), "Connection:", 11) == 0) continue;
        if (statusLine && line.compare(0, 9, "HTTP/1.1 ") != 0 && line.compare(0, 9, "HTTP/1.0 ") != 0) {
            size_t space = line.find(' ');
            line = "HTTP/1.1" + (space == std::string::npos ? std::string(" ") : line.substr(space));
        }
        statusLine = false;
        out += line;
    }
    return out;
}

ExtensionOutput::ExtensionOutput(Connection& c, bool head) : connection(c), headOnly(head) {}

int ExtensionOutput::Status() const {
    if (firstBytes.compare(0, 5, statusPrefix) != 0) return 0;
    size_t space = firstBytes.find(' ');
    if (space == std::string::npos || space + 4 > firstBytes.size()) return 0;
    int status = atoi(firstBytes.c_str() + space + 1);
    return status >= 100 && status <= 999 ? status : 0;
}

bool ExtensionOutput::SendBody(const char* data, size_t size) {
    if (headOnly || size == 0) return true;
    if (!connection.SendAll(data, size)) return false;
    bodySent += size;
    return true;
}

bool ExtensionOutput::SendHead(size_t headLength) {
    std::string head = ServerHead(held.substr(0, headLength));
    std::string rest = held.substr(headLength);
    held.clear();
    headDone = true;
    if (!headOnly && !rest.empty()) {
        // One send for the head and the start of the body.
        bodySent += rest.size();
        head += rest;
    }
    return connection.SendAll(head.data(), head.size());
}

bool ExtensionOutput::Send(const char* data, size_t size) {
    written += size;
    if (firstBytes.size() < 64) firstBytes.append(data, std::min(size, 64 - firstBytes.size()));
    if (headDone) return SendBody(data, size);
    size_t searchFrom = held.size() >= 2 ? held.size() - 2 : 0;
    held.append(data, size);
    if (!MayBeStatusLine(held) || held.size() > maxHeldHead) return Finish();
    size_t headLength = HeadLength(held, searchFrom);
    return headLength ? SendHead(headLength) : true;
}

bool ExtensionOutput::Finish() {
    if (headDone || held.empty()) return true;
    headDone = true;
    headOnly = false;  // no head was found: everything passes as it stands
    std::string unsent;
    unsent.swap(held);
    return connection.SendAll(unsent.data(), unsent.size());
}
