// SPDX-License-Identifier: MIT
#pragma once

// The settings file class: an INI file read by the private-profile rules (see IniText.h) and
// written one key at a time, each write replacing the file atomically. Nothing is cached: every
// call reads the file afresh, and the file is never held open between calls.

#include "Exception.h"
#include "FileStore.h"

#include <QString>

#include <cstdint>

// A settings write that could not be done; the text is "Unable to write to <full path>".
class EIniFileException : public Exception {
public:
    using Exception::Exception;
};

class TIniFile {
public:
    explicit TIniFile(const QString &fileName);

    QString FileName() const;

    // Reads never fail: a missing or unreadable file, section or key gives def.
    QString ReadString(const QString &section, const QString &ident, const QString &def) const;
    int32_t ReadInteger(const QString &section, const QString &ident, int32_t def) const;
    // How long the stored value is before a text read cuts it; 0 when the key is missing.
    qsizetype StoredLength(const QString &section, const QString &ident) const;

    // Sets one key and keeps every other line of the file as it was; creates the file or the
    // section when missing. Raises EIniFileException when the file cannot be written, and also
    // when the names or the value would not fit on one line (a CR, LF or NUL in them): the file
    // then keeps its old content.
    void WriteString(const QString &section, const QString &ident, const QString &value);
    void WriteInteger(const QString &section, const QString &ident, int32_t value);

private:
    [[noreturn]] void raiseUnableToWrite(const QString &reason) const;
    filestore::ReadResult read() const;

    QString m_fileName;
    QString m_fullPath;
};

// From here on, for the rest of the run, the file is read but never written: every write's
// result is held in this process, and later reads see it. Until the first write, reads see the
// file as it is. For a settings file the process may read but must leave as it found it.
void keepInMemory(const QString &fileName);
