// SPDX-License-Identifier: MIT
#include "IniFiles.h"

#include "FileStore.h"
#include "IniText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <optional>

namespace {

// The files kept in memory, by full path: what the last write made of each, none before it.
QHash<QString, std::optional<QByteArray>> &heldFiles() {
    static QHash<QString, std::optional<QByteArray>> held;
    return held;
}

} // namespace

void keepInMemory(const QString &fileName) {
    const QString path = QFileInfo(fileName).absoluteFilePath();
    if (!heldFiles().contains(path))
        heldFiles().insert(path, std::nullopt);
}

TIniFile::TIniFile(const QString &fileName)
    : m_fileName(fileName), m_fullPath(QFileInfo(fileName).absoluteFilePath()) {}

QString TIniFile::FileName() const {
    return m_fileName;
}

filestore::ReadResult TIniFile::read() const {
    const auto held = heldFiles().constFind(m_fullPath);
    if (held != heldFiles().cend() && *held)
        return {filestore::ReadStatus::Ok, **held};
    return filestore::readFile(m_fullPath);
}

QString TIniFile::ReadString(const QString &section, const QString &ident,
                             const QString &def) const {
    const filestore::ReadResult file = read();
    if (file.status != filestore::ReadStatus::Ok)
        return def;
    return ini::readString(file.bytes, section, ident, def);
}

int32_t TIniFile::ReadInteger(const QString &section, const QString &ident, int32_t def) const {
    const filestore::ReadResult file = read();
    if (file.status != filestore::ReadStatus::Ok)
        return def;
    return ini::readInteger(file.bytes, section, ident, def);
}

qsizetype TIniFile::StoredLength(const QString &section, const QString &ident) const {
    const filestore::ReadResult file = read();
    if (file.status != filestore::ReadStatus::Ok)
        return 0;
    return ini::findValue(file.bytes, section, ident).value_or(QString()).size();
}

void TIniFile::WriteString(const QString &section, const QString &ident, const QString &value) {
    const filestore::ReadResult file = read();
    // A file that is there but cannot be read must not be replaced by one holding a single key.
    if (file.status == filestore::ReadStatus::Failed)
        raiseUnableToWrite(QCoreApplication::translate("filestore", "файл не читается"));
    const std::optional<QByteArray> updated = ini::setValue(file.bytes, section, ident, value);
    if (!updated)
        raiseUnableToWrite(QCoreApplication::translate("filestore", "значение нельзя сохранить"));
    // The key already holds the value (every start writes the line-3 choice back): the file
    // is left as it is, with no replace and no flush to disk.
    if (file.status == filestore::ReadStatus::Ok && *updated == file.bytes)
        return;
    if (const auto held = heldFiles().find(m_fullPath); held != heldFiles().end())
        *held = *updated;
    else if (!filestore::replaceFile(m_fullPath, *updated))
        raiseUnableToWrite(filestore::failureReason());
}

void TIniFile::WriteInteger(const QString &section, const QString &ident, int32_t value) {
    WriteString(section, ident, QString::number(value));
}

void TIniFile::raiseUnableToWrite(const QString &reason) const {
    // The box says what the platform's INI error says, then why, in the user's language.
    QString message =
        QStringLiteral("Unable to write to %1").arg(QDir::toNativeSeparators(m_fullPath));
    if (!reason.isEmpty())
        message += QStringLiteral(". ") + reason.left(1).toUpper() + reason.mid(1);
    throw EIniFileException(message.toStdString());
}
