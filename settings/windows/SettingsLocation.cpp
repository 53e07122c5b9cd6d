// SPDX-License-Identifier: MIT
// Where save.ini lives on Windows: beside kvelta.exe, as a portable copy has it, or in the
// user's roaming application data (%APPDATA%\Kvelta) for a copy installed where the user may
// not write. Paths go through NativePath's bytes (UTF-8 here) only because the shared interface
// takes bytes; the system sees UTF-16.

#include "SettingsLocation.h"

#include "NativePath.h"

#include <QDir>

#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <string>

namespace {

std::wstring wide(const QString &path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

QString fromWide(const wchar_t *text) {
    return QDir::fromNativeSeparators(QString::fromWCharArray(text));
}

QString knownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    QString folder;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)))
        folder = fromWide(path);
    CoTaskMemFree(path);
    return folder;
}

bool isUnder(const QString &directory, const QString &top) {
    if (top.isEmpty())
        return false;
    const QString inner = QDir::cleanPath(directory);
    const QString outer = QDir::cleanPath(top);
    return inner.compare(outer, Qt::CaseInsensitive) == 0 ||
           inner.startsWith(outer + QLatin1Char('/'), Qt::CaseInsensitive);
}

// Program Files holds installed program files, read-only to users; an administrator may write
// there all the same, and a copy run elevated once must not leave its settings where the same
// user's ordinary runs cannot change them.
bool installedFolder(const QString &directory) {
    return isUnder(directory, knownFolder(FOLDERID_ProgramFiles)) ||
           isUnder(directory, knownFolder(FOLDERID_ProgramFilesX86));
}

// Access rules on Windows are lists that only the system evaluates: whether a file may be
// created is learnt by creating one, which goes again as its handle closes.
bool mayCreateIn(const QString &directory) {
    if (installedFolder(directory))
        return false;
    const std::wstring probe =
        wide(directory + QStringLiteral("/.kvelta-%1.probe").arg(GetCurrentProcessId()));
    const HANDLE file = CreateFileW(
        probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

} // namespace

QString executableFilePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        // A path that fills the buffer may have been cut.
        if (length < buffer.size()) {
            buffer.resize(length);
            return fromWide(buffer.c_str());
        }
        buffer.resize(buffer.size() * 2);
    }
}

QString settingsFilePathIn(const QByteArray &executableDirectory, FolderCreation folders) {
    const QString directory = QDir::fromNativeSeparators(pathFromBytes(executableDirectory));
    const QString beside =
        directory + (directory.endsWith(QLatin1Char('/')) ? "" : "/") + QStringLiteral("save.ini");
    if (GetFileAttributesW(wide(beside).c_str()) != INVALID_FILE_ATTRIBUTES ||
        mayCreateIn(directory))
        return QDir::toNativeSeparators(beside);
    const QString appData = knownFolder(FOLDERID_RoamingAppData);
    if (appData.isEmpty())
        return QDir::toNativeSeparators(beside);
    const QString folder = appData + QStringLiteral("/Kvelta");
    // A folder that cannot be made shows later, when the write names the file it could not
    // write.
    if (folders == FolderCreation::Create)
        CreateDirectoryW(wide(folder).c_str(), nullptr);
    return QDir::toNativeSeparators(folder + QStringLiteral("/save.ini"));
}

QString settingsFilePath(FolderCreation folders) {
    const QString executable = executableFilePath();
    const qsizetype slash = executable.lastIndexOf(QLatin1Char('/'));
    const QString directory = slash < 0 ? QStringLiteral(".") : executable.first(slash);
    return settingsFilePathIn(pathToBytes(directory), folders);
}

// A program raised to an administrator's rights runs as that administrator, with his own
// profile and %APPDATA%: it never writes into another user's.
QString foreignOwner(const QByteArray &) {
    return {};
}
