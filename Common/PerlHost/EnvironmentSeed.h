// The entries a new interpreter's %ENV is filled from (the script's
// environment as SeedEnvironment made it, EnvironmentLookups.cpp), and how
// far Perl has written them back through putenv while it fills %ENV: an
// entry written back in its turn is one it was given, and is the script's
// environment already. Until the script's environment is made (Seeded() is
// false) Perl's own environment answers.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

class EnvironmentSeed {
public:
    // A new interpreter: its environment is not made yet.
    void Forget() { environmentSeeded = false; }
    bool Seeded() const { return environmentSeeded; }
    // The script's environment is made; %ENV is filled from `entries`
    // (name=value texts ending with a null element).
    void Start(std::vector<char*> entries)
    {
        seedEntries = std::move(entries);
        seedNext = 0;
        environmentSeeded = true;
    }
    // The script's environment counts as made before it is filled (a
    // clone's %ENV, emptied first).
    void MarkSeeded() { environmentSeeded = true; }

    // Whether Perl is still filling %ENV, and then the entry it writes back
    // next.
    bool Filling() const { return seedNext + 1 < seedEntries.size(); }
    const char* Expected() const { return seedEntries[seedNext]; }
    void Advance() { ++seedNext; }
    // Perl fills nothing more: %ENV was filled without write-backs, or the
    // script changed its environment.
    void EndFilling() { seedNext = seedEntries.size(); }

    // The entries, ending with a null element.
    char** Entries() { return seedEntries.data(); }

private:
    bool environmentSeeded = false;
    std::vector<char*> seedEntries;
    size_t seedNext = 0;
};
