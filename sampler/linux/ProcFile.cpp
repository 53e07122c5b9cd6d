/*
 * Reads a file to its end into the caller's buffer, doubling it when full; a failed open or read
 * becomes an Exception.
 */
#include "ProcFile.h"

#include "Exception.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

[[noreturn]] void raiseReadError(const char *path, int error) {
    throw Exception(std::string("Unable to read ") + path + ": " + std::strerror(error));
}

} // namespace

std::string_view readWholeFile(const char *path, std::vector<char> &buffer) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        raiseReadError(path, errno);
    }
    // Doubling size 0 stays 0, and a zero-length read returns 0, which the loop would take for the
    // end.
    if (buffer.size() < 4096) {
        buffer.resize(4096);
    }
    size_t length = 0;
    for (;;) {
        if (length == buffer.size()) {
            buffer.resize(buffer.size() * 2);
        }
        const ssize_t got = ::read(fd, buffer.data() + length, buffer.size() - length);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Saved first, because close may overwrite errno.
            const int error = errno;
            ::close(fd);
            raiseReadError(path, error);
        }
        if (got == 0) {
            break;
        }
        length += static_cast<size_t>(got);
    }
    ::close(fd);
    // Bytes past length may be left from an earlier, longer read.
    return {buffer.data(), length};
}
