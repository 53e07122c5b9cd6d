// SPDX-License-Identifier: MIT
#include "FileStore.h"

#include "NativePath.h"
#include "WholeFile.h"

#include <QCoreApplication>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace filestore {
namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset(int fd = -1) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    // Closes and reports the result: on some file systems a write error shows only here.
    bool close() {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

QByteArray dirName(const QByteArray &path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return ".";
    if (slash == 0)
        return "/";
    return path.first(slash);
}

QByteArray baseName(const QByteArray &path) {
    return path.sliced(path.lastIndexOf('/') + 1);
}

// The path that finally holds the content: symbolic links followed to the end, also when the
// last one dangles (writing then creates its target, as writing through the link would).
std::optional<QByteArray> resolveLinks(QByteArray path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.constData(), &st) != 0)
            return errno == ENOENT ? std::optional(path) : std::nullopt;
        if (!S_ISLNK(st.st_mode))
            return path;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.constData(), target, sizeof target);
        if (n <= 0 || n == ssize_t(sizeof target))
            return std::nullopt;
        const QByteArray link(target, n);
        path = link.startsWith('/') ? link : dirName(path) + '/' + link;
    }
    return std::nullopt;
}

bool writeAll(int fd, const QByteArray &content) {
    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + done, size_t(content.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    return true;
}

QByteArray temporaryPrefix(const QByteArray &base) {
    return '.' + base + ".tmp-";
}

QByteArray temporaryName(const QByteArray &base) {
    return temporaryPrefix(base) + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
}

bool isTemporaryName(const QByteArray &name, const QByteArray &base) {
    const QByteArray prefix = temporaryPrefix(base);
    if (!name.startsWith(prefix))
        return false;
    const QByteArrayView digits = QByteArrayView(name).sliced(prefix.size());
    if (digits.isEmpty() || digits.size() > 16)
        return false;
    for (char c : digits) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Each writer holds an exclusive lock on its staged copy from before the copy has a name until
// it is renamed, through a descriptor of its own (the lock lives while one is open). A staged
// copy that nobody holds is what a crash left behind. False when someone else holds the file.
bool holdStagedCopy(int fd, FileDescriptor &lock) {
    lock.reset(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    // Without a lock (no descriptor to spare, a file system without locks) the write still goes
    // on; a clean-up cannot lock such a copy either, and leaves it alone.
    return !lock.valid() || ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

// Removes the staged copies of base that crashed writers left in the directory: ours by their
// name, and held by no writer.
void removeLeftovers(int dirFd, const QByteArray &base) {
    DIR *dir = ::fdopendir(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (!isTemporaryName(name, base))
            continue;
        FileDescriptor fd(::openat(dirFd, name.constData(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st;
        if (fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(dirFd, name.constData(), 0);
    }
    ::closedir(dir);
}

// The existing file's owner and mode go to the new file before any content does, so the content
// is never readable under wider permissions than the file had.
bool takeOverAttributes(int fd, const std::optional<struct stat> &existing) {
    if (!existing)
        return true;
    if (existing->st_uid != ::geteuid() || existing->st_gid != ::getegid()) {
        // Only a privileged process may give a file away; otherwise the new file is ours.
        if (::fchown(fd, existing->st_uid, existing->st_gid) != 0 && errno != EPERM)
            return false;
    }
    return ::fchmod(fd, existing->st_mode & 07777) == 0;
}

bool fill(int fd, const QByteArray &content, const std::optional<struct stat> &existing) {
    return takeOverAttributes(fd, existing) && writeAll(fd, content) && ::fsync(fd) == 0;
}

enum class Staged { Done, Failed, Unsupported };

// An unnamed file cannot be seen by anyone, and a crash before it is linked leaves nothing
// behind; only the short step between linking and renaming can leave a stray name.
Staged stageUnnamed(int dirFd, const QByteArray &base, const QByteArray &content,
                    const std::optional<struct stat> &existing, QByteArray &tempName,
                    FileDescriptor &lock) {
    FileDescriptor fd(::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (!fd.valid())
        return errno == EISDIR || errno == EOPNOTSUPP || errno == EINVAL ? Staged::Unsupported
                                                                         : Staged::Failed;
    if (!holdStagedCopy(fd.get(), lock) || !fill(fd.get(), content, existing))
        return Staged::Failed;
    char procPath[64];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd.get());
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempName = temporaryName(base);
        if (::linkat(AT_FDCWD, procPath, dirFd, tempName.constData(), AT_SYMLINK_FOLLOW) == 0) {
            if (fd.close())
                return Staged::Done;
            ::unlinkat(dirFd, tempName.constData(), 0);
            tempName.clear();
            return Staged::Failed;
        }
        if (errno != EEXIST)
            break;
    }
    // No /proc, or a file system that will not link such a file: stage under a name instead.
    tempName.clear();
    return Staged::Unsupported;
}

// Whether the name in the directory still is the open file: a clean-up may have taken the name
// in the moment between its creation and the writer's lock.
bool stillNamed(int dirFd, const QByteArray &name, int fd) {
    struct stat named;
    struct stat open;
    return ::fstatat(dirFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

Staged stageNamed(int dirFd, const QByteArray &base, const QByteArray &content,
                  const std::optional<struct stat> &existing, QByteArray &tempName,
                  FileDescriptor &lock) {
    FileDescriptor fd;
    for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
        tempName = temporaryName(base);
        fd.reset(::openat(dirFd, tempName.constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd.valid() && errno != EEXIST)
            break;
        if (fd.valid() &&
            !(holdStagedCopy(fd.get(), lock) && stillNamed(dirFd, tempName, fd.get())))
            fd.reset(); // a clean-up holds it and removes it: another name
    }
    if (!fd.valid()) {
        tempName.clear();
        return Staged::Failed;
    }
    if (fill(fd.get(), content, existing) && fd.close())
        return Staged::Done;
    ::unlinkat(dirFd, tempName.constData(), 0);
    tempName.clear();
    return Staged::Failed;
}

} // namespace

ReadResult readFile(const QString &path) {
    ReadResult result;
    std::vector<char> buffer;
    const WholeFile file =
        readWholeFile(pathToBytes(path).constData(), buffer, size_t(kMaxFileSize));
    if (file.status == WholeFileStatus::Missing)
        result.status = ReadStatus::Missing;
    if (file.status == WholeFileStatus::Ok) {
        result.status = ReadStatus::Ok;
        result.bytes = QByteArray(file.text.data(), qsizetype(file.text.size()));
    }
    return result;
}

bool exists(const QString &path) {
    struct stat st;
    return ::stat(pathToBytes(path).constData(), &st) == 0;
}

namespace {

thread_local int lastFailure = 0;

bool replaceOnce(const QString &path, const QByteArray &content, Staging staging) {
    const std::optional<QByteArray> target = resolveLinks(pathToBytes(path));
    if (!target)
        return false;
    const QByteArray base = baseName(*target);
    FileDescriptor dirFd(::open(dirName(*target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (base.isEmpty() || !dirFd.valid())
        return false;

    std::optional<struct stat> existing;
    struct stat st;
    if (::fstatat(dirFd.get(), base.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // Only a regular file is replaced: a directory, a FIFO or a device in its place is not
        // a settings file.
        if (!S_ISREG(st.st_mode)) {
            errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            return false;
        }
        // A file its owner made read-only stays unwritten, as an in-place write would.
        if (::faccessat(dirFd.get(), base.constData(), W_OK, AT_EACCESS) != 0)
            return false;
        existing = st;
    } else if (errno != ENOENT) {
        return false;
    }

    QByteArray tempName;
    FileDescriptor lock;
    Staged staged = Staged::Unsupported;
    if (staging == Staging::Best)
        staged = stageUnnamed(dirFd.get(), base, content, existing, tempName, lock);
    if (staged == Staged::Unsupported)
        staged = stageNamed(dirFd.get(), base, content, existing, tempName, lock);
    if (staged != Staged::Done)
        return false;

    if (::renameat(dirFd.get(), tempName.constData(), dirFd.get(), base.constData()) != 0) {
        ::unlinkat(dirFd.get(), tempName.constData(), 0);
        return false;
    }
    // Makes the rename itself durable. The new content is in place whatever this reports, and
    // some file systems cannot sync a directory, so its result changes nothing.
    ::fsync(dirFd.get());
    removeLeftovers(dirFd.get(), base);
    return true;
}

} // namespace

bool replaceFile(const QString &path, const QByteArray &content, Staging staging) {
    // Every step that fails leaves its errno; the clean-up after it only ever succeeds or fails
    // without a word that matters, so the errno at the end is the step's.
    errno = 0;
    const bool replaced = replaceOnce(path, content, staging);
    lastFailure = replaced ? 0 : errno;
    return replaced;
}

QString failureReason() {
    switch (lastFailure) {
    case 0:
        return {};
    case EACCES:
    case EPERM:
        return QCoreApplication::translate("filestore", "нет прав на запись");
    case EROFS:
        return QCoreApplication::translate("filestore", "файловая система только для чтения");
    case ENOSPC:
        return QCoreApplication::translate("filestore", "на диске нет места");
    case EDQUOT:
        return QCoreApplication::translate("filestore", "исчерпана дисковая квота");
    case ENOENT:
    case ENOTDIR:
        return QCoreApplication::translate("filestore", "папки нет");
    case EISDIR:
        return QCoreApplication::translate("filestore", "на месте файла папка");
    case EINVAL:
        return QCoreApplication::translate("filestore", "на месте файла не обычный файл");
    default:
        return QString::fromLocal8Bit(std::strerror(lastFailure));
    }
}

} // namespace filestore
