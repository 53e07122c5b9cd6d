// SPDX-License-Identifier: MIT
#pragma once

// The serial port name as it is stored in the settings file and used. The first platform kept
// at most 23 single-byte characters of it, and files copied from there must read the same, so
// every name keeps that cut except an absolute path: /dev/serial/by-id/... names run to 90
// characters and mean nothing cut short, so a path is used whole up to the system's limit.

#include <QByteArray>
#include <QStringView>

// The name in UTF-8: an absolute path at most 4095 bytes (the path limit less its NUL), any
// other name at most 23 bytes, cut between characters, never inside one.
QByteArray cutPortName(QStringView name);
