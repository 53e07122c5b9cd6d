// SPDX-License-Identifier: MIT
#pragma once

// The one reader of whole files: the kernel's files under /proc and /sys, and the settings file.
// A file is opened without blocking, so a FIFO or a device in its place can never hang the
// program, and only a regular file is read (the kernel's files are regular files, if ones that
// report no size). The text lands in a caller's buffer, which only ever grows: a caller that
// keeps its buffer reads without allocating.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Files beyond this size are not read: neither a kernel file nor a settings file comes near it.
inline constexpr size_t kWholeFileLimit = 16 * 1024 * 1024;

enum class WholeFileStatus {
    Ok,      // text holds the whole file
    Missing, // nothing at the path (a dangling symbolic link included)
    Failed,  // something is there but cannot be read as a regular file of at most the limit
};

struct WholeFile {
    WholeFileStatus status = WholeFileStatus::Failed;
    std::string_view text;   // valid until the next read into the same buffer
    const char *reason = ""; // why it is not Ok, in the system's words where it has them
};

// Reads the whole file at path, following symbolic links, into buffer.
WholeFile readWholeFile(const char *path, std::vector<char> &buffer, size_t limit);

// The same for a file that must be there: raises Exception "Unable to read <path>: <reason>".
std::string_view readWholeFileOrRaise(const char *path, std::vector<char> &buffer);

// A file read again and again, such as /proc/stat twice a second. A file of the kernel's proc
// file system stays open between reads, each of which starts at offset 0, where the kernel makes
// the text afresh: a read then costs no open, status or close call. Any other file (a capture
// that a test puts in the path's place, a file that a container mounts over /proc's) may be
// replaced or removed at any time, so it is opened for each read as readWholeFile does. A kept
// file whose read fails is opened again, so a file that has gone is reported as missing.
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
