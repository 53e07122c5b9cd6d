// SPDX-License-Identifier: MIT
#pragma once

// The port's device as the system gives it: what a port name stands for, the device itself held
// exclusively, its line state, its modem lines and writes bounded in time. Each platform has its
// own, with whatever it holds inside (a terminal's descriptor and its lock file, a COM port's
// handle); the port object speaks to it through this interface alone.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>

enum class Parity { None, Odd, Even, Mark, Space };
struct LineState {
    qint32 baudRate = 9600;
    int dataBits = 8;
    Parity parity = Parity::None;
    int stopBits = 1;
};

// The queue sizes asked of the system at the open, in bytes; a system that sizes its queues
// itself leaves them alone.
struct QueueSizes {
    int in = 2048;
    int out = 2048;
};

// How the system answered a request on the device. Which codes a driver answers with once its
// device has been unplugged or hung up differs from driver to driver, so a failure is a failure;
// whether the device is still there is asked of the device itself (present()).
enum class Answer {
    Done,
    Unsupported, // the device has no such function (no modem-control lines, for one)
    Failed,
};

enum class WriteOutcome {
    Written,  // every byte taken
    TimedOut, // the device took no more within the limit
    Failed,   // the system refused the write: hung up, unplugged, or not to be trusted
};
struct WriteResult {
    WriteOutcome outcome = WriteOutcome::Failed;
    qint64 taken = 0;
    QString reason; // the system's words for a failure
};

// What keeps a name from being opened as the port, in words the user reads.
struct Refusal {
    enum class Kind {
        Missing,      // nothing of that name is there (now)
        NotAPort,     // something is there, but no serial port: a file, a console, a shell's
        Busy,         // another program holds the port
        AccessDenied, // the system does not let this user in
        Failed,       // the system refused for another reason
    };
    Kind kind = Kind::Failed;
    QString path;   // the device the name leads to, or the name itself where it leads nowhere
    QString cause;  // what the name is, or who holds the port, as far as the system tells
    QString remedy; // what the user can do about it, with the command where there is one
    QString reason; // the system's own words, for the log
};

struct Opening {
    bool opened = false;
    QString path;        // once opened: the device, every link followed
    Refusal refusal;     // when not opened: why
    QStringList notices; // opened all the same, but the user should know: a box each
    QStringList remarks; // worth a line in the log, no box: nothing the user can do now
};

// Tells, from the event loop, when a stalled device can take bytes again.
class RoomWatch : public QObject {
    Q_OBJECT
signals:
    void room();
};

// Tells, from the event loop and without waking while nothing happens, when a port that a name
// stands for may have come: a device plugged in, a name given to it, its access changed.
class ArrivalWatch : public QObject {
    Q_OBJECT
signals:
    void arrived();
};

class PortDevice {
public:
    virtual ~PortDevice() = default;

    // The device a name leads to now (every link followed), when it is one that may be opened as
    // a port; empty when it is not.
    virtual QString locate(const QString &name) const = 0;
    // Whether the system hands the name to an unrelated device once this one has gone (a
    // pseudo-terminal's number): such a name is never waited for.
    virtual bool nameIsReused(const QString &name) const = 0;

    // Takes the device a name stands for, exclusively, for writing.
    virtual Opening open(const QString &name, const QueueSizes &queues) = 0;
    virtual bool isOpen() const = 0;
    // Gives the device back, with the line state it was found in.
    virtual void close() noexcept = 0;

    // The line state, built from nothing rather than from the device's current state, with no
    // flow control of any kind and DTR and RTS raised while the port is open.
    virtual bool applyLineState(const LineState &state) = 0;
    // The program never reads, so a read returns at once with what has arrived.
    virtual bool applyReadTimeouts() = 0;
    // Whether the device still answers: false once it has been unplugged or hung up, whatever a
    // failed request said.
    virtual bool present() const = 0;
    virtual Answer raiseModemLines() = 0;
    virtual Answer dropDataTerminalReady() = 0;
    virtual Answer dropRequestToSend() = 0;
    virtual Answer discardQueues() = 0;
    // Hands the bytes to the system, waiting while it has no room, until all are taken or the
    // time limit has passed.
    virtual WriteResult writeWithin(const char *data, qint64 size, quint64 limitMs) = 0;

    // Watches the open device for room after a write that ran out of time.
    virtual std::unique_ptr<RoomWatch> watchRoom() = 0;
    // Watches for the arrival of the port that `name` stands for.
    virtual std::unique_ptr<ArrivalWatch> watchArrivals(const QString &name) const = 0;
};

// The device of the platform the build picks, looking at the system's own places.
std::unique_ptr<PortDevice> systemPortDevice();

// Gives back every device this process holds: modem lines down, queues discarded, the line state
// as it was found, the claim on it withdrawn. Only system calls, so that it may run from exit()
// (as when the display connection breaks), from a signal handler, or as the session ends.
void releaseAllForExit() noexcept;
