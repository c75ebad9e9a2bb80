// The environment of one script's interpreter: the name=value entries that
// %ENV starts with and that the script's own settings change. Names compare
// without regard to case, as Windows compares them; the entries are kept
// sorted by name, the order a child's environment block wants.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class ScriptEnvironment {
public:
    void Clear();
    // Sets `name` to `value`, replacing any entry of that name. An empty
    // value is an entry too (a request's QUERY_STRING may be empty).
    void Set(const char* name, size_t nameLength, const char* value, size_t valueLength);
    // As putenv does: "NAME=value" sets the name, "NAME=" removes it.
    void Put(const char* entry);
    void Remove(const char* name, size_t nameLength);
    // The value of `name`, or null when there is no entry of that name. It
    // stays valid until the environment changes.
    const char* Find(const char* name) const;
    // Each entry as one "NAME=value" text, in order, then a null element;
    // valid until the environment changes.
    std::vector<char*> Entries();
    // Appends every entry and its NUL to `block`.
    void AppendTo(std::string& block) const;
    size_t Size() const { return entries.size(); }

private:
    struct Entry {
        std::string text; // NAME=value
        size_t nameLength;
    };
    // The first entry whose name is not below `name`.
    std::vector<Entry>::iterator LowerBound(const char* name, size_t nameLength);
    std::vector<Entry>::const_iterator LowerBound(const char* name, size_t nameLength) const;
    static bool SameName(const Entry& entry, const char* name, size_t nameLength);

    std::vector<Entry> entries;
};
