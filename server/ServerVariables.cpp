// Server variables: the CGI meta-variables, the usual ISAPI ones, the ones
// many scripts read besides (DOCUMENT_ROOT, SCRIPT_FILENAME, REQUEST_URI as
// the request target was sent, REQUEST_SCHEME, SERVER_ADDR), and
// HTTP_<NAME> for every request header.
//
// A request's Proxy header is never answered as HTTP_PROXY and is left out
// of ALL_HTTP: scripts and the programs they start read HTTP_PROXY as their
// proxy setting, which a client must not choose. Header names with an
// underscore give no variable either.
#include "ServerVariables.h"

#include "HttpResponse.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace {

std::string Upper(const char* text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return out;
}

bool IsProxyHeader(const std::string& variable)
{
    return variable == "HTTP_PROXY";
}

// A header name with an underscore gives no variable: "X_User" would read as
// HTTP_X_USER, the variable of "X-User", which a proxy in front of the
// server may set and scripts trust. Such headers stay in ALL_RAW only.
bool GivesVariable(const std::string& header)
{
    return header.find('_') == std::string::npos;
}

std::string ServerName(const RequestFacts& f)
{
    const std::string* host = f.request.Header("Host");
    if (!host || host->empty())
        return f.connection.LocalAddress();
    std::string name = *host;
    size_t colon = name[0] == '[' ? name.find("]:") : name.rfind(':');
    if (colon != std::string::npos)
        name.erase(name[0] == '[' ? colon + 1 : colon);
    return name;
}

bool HeaderVariable(const RequestFacts& f, const std::string& variable, std::string& value)
{
    if (IsProxyHeader(variable))
        return false;
    bool found = false;
    for (const auto& h : f.request.headers) {
        if (!GivesVariable(h.first) || HeaderVariableName(h.first) != variable)
            continue;
        if (found)
            value += ", ";
        value += h.second;
        found = true;
    }
    return found;
}

std::string AllHttp(const RequestFacts& f)
{
    std::string out;
    std::vector<std::string> seen;
    for (const auto& h : f.request.headers) {
        std::string variable = HeaderVariableName(h.first);
        if (IsProxyHeader(variable) || !GivesVariable(h.first))
            continue;
        bool repeated = false;
        for (const std::string& s : seen)
            repeated = repeated || s == variable;
        if (repeated)
            continue;
        seen.push_back(variable);
        std::string value;
        HeaderVariable(f, variable, value);
        out += variable + ":" + value + "\n";
    }
    return out;
}

std::string AllRaw(const RequestFacts& f)
{
    std::string out;
    for (const auto& h : f.request.headers)
        out += h.first + ": " + h.second + "\r\n";
    return out;
}

} // namespace

std::string HeaderVariableName(const std::string& header)
{
    std::string out = "HTTP_";
    for (char c : header)
        out += c == '-' ? '_' : static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return out;
}

bool FindServerVariable(const RequestFacts& f, const char* name, std::string& value)
{
    const std::string n = Upper(name);
    value.clear();
    if (n.compare(0, 5, "HTTP_") == 0 && n != "HTTP_VERSION")
        return HeaderVariable(f, n, value);

    const HttpRequest& r = f.request;
    if (n == "AUTH_TYPE" || n == "REMOTE_USER" || n == "LOGON_USER" || n == "AUTH_USER")
        value = "";
    else if (n == "CONTENT_LENGTH")
        value = std::to_string(f.contentLength);
    else if (n == "CONTENT_TYPE") {
        const std::string* t = r.Header("Content-Type");
        value = t ? *t : "";
    } else if (n == "GATEWAY_INTERFACE")
        value = "CGI/1.1";
    else if (n == "PATH_INFO")
        value = f.target.path;
    else if (n == "PATH_TRANSLATED")
        value = f.pathTranslated;
    else if (n == "QUERY_STRING")
        value = f.target.query;
    else if (n == "REMOTE_ADDR" || n == "REMOTE_HOST")
        value = f.connection.PeerAddress();
    else if (n == "REMOTE_PORT")
        value = std::to_string(f.connection.PeerPort());
    else if (n == "REQUEST_METHOD")
        value = r.method;
    else if (n == "SCRIPT_NAME" || n == "URL")
        value = f.scriptName;
    else if (n == "SCRIPT_FILENAME")
        value = f.scriptFileName;
    else if (n == "DOCUMENT_ROOT")
        value = f.server.options.root;
    else if (n == "REQUEST_URI")
        value = r.target;
    else if (n == "REQUEST_SCHEME")
        value = "http";
    else if (n == "SERVER_ADDR")
        value = f.connection.LocalAddress();
    else if (n == "UNENCODED_URL")
        value = r.target;
    else if (n == "SERVER_NAME")
        value = ServerName(f);
    else if (n == "SERVER_PORT")
        value = std::to_string(f.connection.LocalPort());
    else if (n == "SERVER_PROTOCOL" || n == "HTTP_VERSION")
        value = r.Protocol();
    else if (n == "SERVER_SOFTWARE")
        value = serverSoftware;
    else if (n == "ALL_HTTP")
        value = AllHttp(f);
    else if (n == "ALL_RAW")
        value = AllRaw(f);
    else if (n == "HTTPS")
        value = "off";
    else if (n == "SERVER_PORT_SECURE")
        value = "0";
    else if (n == "LOCAL_ADDR")
        value = f.connection.LocalAddress();
    else if (n == "APPL_PHYSICAL_PATH")
        value = f.server.options.root + "\\";
    else if (n == "APPL_MD_PATH")
        value = "/LM/W3SVC/1/ROOT";
    else if (n == "INSTANCE_ID")
        value = "1";
    else
        return false;
    return true;
}
