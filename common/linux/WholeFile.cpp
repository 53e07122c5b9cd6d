// SPDX-License-Identifier: MIT
// Whole files on Linux, and the kernel's files kept open between reads.

#include "KeptFile.h"
#include "ReadToEnd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <utility>

namespace {

// Opens regular files, reads them whole into the caller's buffer, and keeps a descriptor open
// where the file lies on the proc file system. Both readWholeFile and KeptFile::read go through
// openWhole, which checks the file, and readFromStart, which runs readToEnd over pread. A
// Descriptor owns the fd on every path in between, so an early return closes it; release hands it
// on, to an Opened or to KeptFile's m_fd.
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
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// Reads at an offset of their own, so a kept descriptor starts again at 0 on every read.
class PositionalReads final : public OpenFile {
public:
    explicit PositionalReads(int fd) : m_fd(fd) {}
    ptrdiff_t readAt(char *data, size_t size, uint64_t offset, const char *&reason) override {
        for (;;) {
            const ssize_t got = ::pread(m_fd, data, size, static_cast<off_t>(offset));
            if (got >= 0) {
                return got;
            }
            // A signal that interrupts the read before any byte arrives is no failure: the same
            // offset is tried again.
            if (errno != EINTR) {
                reason = std::strerror(errno);
                return -1;
            }
        }
    }

private:
    int m_fd;
};

// Reads fd's whole text from offset 0.
WholeFile readFromStart(int fd, size_t sizeHint, std::vector<char> &buffer, size_t limit) {
    PositionalReads file(fd);
    return readToEnd(file, sizeHint, buffer, limit);
}

// Opens path for reading a regular file of at most limit bytes; a failure comes back in file.
struct Opened {
    // Owned by whoever receives the struct, which must wrap or close it; it stays -1 unless
    // file.status is Ok.
    int fd = -1;
    size_t size = 0;
    bool procFile = false;
    WholeFile file;
};

Opened openWhole(const char *path, size_t limit) {
    Opened opened;
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, and O_NOCTTY stops a
    // terminal from becoming the controlling one; the fstat below then turns both away.
    Descriptor fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        // Saved first, because strerror may itself change errno and the status is chosen from the
        // same value.
        const int error = errno;
        opened.file = failedRead(std::strerror(error), error == ENOENT ? WholeFileStatus::Missing
                                                                       : WholeFileStatus::Failed);
        return opened;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        opened.file = failedRead(std::strerror(errno));
        return opened;
    }
    if (!S_ISREG(st.st_mode)) {
        opened.file = failedRead("not a regular file");
        return opened;
    }
    // A size equal to limit passes. readToEnd checks the length again, since the file can grow
    // after this.
    if (st.st_size < 0 || static_cast<size_t>(st.st_size) > limit) {
        opened.file = failedRead("larger than the limit");
        return opened;
    }
    opened.size = static_cast<size_t>(st.st_size);
    opened.fd = fd.release();
    opened.file.status = WholeFileStatus::Ok;
    return opened;
}

bool onProcFileSystem(int fd) {
    struct statfs fs {};
    // A failed fstatfs counts as no, which only costs an open at the next read.
    return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

} // namespace

WholeFile readWholeFile(const char *path, std::vector<char> &buffer, size_t limit) {
    const Opened opened = openWhole(path, limit);
    if (opened.file.status != WholeFileStatus::Ok) {
        return opened.file;
    }
    const Descriptor fd(opened.fd);
    return readFromStart(fd.get(), opened.size, buffer, limit);
}

KeptFile::~KeptFile() {
    close();
}

KeptFile::KeptFile(KeptFile &&other) noexcept
    : m_path(std::move(other.m_path)), m_fd(std::exchange(other.m_fd, -1)) {}

KeptFile &KeptFile::operator=(KeptFile &&other) noexcept {
    // Without this test a self-move would close the descriptor it is meant to keep.
    if (this != &other) {
        close();
        m_path = std::move(other.m_path);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

void KeptFile::setPath(std::string path) {
    close();
    m_path = std::move(path);
}

void KeptFile::close() noexcept {
    if (m_fd >= 0) {
        ::close(m_fd);
        // Marks the descriptor as gone, so that a later close, such as the destructor's, cannot
        // hit a number reused for another file.
        m_fd = -1;
    }
}

WholeFile KeptFile::read(std::vector<char> &buffer, size_t limit) {
    if (m_fd >= 0) {
        // With a hint of 0 a new buffer starts at 4096 bytes and doubles when full: 10000 bytes of
        // text take it to 8192, then 16384. Later reads reuse that size.
        const WholeFile file = readFromStart(m_fd, 0, buffer, limit);
        if (file.status == WholeFileStatus::Ok) {
            return file;
        }
        // Whatever went wrong, the path decides now: a file that has gone is missing.
        close();
    }
    const Opened opened = openWhole(m_path.c_str(), limit);
    if (opened.file.status != WholeFileStatus::Ok) {
        return opened.file;
    }
    Descriptor fd(opened.fd);
    const WholeFile file = readFromStart(fd.get(), opened.size, buffer, limit);
    // Kept only after a good read; otherwise fd closes on return, while file.text stays valid
    // because it points into buffer.
    if (file.status == WholeFileStatus::Ok && onProcFileSystem(fd.get())) {
        m_fd = fd.release();
    }
    return file;
}

std::string_view KeptFile::readOrRaise(std::vector<char> &buffer) {
    const WholeFile file = read(buffer, kWholeFileLimit);
    if (file.status != WholeFileStatus::Ok) {
        raiseUnreadable(m_path, file);
    }
    return file.text;
}
