// Appends to the error log of a module placed in a given folder, in a process
// of its own, so that the test can read the events this reports.
//   ErrorLogProbe <folder> <appends>
#include "ErrorLog.h"
#include "EventReporter.h"
#include "ModulePath.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: ErrorLogProbe <folder> <appends>\n");
        return 2;
    }
    std::snprintf(ModulePath, sizeof ModulePath, "%s\\Tobrin.dll", argv[1]);
    EventReporter::Register();
    ErrorLog::CreateLock();
    int appends = std::atoi(argv[2]);
    for (int i = 0; i < appends; ++i)
        ErrorLog::Append("probe error\n", "C:\\site\\t.pl", -1);
    ErrorLog::DeleteLock();
    std::printf("appended %d\n", appends);
    return 0;
}
