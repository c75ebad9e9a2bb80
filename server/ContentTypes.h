// Content-Type of a static file by its extension.
#pragma once

#include <string>

const char* ContentTypeFor(const std::string& fileName);
