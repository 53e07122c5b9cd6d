// SPDX-License-Identifier: MIT
#pragma once

// A file read again and again, such as /proc/stat twice a second. A file of the kernel's proc
// file system stays open between reads, each of which starts at offset 0, where the kernel makes
// the text afresh: a read then costs no open, status or close call. Any other file (a capture
// that a test puts in the path's place, a file that a container mounts over /proc's) may be
// replaced or removed at any time, so it is opened for each read as readWholeFile does. A kept
// file whose read fails is opened again, so a file that has gone is reported as missing.

#include "WholeFile.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

class KeptFile {
public:
    explicit KeptFile(std::string path) : m_path(std::move(path)) {}
    ~KeptFile();
    KeptFile(KeptFile &&other) noexcept;
    KeptFile &operator=(KeptFile &&other) noexcept;

    const std::string &path() const { return m_path; }
    // Another file from now on; the kept one is closed.
    void setPath(std::string path);
    // Whether a descriptor is kept between reads.
    bool kept() const { return m_fd >= 0; }

    WholeFile read(std::vector<char> &buffer, size_t limit);
    // The same for a file that must be there, raising as readWholeFileOrRaise does.
    std::string_view readOrRaise(std::vector<char> &buffer);

private:
    void close() noexcept;

    std::string m_path;
    int m_fd = -1;
};
