// SPDX-License-Identifier: MIT
#pragma once

// The serial port that carries the readings to the indicator. The object opens the port
// exclusively, gives it the indicator's line state and writes to it with a time limit; it never
// reads. Every failure is an EComPort carrying the text the user reads. The device itself, and
// who owns its descriptor, is TtyDevice's part.

#include "Exception.h"
#include "TtyDevice.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

class RoomWatch;

class EComPort : public Exception {
public:
    using Exception::Exception;
};

// The error of a name that stands for no port.
EComPort missingPortError();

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
    explicit TBComPort(QObject *owner = nullptr);
    ~TBComPort() override;

    QString Port() const { return m_port; }
    // Stores any name; Open decides whether it names a port. Refused while the port is open.
    void SetPort(const QString &name);

    TBaudRate BaudRate() const { return m_baudRate; }
    TByteSize ByteSize() const { return m_byteSize; }
    TParity Parity() const { return m_parity; }
    TStopBits StopBits() const { return m_stopBits; }
    // Queue sizes the Windows API would request; Linux keeps tty queues of its own size.
    int InBufSize() const { return m_inBufSize; }
    int OutBufSize() const { return m_outBufSize; }
    TSyncMethod SyncMethod() const { return m_syncMethod; }
    TComTimeouts &Timeouts() { return m_timeouts; }
    const TComTimeouts &Timeouts() const { return m_timeouts; }

    bool Connected() const { return m_connected; }
    bool Open();
    bool Close();
    // Sends each character as one byte and returns the number of bytes written. A device that
    // went away fails the write and the port is released at once (lost() follows). A write that
    // runs out of time fails too and leaves the port stalled: no write goes to the device until
    // it can take bytes again (writable() follows), so one stalled device costs the caller one
    // write's time limit, not one per write.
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
    // Where the system describes its terminals; tests point it at fixtures.
    void setDeviceTables(const tty::DeviceTables &tables) { m_tables = tables; }
    const tty::DeviceTables &deviceTables() const { return m_tables; }
    // Where lock files are looked for and made; tests use a folder of their own.
    void setLockDirectories(const QStringList &directories) { m_lockFolders = {directories, {}}; }
    void setLockFolders(const tty::LockFolders &folders) { m_lockFolders = folders; }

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
    void stopStallWatch() noexcept;
    void watchStall();

    QString m_port = QStringLiteral("COM2");
    TBaudRate m_baudRate = br9600;
    TByteSize m_byteSize = bs8;
    TParity m_parity = paNone;
    TStopBits m_stopBits = sb1;
    int m_inBufSize = 2048;
    int m_outBufSize = 2048;
    TComTimeouts m_timeouts;
    TSyncMethod m_syncMethod = smThreadSync;
    bool m_connected = false;
    tty::DeviceTables m_tables = tty::systemDeviceTables();
    tty::LockFolders m_lockFolders = tty::systemLockFolders();
    bool m_unlockedRemarked = false;
    tty::TtyDevice m_device;
    QString m_devicePath;
    // Set while a stalled device is watched for room from the event loop.
    std::unique_ptr<RoomWatch> m_stallWatch;
};

// The system's serial port names, or nothing when the system keeps no list of them.
using PortNameSource = std::function<std::optional<QStringList>()>;

// The ports Qt finds, provided the tty class directory can be read at all.
std::optional<QStringList> systemPortNames(const QString &ttyClassDir);

// Replaces the list with the port names sorted case-insensitively in the user's locale.
void ListPortNames(QStringList &strings, const PortNameSource &source);
void ListPortNames(QStringList &strings);

// What a port is, as the system describes it, for the user to recognise it in the list.
struct PortDescription {
    QString description;
    QString manufacturer;
    std::optional<quint16> vendor;
    std::optional<quint16> product;
};
// "description, maker, vvvv:pppp", leaving out what the system does not know.
QString portDetails(const PortDescription &port);

struct PortEntry {
    QString name;    // what the box stores when the entry is chosen
    QString details; // what the entry is, shown beside it
};
// The listed names in their order, each with its details, then the stable names that the
// system's by-id folder gives those ports (USB adapters), which survive replugging.
QList<PortEntry> portEntries(const QStringList &names,
                             const QHash<QString, PortDescription> &descriptions,
                             const QString &byIdDir);
// The system's descriptions, by kernel name.
QHash<QString, PortDescription> systemPortDescriptions();
QList<PortEntry> portEntries(const QStringList &names);
