// Catching a hardware fault (an access violation and its kin) raised on a
// thread while it runs a script in Perl.
//
// A script can make Perl read through a pointer it made up
// (`unpack("p", pack("L", 16))`), and a compiled module with a bug faults
// the same way. Unhandled, the fault ends the whole server process. While a
// ScriptFaultScope is alive on a thread, a fault that no handler inside the
// call takes jumps back to the scope's target instead, with the scope's
// value, and the scope keeps what the fault was; the caller then abandons
// the interpreter (it runs none of its code again).
//
// The scope is a frame-based handler of the thread's own (a registration in
// the thread's exception chain, on the caller's stack), so code inside the
// call that handles its own faults (a probe of memory that may be absent)
// still does: only a fault nobody inside takes reaches the scope. Outside a
// scope a fault is handled as before, which ends the process.
#pragma once

#include <windows.h>

#include <csetjmp>
#include <cstddef>

// What a contained fault was.
struct ScriptFault {
    DWORD code = 0;              // the exception code; 0: none
    void* codeAddress = nullptr; // the instruction that faulted
    // For access violations and in-page errors: 0 read, 1 write, 8 execute,
    // and the address that was accessed.
    ULONG_PTR access = 0;
    ULONG_PTR dataAddress = 0;
    bool hasDataAddress = false;
};

// Writes one line that says what the fault was, where the instruction lies
// (module and offset when it lies in a module) and what was accessed, e.g.
// "Access violation reading address 0x00000010 at 0x6A0C3F10 (Perl56.dll+0xC3F10)".
void DescribeScriptFault(const ScriptFault& fault, char* buffer, size_t size);

// Arms the calling thread for the duration of one call: a contained fault
// inside the call jumps to `target` with `value` (not 0). The target must be
// set (setjmp) after the scope is made, in the same frame. Scopes nest; the
// innermost takes the fault.
class ScriptFaultScope {
public:
    ScriptFaultScope(jmp_buf& target, int value);
    ~ScriptFaultScope();
    ScriptFaultScope(const ScriptFaultScope&) = delete;
    ScriptFaultScope& operator=(const ScriptFaultScope&) = delete;

    // After the jump: what the fault was.
    const ScriptFault& Fault() const { return fault; }

    // The handler in the thread's exception chain (ScriptFaultGuard.cpp).
    struct Registration {
        Registration* next;
        void* handler;
    };

private:
    friend struct ScriptFaultHandling;
    // First: the chain points at it, and the handler finds the scope from it.
    Registration registration;
    jmp_buf& target;
    int value;
    ScriptFault fault;
};
