// SPDX-License-Identifier: MIT
#pragma once

// What the platforms' whole-file readers (common/<platform>/WholeFile.cpp) share: the loop that
// reads an open file to its end into the caller's growing buffer, and the texts of their
// failures.

#include "WholeFile.h"

#include <cstddef>
#include <cstdint>
#include <string>

// An open file as the platform reads it.
class OpenFile {
public:
    // Up to size bytes at offset into data: the number read, 0 at the end of the file, or -1
    // when the read fails, with reason set in the system's words.
    virtual ptrdiff_t readAt(char *data, size_t size, uint64_t offset, const char *&reason) = 0;

protected:
    ~OpenFile() = default;
};

// Reads file from offset 0 to its end into buffer. sizeHint is the size the file reports (the
// kernel's files report 0); a file that grows past limit meanwhile fails.
WholeFile readToEnd(OpenFile &file, size_t sizeHint, std::vector<char> &buffer, size_t limit);

WholeFile failedRead(const char *reason, WholeFileStatus status = WholeFileStatus::Failed);

// Raises Exception "Unable to read <path>: <reason>" for a read that is not Ok.
[[noreturn]] void raiseUnreadable(const std::string &path, const WholeFile &file);
