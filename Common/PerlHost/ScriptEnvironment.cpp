// A script's environment entries, sorted by name without regard to case.
#include "ScriptEnvironment.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// Names compare as their upper-case forms: "Path" and "PATH" are one name,
// and Windows orders an environment block that way.
int CompareNames(const char* a, size_t aLength, const char* b, size_t bLength)
{
    size_t common = std::min(aLength, bLength);
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char above 127 can be.
    for (size_t i = 0; i < common; ++i) {
        int x = std::toupper(static_cast<unsigned char>(a[i]));
        int y = std::toupper(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    // With equal common parts the shorter name comes first: "PATH" sorts before "PATHEXT".
    return aLength == bLength ? 0 : (aLength < bLength ? -1 : 1);
}

} // namespace

void ScriptEnvironment::Clear()
{
    entries.clear();
}

std::vector<ScriptEnvironment::Entry>::iterator ScriptEnvironment::LowerBound(const char* name, size_t nameLength)
{
    // The search value 0 is a dummy that the lambda ignores; the name sought is captured. The
    // search relies on the entries staying sorted by CompareNames.
    return std::lower_bound(entries.begin(), entries.end(), 0, [&](const Entry& entry, int) {
        return CompareNames(entry.text.data(), entry.nameLength, name, nameLength) < 0;
    });
}

std::vector<ScriptEnvironment::Entry>::const_iterator ScriptEnvironment::LowerBound(const char* name,
                                                                                    size_t nameLength) const
{
    return std::lower_bound(entries.begin(), entries.end(), 0, [&](const Entry& entry, int) {
        return CompareNames(entry.text.data(), entry.nameLength, name, nameLength) < 0;
    });
}

// LowerBound also stops at a greater name when the one sought is absent, so callers check for the
// end and then ask this before using the entry.
bool ScriptEnvironment::SameName(const Entry& entry, const char* name, size_t nameLength)
{
    return CompareNames(entry.text.data(), entry.nameLength, name, nameLength) == 0;
}

void ScriptEnvironment::Set(const char* name, size_t nameLength, const char* value, size_t valueLength)
{
    if (nameLength == 0)
        return;
    std::string text;
    text.reserve(nameLength + 1 + valueLength);
    text.append(name, nameLength);
    text += '=';
    text.append(value, valueLength);
    // A replacement takes the new spelling of the name too: setting "Path" over "PATH=x" leaves
    // "Path=...". The stored nameLength still fits, since names that compare equal have equal
    // lengths. A new name is inserted at the position found, which keeps the order.
    auto at = LowerBound(name, nameLength);
    if (at != entries.end() && SameName(*at, name, nameLength))
        at->text.swap(text);
    else
        entries.insert(at, Entry{std::move(text), nameLength});
}

void ScriptEnvironment::Remove(const char* name, size_t nameLength)
{
    auto at = LowerBound(name, nameLength);
    if (at != entries.end() && SameName(*at, name, nameLength))
        entries.erase(at);
}

void ScriptEnvironment::Put(const char* entry)
{
    // The first equals sign ends the name, so "A=b=c" sets A to "b=c". Text without one, or
    // starting with one, is ignored.
    const char* equals = std::strchr(entry, '=');
    if (!equals || equals == entry)
        return;
    size_t nameLength = static_cast<size_t>(equals - entry);
    if (equals[1] == '\0')
        Remove(entry, nameLength);
    else
        Set(entry, nameLength, equals + 1, std::strlen(equals + 1));
}

const char* ScriptEnvironment::Find(const char* name) const
{
    size_t nameLength = std::strlen(name);
    auto at = LowerBound(name, nameLength);
    if (at == entries.end() || !SameName(*at, name, nameLength))
        return nullptr;
    // Skips the name and its equals sign: for "PATH=x" the value starts at offset 5.
    return at->text.c_str() + at->nameLength + 1;
}

std::vector<char*> ScriptEnvironment::Entries()
{
    std::vector<char*> list;
    list.reserve(entries.size() + 1);
    // The pointers lead into the entries' own strings, so the caller must not free them.
    for (Entry& entry : entries)
        list.push_back(&entry.text[0]);
    list.push_back(nullptr);
    return list;
}

void ScriptEnvironment::AppendTo(std::string& block) const
{
    // The additional NUL that ends a whole environment block is not added here.
    for (const Entry& entry : entries) {
        block += entry.text;
        block += '\0';
    }
}
