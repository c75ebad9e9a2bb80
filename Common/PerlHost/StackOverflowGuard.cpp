// The stack-overflow handler and the per-thread target it jumps to.
//
// When a thread runs into the guard page at the end of its stack, the system
// raises EXCEPTION_STACK_OVERFLOW on that thread, with what is left of the
// stack below the guard for the handlers. The handler here jumps straight
// back to the armed target (it calls nothing that needs more stack); the
// frames it leaves are abandoned, not unwound. The guard page is used up by
// the overflow, so the thread re-arms it before it runs anything deep again.
#include "StackOverflowGuard.h"

#include <windows.h>

namespace {

// What the system keeps free below the guard page for the handler of an
// overflow: room for the exception's dispatch and the jump, with margin.
const ULONG HandlerStackGuarantee = 64 * 1024;

DWORD scopeSlot = TLS_OUT_OF_INDEXES;
PVOID handlerHandle = nullptr;

LONG CALLBACK OnStackOverflow(EXCEPTION_POINTERS* exception)
{
    if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW)
        return EXCEPTION_CONTINUE_SEARCH;
    StackOverflowScope* scope = StackOverflowScope::Current();
    if (!scope)
        return EXCEPTION_CONTINUE_SEARCH;
    longjmp(scope->Target(), scope->Value());
}

SIZE_T PageSize()
{
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    return system.dwPageSize;
}

} // namespace

namespace StackOverflowGuard {

bool Install()
{
    if (handlerHandle)
        return true;
    scopeSlot = TlsAlloc();
    if (scopeSlot == TLS_OUT_OF_INDEXES)
        return false;
    // First in line: an overflow leaves no room for other handlers to try.
    handlerHandle = AddVectoredExceptionHandler(1, OnStackOverflow);
    if (!handlerHandle) {
        TlsFree(scopeSlot);
        scopeSlot = TLS_OUT_OF_INDEXES;
        return false;
    }
    return true;
}

void Remove()
{
    if (!handlerHandle)
        return;
    RemoveVectoredExceptionHandler(handlerHandle);
    handlerHandle = nullptr;
    TlsFree(scopeSlot);
    scopeSlot = TLS_OUT_OF_INDEXES;
}

void RearmStackGuard()
{
    const SIZE_T page = PageSize();
    ULONG guarantee = 0;
    SetThreadStackGuarantee(&guarantee); // 0 asks for the current size
    const SIZE_T guardSize = (guarantee + page - 1) / page * page + page;

    // The stack's lowest committed pages were the guard before the
    // overflow reached them; they are made guard pages again, unless that
    // would come near the frame running now.
    NT_TIB* block = reinterpret_cast<NT_TIB*>(NtCurrentTeb());
    char* lowest = static_cast<char*>(block->StackLimit);
    volatile char here = 0;
    if (lowest + guardSize + page > const_cast<char*>(&here))
        return;
    DWORD previous;
    VirtualProtect(lowest, guardSize, PAGE_READWRITE | PAGE_GUARD, &previous);
}

} // namespace StackOverflowGuard

StackOverflowScope::StackOverflowScope(jmp_buf& target, int value)
    : target(target),
      value(value),
      previous(Current())
{
    if (scopeSlot == TLS_OUT_OF_INDEXES)
        return;
    if (!previous) {
        ULONG guarantee = HandlerStackGuarantee;
        SetThreadStackGuarantee(&guarantee);
    }
    TlsSetValue(scopeSlot, this);
}

StackOverflowScope::~StackOverflowScope()
{
    if (scopeSlot != TLS_OUT_OF_INDEXES)
        TlsSetValue(scopeSlot, previous);
}

StackOverflowScope* StackOverflowScope::Current()
{
    if (scopeSlot == TLS_OUT_OF_INDEXES)
        return nullptr;
    return static_cast<StackOverflowScope*>(TlsGetValue(scopeSlot));
}
