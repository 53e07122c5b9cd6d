// SPDX-License-Identifier: MIT
// Windows: the value "Kvelta" under the user's Run key, as the installer's option writes it:
// `"<folder>\kvelta.exe" --hidden`. Task Manager's Startup tab and the Settings app list it, and
// switch it off without removing it: their verdict lies in Explorer's StartupApproved key.

#include "Autostart.h"

#include "Exception.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace autostart {

namespace {

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kApprovedKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
const wchar_t kValueName[] = L"Kvelta";

QString systemMessage(LSTATUS status) {
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, DWORD(status), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    const QString message = text ? QString::fromWCharArray(text).trimmed() : QString();
    LocalFree(text);
    return message.isEmpty() ? QString::number(status) : message;
}

[[noreturn]] void fail(const QString &text) {
    throw Exception(text.toStdString());
}

QString programPath() {
    return QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
}

// A value under the user's `key`, of the kind `restriction` allows (RRF_RT_*).
std::optional<std::vector<BYTE>> valueOf(const wchar_t *key, DWORD restriction) {
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key, kValueName, restriction, nullptr, nullptr, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    std::vector<BYTE> data(size);
    if (RegGetValueW(HKEY_CURRENT_USER, key, kValueName, restriction, nullptr, data.data(),
                     &size) != ERROR_SUCCESS)
        return std::nullopt;
    data.resize(size);
    return data;
}

// The program a command line runs: its first word, quoted or not.
QString programOf(const QString &command) {
    const QString line = command.trimmed();
    if (line.startsWith(u'"'))
        return line.mid(1, line.indexOf(u'"', 1) - 1);
    return line.section(u' ', 0, 0);
}

// Task Manager marks a value it has switched off with an odd first byte (03), one it has
// switched on again with an even one (02); no mark is on.
bool approved() {
    const auto mark = valueOf(kApprovedKey, RRF_RT_REG_BINARY);
    return !mark || mark->empty() || ((*mark)[0] & 1) == 0;
}

LSTATUS removeValue(const wchar_t *key) {
    HKEY handle = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_SET_VALUE, &handle);
    if (status == ERROR_FILE_NOT_FOUND)
        return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS)
        return status;
    status = RegDeleteValueW(handle, kValueName);
    RegCloseKey(handle);
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

} // namespace

bool enabled() {
    const auto command = valueOf(kRunKey, RRF_RT_REG_SZ);
    if (!command)
        return false;
    const QString text =
        QString::fromWCharArray(reinterpret_cast<const wchar_t *>(command->data()));
    return programOf(text).compare(programPath(), Qt::CaseInsensitive) == 0 && approved();
}

void setEnabled(bool on) {
    if (!on) {
        if (const LSTATUS status = removeValue(kRunKey); status != ERROR_SUCCESS)
            fail(QCoreApplication::translate(
                     "Autostart",
                     "Запуск при входе не выключен: не удалось удалить значение Kvelta в разделе "
                     "HKCU\\%1: %2.")
                     .arg(QString::fromWCharArray(kRunKey), systemMessage(status)));
        // Task Manager's mark belongs to the value, which is gone.
        removeValue(kApprovedKey);
        return;
    }
    const std::wstring command = L"\"" + programPath().toStdWString() + L"\" --hidden";
    HKEY handle = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE,
                                     nullptr, &handle, nullptr);
    if (status == ERROR_SUCCESS) {
        status = RegSetValueExW(handle, kValueName, 0, REG_SZ,
                                reinterpret_cast<const BYTE *>(command.c_str()),
                                DWORD((command.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(handle);
    }
    if (status != ERROR_SUCCESS)
        fail(QCoreApplication::translate(
                 "Autostart",
                 "Запуск при входе не включён: не удалось записать значение Kvelta в раздел "
                 "HKCU\\%1: %2.")
                 .arg(QString::fromWCharArray(kRunKey), systemMessage(status)));
    // Switched off in Task Manager earlier, the value would stay off: the user has now asked
    // for it.
    removeValue(kApprovedKey);
}

} // namespace autostart
