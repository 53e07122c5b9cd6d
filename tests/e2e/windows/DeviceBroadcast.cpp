// SPDX-License-Identifier: MIT
// Sends Kvelta's window the broadcast Windows sends to every top-level window when a serial port
// comes or goes (WM_DEVICECHANGE with a DEV_BROADCAST_PORT), which Wine never sends for the
// ports it maps. Reads one command a line from standard input, "arrival COM8" or
// "removal COM8", sends it at once, and answers with the local time it was sent, in the form of
// Kvelta's log, so that the two can be set side by side.
//
// Usage: device_broadcast (commands on standard input)

#include <windows.h>

#include <dbt.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

BOOL CALLBACK findKvelta(HWND window, LPARAM found) {
    wchar_t title[16] = {};
    // The main window only: its error boxes bear the program's name in lower case.
    if (GetWindowTextW(window, title, 16) > 0 && std::wcscmp(title, L"Kvelta") == 0) {
        *reinterpret_cast<HWND *>(found) = window;
        return FALSE;
    }
    return TRUE;
}

} // namespace

int main() {
    char line[256];
    while (std::fgets(line, sizeof line, stdin)) {
        char what[16] = {}, port[64] = {};
        if (std::sscanf(line, "%15s %63s", what, port) != 2)
            return 2;
        WPARAM event = 0;
        if (std::strcmp(what, "arrival") == 0)
            event = DBT_DEVICEARRIVAL;
        else if (std::strcmp(what, "removal") == 0)
            event = DBT_DEVICEREMOVECOMPLETE;
        else
            return 2;
        HWND window = nullptr;
        EnumWindows(findKvelta, reinterpret_cast<LPARAM>(&window));
        if (!window) {
            std::fprintf(stderr, "device_broadcast: no window \"Kvelta\"\n");
            return 1;
        }

        // The port's record carries its name after the header, and its size counts the name.
        const std::wstring name(port, port + std::strlen(port));
        std::vector<unsigned char> record(offsetof(DEV_BROADCAST_PORT_W, dbcp_name) +
                                          (name.size() + 1) * sizeof(wchar_t));
        auto *broadcast = reinterpret_cast<DEV_BROADCAST_PORT_W *>(record.data());
        broadcast->dbcp_size = static_cast<DWORD>(record.size());
        broadcast->dbcp_devicetype = DBT_DEVTYP_PORT;
        std::memcpy(broadcast->dbcp_name, name.c_str(), (name.size() + 1) * sizeof(wchar_t));

        SYSTEMTIME sent;
        GetLocalTime(&sent);
        DWORD_PTR answer = 0;
        if (!SendMessageTimeoutW(window, WM_DEVICECHANGE, event,
                                 reinterpret_cast<LPARAM>(broadcast), SMTO_ABORTIFHUNG, 10000,
                                 &answer)) {
            std::fprintf(stderr, "device_broadcast: the window did not answer (%lu)\n",
                         GetLastError());
            return 1;
        }
        std::printf("%04u-%02u-%02u %02u:%02u:%02u.%03u\n", sent.wYear, sent.wMonth, sent.wDay,
                    sent.wHour, sent.wMinute, sent.wSecond, sent.wMilliseconds);
        std::fflush(stdout);
    }
    return 0;
}
