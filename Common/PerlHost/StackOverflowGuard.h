// Catching a stack overflow on a thread that runs a script.
//
// A script can recurse in C deeper than its thread's stack (an XS module
// walking a deeply nested structure, overloaded operators calling each
// other). Unhandled, the overflow ends the whole thread: a server worker
// vanishes with its connection. While a StackOverflowScope is alive on a
// thread, an overflow on that thread jumps back to the scope's target
// instead, with the scope's value; the caller then re-arms the stack's guard
// pages (RearmStackGuard) before its thread can overflow again.
//
// The handler is a vectored exception handler of the process: Install adds
// it (once) and Remove takes it out again before the module that holds it is
// unloaded. Threads without a scope are left to the process's own handling.
#pragma once

#include <csetjmp>

namespace StackOverflowGuard {

// Adds the handler; answers false when the process has no room for it
// (scripts then run unguarded, as before).
bool Install();
void Remove();

// Marks the lowest pages of the calling thread's committed stack as guard
// pages again, as they were before an overflow used them up. Called after a
// jump from the handler, on a shallow frame.
void RearmStackGuard();

} // namespace StackOverflowGuard

// Arms the calling thread for the duration of one call: an overflow jumps to
// `target` with `value` (not 0). Scopes nest; the previous one is armed
// again when this one ends.
class StackOverflowScope {
public:
    StackOverflowScope(jmp_buf& target, int value);
    ~StackOverflowScope();
    StackOverflowScope(const StackOverflowScope&) = delete;
    StackOverflowScope& operator=(const StackOverflowScope&) = delete;

    // The armed target of the calling thread, or null.
    static StackOverflowScope* Current();
    jmp_buf& Target() const { return target; }
    int Value() const { return value; }

private:
    jmp_buf& target;
    int value;
    StackOverflowScope* previous;
};
