// SPDX-License-Identifier: MIT
// Whole files on Windows: paths are UTF-8 here and UTF-16 to the system.

#include "ReadToEnd.h"

#include <windows.h>

#include <algorithm>
#include <string>

namespace {

// Asks for the length first, then converts. A failed conversion and an empty path both give an
// empty string, which readWholeFile reports as Missing.
std::wstring widePath(const char *path) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
    if (length <= 0) {
        return {};
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path, -1, wide.data(), length);
    // The length -1 makes the count include the terminating null: "a.txt" counts 6, and 5
    // characters are kept.
    wide.resize(static_cast<size_t>(length) - 1);
    return wide;
}

class Handle final : public OpenFile {
public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle() {
        if (m_handle != INVALID_HANDLE_VALUE) {
            CloseHandle(m_handle);
        }
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    HANDLE get() const { return m_handle; }

    ptrdiff_t readAt(char *data, size_t size, uint64_t offset, const char *&reason) override {
        // The offset travels with the read, as pread's does.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        const DWORD ask = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
        if (!ReadFile(m_handle, data, ask, &got, &at)) {
            // Reading at the end of a file answers this, with nothing read.
            if (GetLastError() == ERROR_HANDLE_EOF) {
                return 0;
            }
            reason = "read error";
            return -1;
        }
        return got;
    }

private:
    HANDLE m_handle;
};

} // namespace

WholeFile readWholeFile(const char *path, std::vector<char> &buffer, size_t limit) {
    const std::wstring wide = widePath(path);
    if (wide.empty()) {
        return failedRead("not a valid path", WholeFileStatus::Missing);
    }
    // Others may read, write and replace the file meanwhile, as they could on Linux.
    Handle file(CreateFileW(wide.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return failedRead("no such file", WholeFileStatus::Missing);
        }
        return failedRead(error == ERROR_ACCESS_DENIED ? "access denied" : "cannot be opened");
    }
    // Only a file on a disk: a pipe, a console or a device in its place could block the read.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
        return failedRead("not a regular file");
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 ||
        static_cast<uint64_t>(size.QuadPart) > limit) {
        return failedRead("larger than the limit");
    }
    return readToEnd(file, static_cast<size_t>(size.QuadPart), buffer, limit);
}
