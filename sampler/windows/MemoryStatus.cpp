// SPDX-License-Identifier: MIT
// The memory load as the system itself reckons it.

#include "MemoryStatus.h"

#include "Exception.h"

#include <windows.h>

#include <string>

uint32_t memoryLoadPercent() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) {
        throw Exception("Unable to get the memory status (error " + std::to_string(GetLastError()) +
                        ")");
    }
    return status.dwMemoryLoad;
}
