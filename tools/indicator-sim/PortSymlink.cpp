// SPDX-License-Identifier: MIT
#include "PortSymlink.h"

#include "Exception.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

[[noreturn]] void fail(const std::string &what) {
    throw Exception(what + ": " + std::strerror(errno));
}

// Where the link at path points; empty when path is no readable link.
std::string linkTarget(const std::string &path) {
    char buffer[PATH_MAX];
    ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

} // namespace

PortSymlink::PortSymlink(std::string path) : m_path(std::move(path)) {
    requireReplaceable();
}

PortSymlink::~PortSymlink() {
    remove();
}

void PortSymlink::requireReplaceable() const {
    struct stat info {};
    if (::lstat(m_path.c_str(), &info) == 0) {
        if (!S_ISLNK(info.st_mode))
            throw Exception(m_path + " exists and is not a symbolic link; it is left alone");
    } else if (errno != ENOENT) {
        fail("cannot look at " + m_path);
    }
}

void PortSymlink::pointAt(const std::string &target) {
    // Checked again each time: a file may have taken the name while the device was unplugged.
    requireReplaceable();
    // The new link is made beside the old one and renamed over it: rename() replaces a name
    // atomically within one directory.
    std::string temporary = m_path + ".indicator-sim-" + std::to_string(::getpid());
    if (!linkTarget(temporary).empty())
        ::unlink(temporary.c_str()); // left by an earlier process that had our process id
    if (::symlink(target.c_str(), temporary.c_str()) != 0)
        fail("cannot create the link " + temporary);
    if (::rename(temporary.c_str(), m_path.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
        fail("cannot rename " + temporary + " to " + m_path);
    }
    m_target = target;
}

void PortSymlink::remove() noexcept {
    if (m_target.empty())
        return;
    // Another program (a second simulator) may have taken the name over since; its link stays.
    if (linkTarget(m_path) == m_target)
        ::unlink(m_path.c_str());
    m_target.clear();
}
