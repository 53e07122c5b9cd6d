// SPDX-License-Identifier: MIT
// Linux: an entry in the freedesktop autostart folder ($XDG_CONFIG_HOME/autostart), which GNOME,
// KDE, Xfce and the others start at sign-in and list in their own autostart settings. It is the
// menu's own entry, built into the program, with an Exec that runs this copy with --hidden, and it
// bears the menu entry's name, so that a desktop shows it as the same application.

#include "Autostart.h"

#include "DesktopEntry.h"
#include "Exception.h"
#include "NativePath.h"
#include "SettingsLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace autostart {

namespace {

// The menu's entry, as the build put it into the program.
const QString kEntryFolder = QStringLiteral(":/autostart");

[[noreturn]] void fail(const QString &text) {
    throw Exception(text.toStdString());
}

QString entryName() {
    return QDir(kEntryFolder).entryList(QDir::Files).value(0);
}

// The folder by the same rule as the settings file's: $XDG_CONFIG_HOME when it is an absolute
// path, else ~/.config. Empty without an absolute HOME either.
QByteArray autostartFolder() {
    QByteArray config = qgetenv("XDG_CONFIG_HOME");
    if (!config.startsWith('/')) {
        const QByteArray home = qgetenv("HOME");
        if (!home.startsWith('/'))
            return {};
        config = home + "/.config";
    }
    return config + "/autostart";
}

// The path this copy runs from. A copy whose file was replaced while it ran (a package upgrade)
// reads as "PATH (deleted)"; the file now at PATH is its successor, which the next sign-in
// starts.
QString programPath() {
    QString path = executableFilePath();
    const QLatin1String deleted(" (deleted)");
    if (path.endsWith(deleted))
        path.chop(deleted.size());
    return path;
}

bool isThisProgram(const QString &program) {
    const QString found =
        program.contains(u'/') ? program : QStandardPaths::findExecutable(program);
    const QString canonical = QFileInfo(found).canonicalFilePath();
    return QFileInfo(found).isAbsolute() && !canonical.isEmpty() &&
           canonical == QFileInfo(programPath()).canonicalFilePath();
}

// The nearest folder on the way to `path` that exists already: the one a new file or folder
// would be made in.
QByteArray nearestExisting(QByteArray path) {
    struct stat info {};
    while (path.size() > 1 && ::lstat(path.constData(), &info) != 0)
        path.truncate(std::max<qsizetype>(path.lastIndexOf('/'), 1));
    return path;
}

// Run as root with another user's home (sudo -E), a file or folder made there would be root's,
// and the owner could neither change nor remove it.
void checkOwnFolder(const QByteArray &folder) {
    const QByteArray existing = nearestExisting(folder);
    struct stat info {};
    if (::lstat(existing.constData(), &info) == 0 && info.st_uid != ::geteuid())
        fail(QCoreApplication::translate(
                 "Autostart",
                 "Запуск при входе не включён: папка %1 принадлежит другому пользователю, а Kvelta "
                 "не создаёт файлов в чужих папках.")
                 .arg(pathFromBytes(existing)));
}

// mkdir -p with the mode the XDG base directory rules ask for a folder they make.
void makeFolders(const QByteArray &folder) {
    for (qsizetype slash = folder.indexOf('/', 1);; slash = folder.indexOf('/', slash + 1)) {
        const QByteArray step = slash < 0 ? folder : folder.first(slash);
        if (::mkdir(step.constData(), 0700) != 0 && errno != EEXIST)
            fail(QCoreApplication::translate(
                     "Autostart", "Запуск при входе не включён: не удалось создать папку %1: %2.")
                     .arg(pathFromBytes(step), QString::fromLocal8Bit(std::strerror(errno))));
        if (slash < 0)
            return;
    }
}

void writeEntry(const QByteArray &folder, const QString &file) {
    const QString program = programPath();
    // A desktop entry is UTF-8: a path that is not would name another file, or none. And GLib
    // (GNOME's starter) looks for the program before it reads "%%" as "%": a path with a "%"
    // names no program it finds, and it starts nothing. Either way the start at sign-in would
    // fail unseen.
    if (QString::fromUtf8(pathToBytes(program)) != program || program.contains(u'%'))
        fail(QCoreApplication::translate(
                 "Autostart", "Запуск при входе не включён: путь к программе %1 нельзя записать "
                              "так, чтобы рабочий стол запустил её при входе (в нём есть «%» или "
                              "байты не в UTF-8).")
                 .arg(program));
    QFile menuEntry(kEntryFolder + u'/' + entryName());
    menuEntry.open(QIODevice::ReadOnly);
    const QByteArray entry =
        desktopentry::withExec(menuEntry.readAll(), {program, QStringLiteral("--hidden")});

    checkOwnFolder(folder);
    makeFolders(folder);
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(entry) != entry.size() || !out.commit())
        fail(QCoreApplication::translate("Autostart",
                                         "Запуск при входе не включён: не удалось записать %1: %2.")
                 .arg(file, out.errorString()));
}

} // namespace

bool enabled() {
    const QByteArray folder = autostartFolder();
    if (folder.isEmpty())
        return false;
    QFile file(pathFromBytes(folder) + u'/' + entryName());
    return file.open(QIODevice::ReadOnly) &&
           desktopentry::startsAtSignIn(file.readAll(), isThisProgram);
}

void setEnabled(bool on) {
    const QByteArray folder = autostartFolder();
    if (folder.isEmpty())
        fail(QCoreApplication::translate(
            "Autostart", "Запуск при входе не переключён: не задана домашняя папка (HOME)."));
    const QString file = pathFromBytes(folder) + u'/' + entryName();
    if (on) {
        writeEntry(folder, file);
        return;
    }
    // The entry goes whatever copy it starts: the user asked that nothing start at sign-in.
    if (::unlink(pathToBytes(file).constData()) != 0 && errno != ENOENT)
        fail(QCoreApplication::translate("Autostart",
                                         "Запуск при входе не выключен: не удалось удалить %1: %2.")
                 .arg(file, QString::fromLocal8Bit(std::strerror(errno))));
}

} // namespace autostart
