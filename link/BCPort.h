// SPDX-License-Identifier: MIT
#pragma once

// The serial port that carries the readings to the indicator. The object opens the port
// exclusively, gives it the indicator's line state and writes to it with a time limit; it never
// reads. Every failure is an EComPort carrying the text the user reads: what happened, to which
// port, and what comes next. The device itself is the platform's (PortDevice).

#include "Exception.h"
#include "PortDevice.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <string_view>

class EComPort : public Exception {
public:
    using Exception::Exception;
};

// Write time limit of one write: WriteTotalMultiplier ms per byte plus WriteTotalConstant ms.
// The settings are signed; a negative one counts as 0xFFFFFFFF, as it would reach the system.
// A limit of 0 sends what the system takes at once.
// The read settings have no effect: the port is never read, and a read would return at once.
class TComTimeouts {
public:
    int32_t ReadInterval = -1;
    int32_t ReadTotalMultiplier = 0;
    int32_t ReadTotalConstant = 0;
    int32_t WriteTotalMultiplier = 100;
    int32_t WriteTotalConstant = 1000;
};

enum TBaudRate {
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200
};
enum TByteSize { bs5, bs6, bs7, bs8 };
enum TParity { paNone, paOdd, paEven, paMark, paSpace };
enum TStopBits { sb1, sb1_5, sb2 };
// Where port events would be handed to handlers; no handler is ever assigned.
enum TSyncMethod { smThreadSync, smWindowSync, smNone };

class TBComPort : public QObject {
    Q_OBJECT
public:
    // A port on the system's own device; tests give one of their own.
    explicit TBComPort(QObject *owner = nullptr);
    explicit TBComPort(std::unique_ptr<PortDevice> device, QObject *owner = nullptr);
    ~TBComPort() override;

    QString Port() const { return m_port; }
    // Stores any name; Open decides whether it names a port. Refused while the port is open.
    void SetPort(const QString &name);

    TBaudRate BaudRate() const { return m_baudRate; }
    TByteSize ByteSize() const { return m_byteSize; }
    TParity Parity() const { return m_parity; }
    TStopBits StopBits() const { return m_stopBits; }
    // The queue sizes asked of the system at every open, where the system takes such a request.
    int InBufSize() const { return m_queues.in; }
    int OutBufSize() const { return m_queues.out; }
    TSyncMethod SyncMethod() const { return m_syncMethod; }
    TComTimeouts &Timeouts() { return m_timeouts; }
    const TComTimeouts &Timeouts() const { return m_timeouts; }

    bool Connected() const { return m_connected; }
    bool Open();
    bool Close();
    // Sends each character as one byte and returns the number of bytes written. A write that
    // fails lets the device go at once (lost() follows): whatever the system's reason, it can no
    // longer be trusted. A write that runs out of time fails too and leaves the port stalled: no
    // write goes to the device until it can take bytes again (writable() follows), so one
    // stalled device costs the caller one write's time limit, not one per write.
    int WriteStr(const QString &str);
    // The same for bytes as they are: what the refresh cycle sends twice a second, without a
    // conversion on the way.
    int writeBytes(std::string_view bytes);

    // Whether a write can go out now: open and not stalled.
    bool readyToWrite() const { return m_connected && !m_stallWatch; }
    // Opens the device that `name` stands for while Port() keeps the user's name: the adapter
    // was found again under another name.
    bool openAs(const QString &name);
    // The device path the open port resolved to (every link followed); empty while closed.
    QString devicePath() const { return m_devicePath; }
    // The device a name leads to now, when it may be opened as a port; empty when not.
    QString locate(const QString &name) const { return m_device->locate(name); }
    // Whether the port's name is one the system gives to another device once this one has gone.
    bool nameIsReused() const { return m_device->nameIsReused(m_port); }
    // Watches for the arrival of the port that Port() names.
    std::unique_ptr<ArrivalWatch> watchArrivals() const { return m_device->watchArrivals(m_port); }

    // Whether a keeper opens the port by itself once it can: its errors then say that Kvelta
    // takes the port as soon as it is there or free, rather than ask the user to act.
    void setKept(bool kept) { m_kept = kept; }
    bool kept() const { return m_kept; }
    // The error of a port that is not there: what Open raises for a name that leads nowhere.
    EComPort missingError(const QString &reason = {}, const QString &path = {}) const;

signals:
    // The port has been opened (by the user's name or another).
    void opened();
    // The device went away under a write; the port has been released.
    void lost();
    // A stalled device can take bytes again.
    void writable();
    // Something the user should know of an open that succeeded all the same.
    void notice(const QString &text);
    // Something worth a line in the log, but no box: the user can do nothing about it now.
    void remark(const QString &text);

private:
    void releasePort() noexcept;
    void watchStall();
    // The error of a port operation: the box's text, then the log's with the port it concerns
    // and the system's reason.
    EComPort error(const QString &text, const QString &reason = {}, const QString &path = {}) const;

    QString m_port = QStringLiteral("COM2");
    TBaudRate m_baudRate = br9600;
    TByteSize m_byteSize = bs8;
    TParity m_parity = paNone;
    TStopBits m_stopBits = sb1;
    QueueSizes m_queues;
    TComTimeouts m_timeouts;
    TSyncMethod m_syncMethod = smThreadSync;
    bool m_connected = false;
    bool m_kept = false;
    std::unique_ptr<PortDevice> m_device;
    QString m_devicePath;
    // Set while a stalled device is watched for room from the event loop.
    std::unique_ptr<RoomWatch> m_stallWatch;
};
