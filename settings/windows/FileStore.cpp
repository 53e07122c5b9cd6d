// SPDX-License-Identifier: MIT
// The settings file's reads and atomic replaces on Windows: the new content is written to a
// file of its own in the same folder, flushed to disk, and moved over the old one in one step.

#include "FileStore.h"

#include "WholeFile.h"

#include <QDir>
#include <QRandomGenerator>

#include <windows.h>

#include <string>
#include <vector>

namespace filestore {
namespace {

std::wstring wide(const QString &path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

// A symbolic link is followed to the file it names, so the link stays and its target changes.
QString finalPath(const QString &path) {
    const HANDLE file =
        CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return path;
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(file, buffer.data(), DWORD(buffer.size()), 0);
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = GetFinalPathNameByHandleW(file, buffer.data(), DWORD(buffer.size()), 0);
    }
    CloseHandle(file);
    if (length == 0 || length >= buffer.size())
        return path;
    buffer.resize(length);
    // The answer comes as \\?\C:\..., which names the same file.
    return QString::fromStdWString(buffer);
}

thread_local QString lastFailure;

// The system's own words for the error, in the user's language.
bool failWith(DWORD error) {
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    lastFailure = length ? QString::fromWCharArray(text, int(length)).trimmed() : QString();
    LocalFree(text);
    return false;
}

} // namespace

QString failureReason() {
    return lastFailure;
}

ReadResult readFile(const QString &path) {
    std::vector<char> buffer;
    const WholeFile file =
        readWholeFile(QDir::toNativeSeparators(path).toUtf8().constData(), buffer, kMaxFileSize);
    ReadResult result;
    switch (file.status) {
    case WholeFileStatus::Ok:
        result.status = ReadStatus::Ok;
        result.bytes = QByteArray(file.text.data(), qsizetype(file.text.size()));
        break;
    case WholeFileStatus::Missing:
        result.status = ReadStatus::Missing;
        break;
    case WholeFileStatus::Failed:
        result.status = ReadStatus::Failed;
        break;
    }
    return result;
}

bool exists(const QString &path) {
    return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool replaceFile(const QString &path, const QByteArray &content, Staging) {
    const QString target = finalPath(path);
    const std::wstring staged =
        wide(target + QStringLiteral(".%1.tmp").arg(QRandomGenerator::global()->generate(), 8, 16,
                                                    QLatin1Char('0')));
    const HANDLE file = CreateFileW(staged.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return failWith(GetLastError());
    DWORD written = 0;
    const bool complete =
        WriteFile(file, content.constData(), DWORD(content.size()), &written, nullptr) &&
        written == DWORD(content.size()) && FlushFileBuffers(file);
    DWORD error = complete ? ERROR_SUCCESS : GetLastError();
    if (!CloseHandle(file) && error == ERROR_SUCCESS)
        error = GetLastError();
    if (error == ERROR_SUCCESS && MoveFileExW(staged.c_str(), wide(target).c_str(),
                                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        lastFailure.clear();
        return true;
    }
    if (error == ERROR_SUCCESS)
        error = GetLastError();
    DeleteFileW(staged.c_str());
    return failWith(error);
}

} // namespace filestore
