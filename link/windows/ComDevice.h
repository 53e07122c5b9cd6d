// SPDX-License-Identifier: MIT
#pragma once

// Windows: the port's device is a COM port opened through the Win32 serial functions, named by
// the system's own names ("COM5"). The system itself refuses a second open of a port, so no lock
// file stands beside it.

#include "PortDevice.h"

#include <QString>

#include <windows.h>

namespace com {

// "\\.\COMn" for "COMn" (1 to 999) or its device path; empty for any other name.
QString devicePath(const QString &name);

class ComDevice final : public PortDevice {
public:
    ComDevice() = default;
    ~ComDevice() override;
    ComDevice(const ComDevice &) = delete;
    ComDevice &operator=(const ComDevice &) = delete;

    QString locate(const QString &name) const override;
    bool nameIsReused(const QString &) const override { return false; }
    Opening open(const QString &name, const QueueSizes &queues) override;
    bool isOpen() const override { return m_handle != INVALID_HANDLE_VALUE; }
    void close() noexcept override;

    bool applyLineState(const LineState &state) override;
    bool applyReadTimeouts() override;
    bool present() const override;
    Answer raiseModemLines() override;
    Answer dropDataTerminalReady() override;
    Answer dropRequestToSend() override;
    Answer discardQueues() override;
    WriteResult writeWithin(const char *data, qint64 size, quint64 limitMs) override;

    std::unique_ptr<RoomWatch> watchRoom() override;
    std::unique_ptr<ArrivalWatch> watchArrivals(const QString &name) const override;

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    // The line state as the port had it before we set ours, given back at the close.
    DCB m_found{};
};

// The system's words for an error code.
QString systemWords(DWORD error);

} // namespace com
