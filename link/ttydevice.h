#pragma once

// The platform side of the port object: what a port name means on this system, which devices
// may be opened as ports, and the requests below the serial-port engine that need the system's
// own answer (line state, modem lines, discarding queues, a write with a time limit).

#include <QString>
#include <QtGlobal>

namespace ttydevice {

// The device path a port name stands for, or an empty text when the name can stand for none.
QString portDevicePath(const QString &port);

// Where the system describes its terminal drivers and character devices. Tests point these at
// fixtures; a real run uses the system's own.
struct DeviceTables {
    QString ttyDrivers;  // the table of terminal drivers with their device numbers
    QString charDevices; // one entry per character device, named "major:minor"
};
DeviceTables systemDeviceTables();

enum class Resolution { Terminal, Missing, AccessDenied };

struct ResolvedDevice {
    Resolution resolution = Resolution::Missing;
    QString path;   // with every link resolved, so each device has one name (and one lock)
    quint64 id = 0; // the device number
};

// Finds the device a port name stands for and decides whether it may be opened: only a
// character device that is a terminal with hardware behind it qualifies.
ResolvedDevice resolveTerminal(const QString &port, const DeviceTables &tables);

// True when the open descriptor is still the device that was resolved.
bool isDevice(int fd, quint64 id);

enum class Parity { None, Odd, Even, Mark, Space };
struct LineState {
    qint32 baudRate = 9600;
    int dataBits = 8;
    Parity parity = Parity::None;
    int stopBits = 1;
};

// Sets the whole line state, built from nothing rather than from the device's current state:
// raw binary, receiver on, modem status ignored, no flow control of any kind.
bool applyLineState(int fd, const LineState &state);

// The program never reads, so a read returns at once with what has arrived.
bool applyReadTimeouts(int fd);

// How the system answered a request on the device.
enum class Answer {
    Done,
    Unsupported, // the device has no such function (no modem-control lines, for one)
    Gone,        // the device has vanished or hung up
    Refused,
};

Answer raiseModemLines(int fd);
Answer dropDataTerminalReady(int fd);
Answer dropRequestToSend(int fd);
Answer discardQueues(int fd);

struct WriteResult {
    bool ok = false;
    qint64 taken = 0;
};

// Hands the bytes to the system, waiting while it has no room, until all are taken or the
// time limit has passed. Bytes it has not taken by then are not sent.
WriteResult writeWithin(int fd, const char *data, qint64 size, quint64 limitMs);

// The directory in which the system keeps its terminal devices, and whether it can be read.
QString systemTtyClassDir();
bool portListReadable(const QString &ttyClassDir);

} // namespace ttydevice
