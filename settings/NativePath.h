// SPDX-License-Identifier: MIT
#pragma once

// File names on this system are bytes in no fixed encoding; QFile's own conversion turns bytes
// that are not UTF-8 into U+FFFD, and such a name then names another file or none. These two
// convert without loss: UTF-8 decodes as such, and every byte b that is not part of valid UTF-8
// becomes the lone surrogate U+DC00 + b (which valid UTF-8 never gives), and back.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

QString pathFromBytes(QByteArrayView bytes);
QByteArray pathToBytes(QStringView path);
