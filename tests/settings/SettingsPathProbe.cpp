// SPDX-License-Identifier: MIT
// Prints where the settings file of this executable is, as the system's bytes: the tests run
// a copy of it from folders the program may be installed in.

#include "NativePath.h"
#include "SettingsLocation.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QByteArray path = pathToBytes(settingsFilePath());
    std::fwrite(path.constData(), 1, size_t(path.size()), stdout);
    return 0;
}
