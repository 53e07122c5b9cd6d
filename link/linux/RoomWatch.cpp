// SPDX-License-Identifier: MIT
// Linux: the descriptor turns writable when the terminal's queue has room.

#include "RoomWatch.h"

#include <QSocketNotifier>

RoomWatch::RoomWatch(const tty::TtyDevice &device, QObject *parent) : QObject(parent) {
    auto *notifier = new QSocketNotifier(device.descriptor(), QSocketNotifier::Write);
    m_watch.reset(notifier);
    connect(notifier, &QSocketNotifier::activated, this, &RoomWatch::room);
}

RoomWatch::~RoomWatch() = default;
