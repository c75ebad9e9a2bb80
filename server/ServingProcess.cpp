// The serving process's end of the link to its supervisor.
#include "ServingProcess.h"

#include "Connection.h"
#include "Shutdown.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

bool ParseHandle(const char*& p, HANDLE& out)
{
    // strtoul leaves `end` at `p` when it finds no digits, so that and a zero handle are both
    // refused.
    char* end = nullptr;
    unsigned long value = strtoul(p, &end, 10);
    if (end == p || value == 0)
        return false;
    out = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
    p = end;
    return true;
}

unsigned long Number(HANDLE h)
{
    // Windows handles carry at most 32 significant bits, so unsigned long loses nothing on the way
    // through the command line.
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(h));
}

} // namespace

std::string FormatServingHandles(const ServingHandles& h)
{
    char text[160];
    snprintf(text, sizeof text, "%d:%lu:%lu:%lu:%lu:%lu:%lu", h.index, Number(h.listener), Number(h.supervisor),
             Number(h.stop), Number(h.ready), Number(h.stopping), Number(h.answered));
    return text;
}

bool ParseServingHandles(const std::string& text, ServingHandles& out)
{
    const char* p = text.c_str();
    char* end = nullptr;
    long index = strtol(p, &end, 10);
    if (end == p || index < 1 || *end != ':')
        return false;
    out.index = static_cast<int>(index);
    p = end;
    // The order must match FormatServingHandles. With "2:100:104:108:112:116:120" the index is 2,
    // the listener 100 and the count's mapping 120; a missing field or trailing text returns
    // false, with `out` possibly part filled.
    HANDLE* fields[] = {&out.listener, &out.supervisor, &out.stop, &out.ready, &out.stopping, &out.answered};
    for (HANDLE* field : fields) {
        if (*p++ != ':' || !ParseHandle(p, *field))
            return false;
    }
    return *p == 0;
}

bool ServingProcessLink::Start(const ServingHandles& given, std::string& error)
{
    handles = given;
    HANDLE all[] = {handles.listener, handles.supervisor, handles.stop,
                    handles.ready,    handles.stopping,   handles.answered};
    for (HANDLE h : all) {
        // Lent to this process alone: the programs its scripts start get none of them.
        if (!SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0)) {
            error = "--serving-process: handle " + std::to_string(Number(h)) + " is not open";
            return false;
        }
    }
    // The view stays mapped after Start returns, because CountAnsweredRequest keeps writing
    // through the pointer handed over below.
    void* count = MapViewOfFile(handles.answered, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(int64_t));
    if (!count) {
        error = "--serving-process: the answered-request count cannot be mapped";
        return false;
    }
    ShareAnsweredCount(static_cast<volatile int64_t*>(count));
    HANDLE stop = handles.stop, supervisor = handles.supervisor;
    // The thread copies the two handles, so it does not depend on this object's lifetime. A
    // process handle becomes signalled when its process ends, which is how the supervisor's death
    // is noticed.
    std::thread([stop, supervisor] {
        HANDLE waits[] = {stop, supervisor};
        DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        RequestShutdown(which == WAIT_OBJECT_0 ? "the supervisor stops" : "the supervisor is gone");
    }).detach();
    return true;
}

void ServingProcessLink::AnnounceReady() const
{
    SetEvent(handles.ready);
}

void ServingProcessLink::AnnounceStopping() const
{
    // Must come before the process exits: Supervisor::Reap reads this event to tell a clean stop
    // from a death that calls for a restart.
    SetEvent(handles.stopping);
}
