// SPDX-License-Identifier: MIT
#include "SettingsLocation.h"

#include "NativePath.h"

#include <QCoreApplication>

#include <climits>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray directoryOf(const QByteArray &path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return "."; // the executable's place is unknown: the working directory stands in
    return slash == 0 ? QByteArray("/") : path.first(slash);
}

bool isUnder(const QByteArray &directory, const char *top) {
    return directory == top || directory.startsWith(QByteArray(top) + '/');
}

// Root may write anywhere, so for root "may be written" says nothing about whether the folder is
// the program's own: /usr and /opt hold installed, read-only program files, and a copy of ours
// there is an installed one even when root runs it.
bool mayCreateIn(const QByteArray &directory) {
    if (::geteuid() == 0 && (isUnder(directory, "/usr") || isUnder(directory, "/opt")))
        return false;
    return ::faccessat(AT_FDCWD, directory.constData(), W_OK | X_OK, AT_EACCESS) == 0;
}

// mkdir -p with the mode the XDG base directory rules ask for. A folder that cannot be
// made shows later, when the write names the file it could not write.
void makeFolders(const QByteArray &folder) {
    for (qsizetype slash = folder.indexOf('/', 1);; slash = folder.indexOf('/', slash + 1)) {
        ::mkdir((slash < 0 ? folder : folder.first(slash)).constData(), 0700);
        if (slash < 0)
            return;
    }
}

} // namespace

QString executableFilePath() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n > 0 && n < ssize_t(sizeof buffer))
        return pathFromBytes(QByteArrayView(buffer, n));
    // Without /proc: Qt's answer, right whenever the path is UTF-8.
    return QCoreApplication::applicationFilePath();
}

QString settingsFilePathIn(const QByteArray &executableDirectory, FolderCreation folders) {
    const QByteArray beside =
        executableDirectory + (executableDirectory.endsWith('/') ? "" : "/") + "save.ini";
    struct stat st;
    if (::lstat(beside.constData(), &st) == 0 || mayCreateIn(executableDirectory))
        return pathFromBytes(beside);
    QByteArray config = qgetenv("XDG_CONFIG_HOME");
    if (!config.startsWith('/')) {
        const QByteArray home = qgetenv("HOME");
        if (!home.startsWith('/'))
            return pathFromBytes(beside);
        config = home + "/.config";
    }
    const QByteArray folder = config + "/kvelta";
    if (folders == FolderCreation::Create && foreignOwner(folder).isEmpty())
        makeFolders(folder);
    return pathFromBytes(folder + "/save.ini");
}

QString settingsFilePath(FolderCreation folders) {
    return settingsFilePathIn(directoryOf(pathToBytes(executableFilePath())), folders);
}

QString foreignOwner(const QByteArray &path) {
    if (::geteuid() != 0 || !path.startsWith('/'))
        return {};
    // Every folder on the way counts, not only the nearest: a ~/.config that an earlier root run
    // made root's still lies in the user's home.
    for (QByteArray folder = path;; folder = directoryOf(folder)) {
        struct stat st;
        if (::stat(folder.constData(), &st) == 0 && st.st_uid != 0) {
            const passwd *user = ::getpwuid(st.st_uid);
            return user ? QString::fromLocal8Bit(user->pw_name) : QString::number(st.st_uid);
        }
        if (folder == "/")
            return {};
    }
}
