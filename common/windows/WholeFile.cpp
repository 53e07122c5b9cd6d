// SPDX-License-Identifier: MIT
// Whole files on Windows: paths are UTF-8 here and UTF-16 to the system.

#include "WholeFile.h"

#include "Exception.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>

namespace {

// A caller's buffer gets at least this size, so small files read into the same buffer cause no
// further growth.
constexpr size_t kFirstBufferSize = 4096;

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

// The reason is kept as a pointer, not copied, so it must outlive the result; the callers here
// pass literals.
WholeFile failed(const char *reason, WholeFileStatus status = WholeFileStatus::Failed) {
    WholeFile file;
    file.status = status;
    file.reason = reason;
    return file;
}

// Owns the handle, so that every early return closes it. CreateFileW signals failure with
// INVALID_HANDLE_VALUE, not null.
class Handle {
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

private:
    HANDLE m_handle;
};

} // namespace

WholeFile readWholeFile(const char *path, std::vector<char> &buffer, size_t limit) {
    const std::wstring wide = widePath(path);
    if (wide.empty()) {
        return failed("not a valid path", WholeFileStatus::Missing);
    }
    // Others may read, write and replace the file meanwhile, as they could on Linux.
    const Handle file(CreateFileW(wide.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return failed("no such file", WholeFileStatus::Missing);
        }
        return failed(error == ERROR_ACCESS_DENIED ? "access denied" : "cannot be opened");
    }
    // Only a file on a disk: a pipe, a console or a device in its place could block the read.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
        return failed("not a regular file");
    }
    LARGE_INTEGER size{};
    // The size is signed, so a negative one is ruled out before the cast to unsigned.
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 ||
        static_cast<uint64_t>(size.QuadPart) > limit) {
        return failed("larger than the limit");
    }
    // The extra byte leaves room for the read that finds the end: a 10000-byte file gets 10001
    // bytes and never reaches the doubling below.
    const size_t wanted = std::max(kFirstBufferSize, static_cast<size_t>(size.QuadPart) + 1);
    if (buffer.size() < wanted) {
        buffer.resize(wanted);
    }
    size_t length = 0;
    for (;;) {
        if (length == buffer.size()) {
            // The file grew since its size was taken.
            if (length > limit) {
                return failed("larger than the limit");
            }
            // Growth stops one byte past the limit, enough to tell a file of exactly the limit
            // from a larger one.
            buffer.resize(std::min(buffer.size() * 2, limit + 1));
        }
        DWORD got = 0;
        // ReadFile takes a 32-bit count, so a request is capped at 1 GiB and the loop fetches the
        // rest.
        const DWORD ask = static_cast<DWORD>(std::min<size_t>(buffer.size() - length, 1u << 30));
        if (!ReadFile(file.get(), buffer.data() + length, ask, &got, nullptr)) {
            return failed("read error");
        }
        if (got == 0) {
            break;
        }
        length += got;
    }
    // A buffer already larger than the limit never fills up in the loop: with limit 100 and 4096
    // bytes, a file that grew to 150 is caught only here.
    if (length > limit) {
        return failed("larger than the limit");
    }
    WholeFile whole;
    whole.status = WholeFileStatus::Ok;
    whole.text = {buffer.data(), length};
    return whole;
}

std::string_view readWholeFileOrRaise(const char *path, std::vector<char> &buffer) {
    const WholeFile file = readWholeFile(path, buffer, kWholeFileLimit);
    if (file.status != WholeFileStatus::Ok) {
        throw Exception(std::string("Unable to read ") + path + ": " + file.reason);
    }
    return file.text;
}

// Windows has no files that the kernel makes afresh on every read: each read opens the file.
KeptFile::~KeptFile() = default;

// m_fd keeps its initial -1 here, so kept() is false.
KeptFile::KeptFile(KeptFile &&other) noexcept : m_path(std::move(other.m_path)) {}

KeptFile &KeptFile::operator=(KeptFile &&other) noexcept {
    m_path = std::move(other.m_path);
    return *this;
}

void KeptFile::setPath(std::string path) {
    m_path = std::move(path);
}

WholeFile KeptFile::read(std::vector<char> &buffer, size_t limit) {
    return readWholeFile(m_path.c_str(), buffer, limit);
}

std::string_view KeptFile::readOrRaise(std::vector<char> &buffer) {
    return readWholeFileOrRaise(m_path.c_str(), buffer);
}

// No descriptor is held between reads, so there is nothing to release.
void KeptFile::close() noexcept {}
