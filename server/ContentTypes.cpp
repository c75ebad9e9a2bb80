// The content types the server knows; anything else is sent as
// application/octet-stream.
#include "ContentTypes.h"

#include <strings.h>

namespace {
struct TypeEntry {
    const char* extension;
    const char* type;
};
// Each extension keeps its leading dot because the lookup compares from the dot onwards; an entry
// without one would never match.
const TypeEntry types[] = {
    {".html", "text/html"},        {".htm", "text/html"},         {".txt", "text/plain"},
    {".css", "text/css"},          {".js", "text/javascript"},    {".mjs", "text/javascript"},
    {".json", "application/json"}, {".xml", "application/xml"},   {".csv", "text/csv"},
    {".md", "text/markdown"},      {".png", "image/png"},         {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},       {".gif", "image/gif"},         {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},      {".webp", "image/webp"},       {".bmp", "image/bmp"},
    {".pdf", "application/pdf"},   {".zip", "application/zip"},   {".gz", "application/gzip"},
    {".tar", "application/x-tar"}, {".wasm", "application/wasm"}, {".woff", "font/woff"},
    {".woff2", "font/woff2"},      {".ttf", "font/ttf"},          {".mp3", "audio/mpeg"},
    {".wav", "audio/wav"},         {".mp4", "video/mp4"},         {".webm", "video/webm"},
};
} // namespace

// The result is never null and points to a string literal, so it outlives `fileName` and must not
// be freed.
const char* ContentTypeFor(const std::string& fileName)
{
    // Only the last dot counts: "a.tar.gz" is looked up as ".gz" and gives application/gzip, not
    // the type of ".tar".
    size_t dot = fileName.rfind('.');
    if (dot != std::string::npos) {
        const char* extension = fileName.c_str() + dot;
        // The whole rest of the name must match, in any case: ".HTML" finds ".html", while a lone
        // "." after a trailing dot finds nothing and falls through to the default.
        for (const TypeEntry& t : types)
            if (strcasecmp(extension, t.extension) == 0)
                return t.type;
    }
    return "application/octet-stream";
}
