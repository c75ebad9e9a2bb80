// The fault handler of a call into Perl and the words its log line uses.
//
// The scope pushes a registration onto the thread's exception chain (the
// list that the thread information block's first word heads) and takes it
// off again when it ends. The system offers a fault to the registrations
// from the innermost outward; this one sees it only when every handler
// inside the call passed it on. The handler keeps what the fault was and
// jumps to the scope's target: the runtime's longjmp unwinds the chain back
// to this registration (the target was set after it was pushed), so the
// frames between the fault and the target are left behind as an overflow
// leaves them.
#include "ScriptFaultGuard.h"

#include <cstdio>
#include <cstring>

namespace {

// Flags of a call that unwinds rather than offers an exception.
const DWORD UnwindingFlags = 0x2 | 0x4; // unwinding, exit unwind

bool IsContainedFault(DWORD code)
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        return true;
    default:
        return false;
    }
}

const char* FaultName(DWORD code)
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
        return "Access violation";
    case EXCEPTION_IN_PAGE_ERROR:
        return "In-page error";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
        return "Illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION:
        return "Privileged instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return "Integer division by zero";
    case EXCEPTION_INT_OVERFLOW:
        return "Integer overflow";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
        return "Misaligned data access";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        return "Array bounds exceeded";
    default:
        return "Fault";
    }
}

const char* AccessName(ULONG_PTR access)
{
    switch (access) {
    case 0:
        return "reading";
    case 1:
        return "writing";
    case 8:
        return "executing";
    default:
        return "accessing";
    }
}

NT_TIB* ThreadBlock()
{
    return reinterpret_cast<NT_TIB*>(NtCurrentTeb());
}

} // namespace

struct ScriptFaultHandling {
    static EXCEPTION_DISPOSITION __cdecl Handle(EXCEPTION_RECORD* record, void* frame, CONTEXT*, void*)
    {
        if ((record->ExceptionFlags & UnwindingFlags) || !IsContainedFault(record->ExceptionCode))
            return ExceptionContinueSearch;
        // The registration is the scope's first member.
        ScriptFaultScope* scope = reinterpret_cast<ScriptFaultScope*>(frame);
        ScriptFault& fault = scope->fault;
        fault.code = record->ExceptionCode;
        fault.codeAddress = record->ExceptionAddress;
        fault.hasDataAddress =
            (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION || record->ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
            record->NumberParameters >= 2;
        if (fault.hasDataAddress) {
            fault.access = record->ExceptionInformation[0];
            fault.dataAddress = record->ExceptionInformation[1];
        }
        longjmp(scope->target, scope->value);
    }
};

ScriptFaultScope::ScriptFaultScope(jmp_buf& target, int value)
    : target(target),
      value(value)
{
    static_assert(offsetof(ScriptFaultScope, registration) == 0, "the handler finds the scope at its registration");
    registration.handler = reinterpret_cast<void*>(&ScriptFaultHandling::Handle);
    registration.next = reinterpret_cast<Registration*>(ThreadBlock()->ExceptionList);
    ThreadBlock()->ExceptionList = reinterpret_cast<EXCEPTION_REGISTRATION_RECORD*>(&registration);
}

ScriptFaultScope::~ScriptFaultScope()
{
    ThreadBlock()->ExceptionList = reinterpret_cast<EXCEPTION_REGISTRATION_RECORD*>(registration.next);
}

void DescribeScriptFault(const ScriptFault& fault, char* buffer, size_t size)
{
    char where[MAX_PATH + 48] = "";
    HMODULE module = nullptr;
    char path[MAX_PATH];
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(fault.codeAddress), &module) &&
        GetModuleFileNameA(module, path, sizeof path) > 0) {
        path[sizeof path - 1] = '\0';
        const char* name = std::strrchr(path, '\\');
        name = name ? name + 1 : path;
        std::snprintf(
            where, sizeof where, " (%s+0x%lX)", name,
            static_cast<unsigned long>(static_cast<char*>(fault.codeAddress) - reinterpret_cast<char*>(module)));
    }
    const unsigned long at = static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(fault.codeAddress));
    if (fault.hasDataAddress)
        std::snprintf(buffer, size, "%s %s address 0x%08lX at 0x%08lX%s", FaultName(fault.code),
                      AccessName(fault.access), static_cast<unsigned long>(fault.dataAddress), at, where);
    else
        std::snprintf(buffer, size, "%s at 0x%08lX%s", FaultName(fault.code), at, where);
}
