#include "WholeFile.h"

#include "Exception.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kFirstBufferSize = 4096;

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

WholeFile failed(const char *reason) {
    WholeFile file;
    file.reason = reason;
    return file;
}

} // namespace

WholeFile readWholeFile(const char *path, std::vector<char> &buffer, size_t limit) {
    const Descriptor fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        const int error = errno;
        WholeFile file = failed(std::strerror(error));
        file.status = error == ENOENT ? WholeFileStatus::Missing : WholeFileStatus::Failed;
        return file;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return failed(std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        return failed("not a regular file");
    }
    if (st.st_size < 0 || static_cast<size_t>(st.st_size) > limit) {
        return failed("larger than the limit");
    }
    // One byte more than the size reported, so that the read that finds the end needs no
    // second round; the kernel's files report 0 and grow the buffer as they need.
    const size_t wanted = std::max(kFirstBufferSize, static_cast<size_t>(st.st_size) + 1);
    if (buffer.size() < wanted) {
        buffer.resize(wanted);
    }
    size_t length = 0;
    for (;;) {
        if (length == buffer.size()) {
            // The file may have grown since fstat, or is a kernel file that reports no size.
            if (length > limit) {
                return failed("larger than the limit");
            }
            buffer.resize(std::min(buffer.size() * 2, limit + 1));
        }
        const ssize_t got = ::read(fd.get(), buffer.data() + length, buffer.size() - length);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failed(std::strerror(errno));
        }
        if (got == 0) {
            break;
        }
        length += static_cast<size_t>(got);
    }
    if (length > limit) {
        return failed("larger than the limit");
    }
    WholeFile file;
    file.status = WholeFileStatus::Ok;
    file.text = {buffer.data(), length};
    return file;
}

std::string_view readWholeFileOrRaise(const char *path, std::vector<char> &buffer) {
    const WholeFile file = readWholeFile(path, buffer, kWholeFileLimit);
    if (file.status != WholeFileStatus::Ok) {
        throw Exception(std::string("Unable to read ") + path + ": " + file.reason);
    }
    return file.text;
}
