// Status texts, response heads and error pages.
#include "HttpResponse.h"

#include "HttpDate.h"

const char serverSoftware[] = "Tobrin-Server/1.0";

const char* StatusText(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 417:
        return "Expectation Failed";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        // Codes not listed get a phrase by their range: 206 gives "OK", 418 "Client Error" and 599
        // "Server Error".
        return status < 400 ? "OK" : status < 500 ? "Client Error" : "Server Error";
    }
}

std::string ResponseHead(int status, const std::string& extraHeaders, uint64_t contentLength, bool keepAlive)
{
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) + "\r\n";
    head += "Server: ";
    head += serverSoftware;
    head += "\r\nDate: " + HttpDateNow() + "\r\n";
    // This text goes in as it stands, so each of its header lines must end with its own CRLF;
    // otherwise Content-Length would run on from the last one.
    head += extraHeaders;
    head += "Content-Length: " + std::to_string(contentLength) + "\r\n";
    // The second CRLF is the empty line that ends the head, so no header can be added to the
    // result.
    head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return head;
}

ResponseSummary SendErrorPage(Connection& connection, int status, bool keepAlive, bool headOnly,
                              const std::string& extraHeaders)
{
    std::string title = std::to_string(status) + " " + StatusText(status);
    std::string body = "<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1></body></html>\r\n";
    // Content-Length counts the page even when the body is left out below: a HEAD response
    // announces the length a GET would get.
    std::string response = ResponseHead(status, "Content-Type: text/html\r\n" + extraHeaders, body.size(), keepAlive);
    if (!headOnly)
        response += body;
    ResponseSummary summary;
    summary.status = status;
    // The send stands first in the condition, so the page goes out even when `keepAlive` is false.
    // A failed send may have cut the response short, so the connection is then not offered for a
    // further request.
    summary.keepAlive = connection.SendAll(response.data(), response.size()) && keepAlive;
    summary.bodyBytes = headOnly ? 0 : body.size();
    return summary;
}
