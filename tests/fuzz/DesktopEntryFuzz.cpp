// SPDX-License-Identifier: MIT
// The autostart entry's Exec against any program path and arguments: the input's bytes, split
// at each NUL into arguments (as UTF-8). Besides memory and undefined-behaviour faults, a
// finding is an Exec value that holds a line break (it would end the key, and let the rest be
// read as keys of its own), or one that does not read back, by the rules a desktop reads it
// with, as the arguments it was made from. The whole input is also read as an entry someone
// else wrote.

#include "linux/DesktopEntry.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void finding(const char *what) {
    std::fprintf(stderr, "desktop entry finding: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    QStringList arguments;
    for (const QByteArray &part : input.split('\0'))
        arguments << QString::fromUtf8(part);

    const QString exec = desktopentry::execValue(arguments);
    if (exec.contains(u'\n') || exec.contains(u'\r'))
        finding("a line break in the Exec value");
    if (desktopentry::execArguments(exec) != arguments)
        finding("the Exec value does not run the arguments it was made from");

    desktopentry::startsAtSignIn(input, [](const QString &program) { return !program.isEmpty(); });
    return 0;
}
