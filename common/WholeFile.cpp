// SPDX-License-Identifier: MIT
#include "ReadToEnd.h"

#include "Exception.h"

#include <algorithm>

namespace {

constexpr size_t kFirstBufferSize = 4096;

} // namespace

WholeFile failedRead(const char *reason, WholeFileStatus status) {
    WholeFile file;
    file.status = status;
    file.reason = reason;
    return file;
}

WholeFile readToEnd(OpenFile &file, size_t sizeHint, std::vector<char> &buffer, size_t limit) {
    // One byte more than the size reported, so that the read that finds the end needs no
    // second round; the kernel's files report 0 and grow the buffer as they need.
    const size_t wanted = std::max(kFirstBufferSize, sizeHint + 1);
    if (buffer.size() < wanted) {
        buffer.resize(wanted);
    }
    size_t length = 0;
    for (;;) {
        if (length == buffer.size()) {
            // The file may have grown since it reported its size, or is a kernel file that
            // reports none.
            if (length > limit) {
                return failedRead("larger than the limit");
            }
            buffer.resize(std::min(buffer.size() * 2, limit + 1));
        }
        const char *reason = "";
        const ptrdiff_t got =
            file.readAt(buffer.data() + length, buffer.size() - length, length, reason);
        if (got < 0) {
            return failedRead(reason);
        }
        if (got == 0) {
            break;
        }
        length += static_cast<size_t>(got);
    }
    if (length > limit) {
        return failedRead("larger than the limit");
    }
    WholeFile whole;
    whole.status = WholeFileStatus::Ok;
    whole.text = {buffer.data(), length};
    return whole;
}

void raiseUnreadable(const std::string &path, const WholeFile &file) {
    throw Exception("Unable to read " + path + ": " + file.reason);
}

std::string_view readWholeFileOrRaise(const char *path, std::vector<char> &buffer) {
    const WholeFile file = readWholeFile(path, buffer, kWholeFileLimit);
    if (file.status != WholeFileStatus::Ok) {
        raiseUnreadable(path, file);
    }
    return file.text;
}
