// SPDX-License-Identifier: MIT
#pragma once

// The one reader of whole files: the settings file, and on Linux the kernel's files under /proc
// and /sys (linux/KeptFile.h keeps those open). Only a file on a disk is read (the kernel's files
// are regular files, if ones that report no size), and it is opened so that a FIFO or a device
// in its place can never hang the program. The text lands in a caller's buffer, which only ever
// grows: a caller that keeps its buffer reads without allocating.

#include <cstddef>
#include <string_view>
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
