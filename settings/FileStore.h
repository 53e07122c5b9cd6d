// SPDX-License-Identifier: MIT
#pragma once

// Whole-file reading and atomic replacing for the settings file; the platform folder holds the
// implementation. Paths are taken as NativePath.h converts them, so that their bytes are kept.

#include <QByteArray>
#include <QString>

namespace filestore {

// Files beyond this size are not read: a settings file is a few lines, and anything this large
// is not one.
inline constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

enum class ReadStatus {
    Ok,      // bytes holds the whole file
    Missing, // nothing at the path (a dangling symbolic link included)
    Failed,  // something is there but cannot be read as a regular file of sane size
};

struct ReadResult {
    ReadStatus status = ReadStatus::Failed;
    QByteArray bytes;
};

// Reads the whole file, following symbolic links. Never blocks on a FIFO or a device.
ReadResult readFile(const QString &path);

// Whether something is at the path, symbolic links followed.
bool exists(const QString &path);

// How the new content is staged beside the file before it replaces it.
enum class Staging {
    Best,  // an unnamed file linked in just before the rename; a named one where unsupported
    Named, // a named temporary file from the start
};

// Replaces the file's content so that at any moment the path holds either the old content or
// the new one in full: the content goes to a temporary file in the same directory, which is
// flushed to disk and renamed over the file. A symbolic link is followed and its final target is
// replaced; the link stays. An existing file keeps its permission bits (and its owner where the
// process may set it); a new file gets 0666 less the umask. On failure returns false, leaves the
// file as it was and removes the temporary file. A write that succeeds also removes what
// crashed writes left: temporary files of this name that no writer holds.
bool replaceFile(const QString &path, const QByteArray &content, Staging staging = Staging::Best);

// Why the last replaceFile of this thread failed, as the system tells it, in the user's language;
// empty when it did not say.
QString failureReason();

} // namespace filestore
