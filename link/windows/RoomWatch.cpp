// SPDX-License-Identifier: MIT
// Windows: a port's handle gives no event the event loop could wait on without overlapped I/O,
// so while a device is stalled (and only then) its transmit queue is looked at a few times a
// second; an empty queue is room.

#include "RoomWatch.h"

#include <QTimer>

#include <windows.h>

#include <io.h>

namespace {

constexpr int kLookIntervalMs = 100;

} // namespace

RoomWatch::RoomWatch(const tty::TtyDevice &device, QObject *parent) : QObject(parent) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(device.descriptor()));
    auto *timer = new QTimer;
    m_watch.reset(timer);
    timer->setInterval(kLookIntervalMs);
    connect(timer, &QTimer::timeout, this, [this, timer, handle] {
        DWORD errors = 0;
        COMSTAT status{};
        // A port that no longer answers has room as far as the watch goes: the next write
        // learns what became of it.
        if (!ClearCommError(handle, &errors, &status) || status.cbOutQue == 0) {
            timer->stop();
            emit room();
        }
    });
    timer->start();
}

RoomWatch::~RoomWatch() = default;
