// SPDX-License-Identifier: MIT
#pragma once

#include "WindowTestBase.h"

#include <poll.h>
#include <unistd.h>

// Every byte already written to the other side of a pseudo-terminal. Port writes return once
// the kernel has taken their bytes, so nothing is still on its way when this runs.
inline QByteArray drain(int master) {
    QByteArray got;
    for (;;) {
        pollfd entry{master, POLLIN, 0};
        if (::poll(&entry, 1, 0) <= 0 || !(entry.revents & POLLIN))
            return got;
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            return got;
        got.append(buffer, n);
    }
}
