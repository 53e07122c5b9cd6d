// SPDX-License-Identifier: MIT
#pragma once

// Tells, from the event loop, when a device that stalled a write can take bytes again, without
// the program writing to find out. The platform decides how it learns it.

#include "TtyDevice.h"

#include <QObject>

#include <memory>

class RoomWatch : public QObject {
    Q_OBJECT
public:
    explicit RoomWatch(const tty::TtyDevice &device, QObject *parent = nullptr);
    ~RoomWatch() override;

signals:
    // The device has room again.
    void room();

private:
    std::unique_ptr<QObject> m_watch;
};
