// SPDX-License-Identifier: MIT
// The port's device on Windows: a COM port opened through the Win32 serial functions. The port
// name is the system's own ("COM5"); the handle lives in a C runtime descriptor, the one kind
// of number the shared interface carries.

#include "TtyDevice.h"

#include "CommState.h"

#include <QRegularExpression>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <io.h>

namespace tty {
namespace {

constexpr DWORD kQueueSize = 2048;

HANDLE handleOf(int fd) {
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// The handles this process holds, and the line each was found in, for releaseAllForExit; a port
// program holds one or two. A slot's line is written before its handle, which marks it taken.
constexpr int kHeldSlots = 8;
std::atomic<HANDLE> held[kHeldSlots];
DCB heldFound[kHeldSlots];

void remember(HANDLE handle, const DCB &found) {
    for (int i = 0; i < kHeldSlots; ++i) {
        if (held[i].load() == nullptr) {
            heldFound[i] = found;
            held[i].store(handle);
            return;
        }
    }
}

// Everything as it was found but the modem lines, which stay down after a close.
void giveBack(HANDLE handle, DCB found) {
    found.fDtrControl = DTR_CONTROL_DISABLE;
    found.fRtsControl = RTS_CONTROL_DISABLE;
    SetCommState(handle, &found);
}

void forget(HANDLE handle) {
    for (auto &slot : held) {
        HANDLE expected = handle;
        if (slot.compare_exchange_strong(expected, nullptr))
            return;
    }
}

Answer answerOfCall(BOOL done) {
    return done ? Answer::Done : answerOf(GetLastError());
}

} // namespace

QString portDevicePath(const QString &port) {
    // Only the system's serial port names: the name comes from the settings file, and the
    // device namespace behind "\\.\" also holds disks and volumes, which a port name must never
    // reach.
    // "COM5", or its device path "\\.\COM5" (the port list's, which the keeper opens by).
    static const QRegularExpression kComName(
        QStringLiteral(R"(^(?:\\\\\.\\)?COM([1-9][0-9]{0,2})$)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = kComName.match(port);
    if (!match.hasMatch())
        return {};
    return QStringLiteral("\\\\.\\COM") + match.captured(1);
}

DeviceTables systemDeviceTables() {
    return {};
}

ResolvedDevice resolveTerminal(const QString &port, const DeviceTables &) {
    ResolvedDevice device;
    device.path = portDevicePath(port);
    // Whether the port exists is the open's answer: the system keeps no table to look it up in
    // that the open would not consult anyway.
    device.resolution = device.path.isEmpty() ? Resolution::Missing : Resolution::Terminal;
    return device;
}

// Windows ports carry no lock files: an open port is exclusive by the system's own rule.
QString lockFilePath(const QString &, const QStringList &) {
    return {};
}

QStringList lockFilePaths(const QStringList &, const LockFolders &) {
    return {};
}

TtyDevice::TtyDevice() = default;

TtyDevice::~TtyDevice() {
    close();
}

OpenResult TtyDevice::open(const ResolvedDevice &device, const LockFolders &, const QString &) {
    if (isOpen())
        return OpenResult::Failed;
    const std::wstring path = device.path.toStdWString();
    // Read access too: the system refuses a write-only handle the line's state.
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return openResultOf(GetLastError());
    // A COM name may be mapped to anything (a file, a null device): only a character device
    // with a line state is a port, and nothing is ever written to anything else.
    DCB current{};
    current.DCBlength = sizeof current;
    if (GetFileType(handle) != FILE_TYPE_CHAR || !GetCommState(handle, &current)) {
        CloseHandle(handle);
        return OpenResult::Missing;
    }
    if (!SetupComm(handle, kQueueSize, kQueueSize)) {
        CloseHandle(handle);
        return OpenResult::Failed;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return OpenResult::Failed;
    }
    m_fd = fd;
    // Given back at the close, as another program that shares the port expects to find it.
    m_foundState = QByteArray(reinterpret_cast<const char *>(&current), sizeof current);
    remember(handle, current);
    return OpenResult::Opened;
}

std::optional<QString> TtyDevice::groupOf(const QString &) {
    return std::nullopt;
}

void TtyDevice::close() noexcept {
    if (m_fd < 0)
        return;
    if (m_foundState && m_foundState->size() == int(sizeof(DCB))) {
        DCB found;
        std::memcpy(&found, m_foundState->constData(), sizeof found);
        giveBack(handleOf(m_fd), found);
    }
    m_foundState.reset();
    forget(handleOf(m_fd));
    // Closes the handle as well.
    _close(m_fd);
    m_fd = -1;
}

bool TtyDevice::applyLineState(const LineState &state) {
    DCB dcb = commStateOf(state);
    return SetCommState(handleOf(m_fd), &dcb);
}

bool TtyDevice::applyReadTimeouts() {
    // The write part as the port's settings give it by default; each write sets its own limit.
    COMMTIMEOUTS timeouts = commTimeoutsOf(1000);
    timeouts.WriteTotalTimeoutMultiplier = 100;
    return SetCommTimeouts(handleOf(m_fd), &timeouts);
}

bool TtyDevice::present() const {
    // The port's status is the driver's to give as long as its device is there.
    DWORD errors = 0;
    COMSTAT status{};
    return ClearCommError(handleOf(m_fd), &errors, &status) != 0;
}

// The line state raised DTR and RTS already (their control is "enable").
Answer TtyDevice::raiseModemLines() {
    return Answer::Done;
}

Answer TtyDevice::dropDataTerminalReady() {
    return answerOfCall(EscapeCommFunction(handleOf(m_fd), CLRDTR));
}

Answer TtyDevice::dropRequestToSend() {
    return answerOfCall(EscapeCommFunction(handleOf(m_fd), CLRRTS));
}

Answer TtyDevice::discardQueues() {
    return answerOfCall(
        PurgeComm(handleOf(m_fd), PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR));
}

WriteResult TtyDevice::writeWithin(const char *data, qint64 size, quint64 limitMs) {
    const HANDLE handle = handleOf(m_fd);
    WriteResult result;
    // The system bounds the write itself: the time limit goes in as the port's write time-out,
    // set again only when it changes (one-, two- and three-byte writes alternate).
    const DWORD limit = limitMs > MAXDWORD - 1 ? MAXDWORD - 1 : DWORD(limitMs);
    COMMTIMEOUTS current{};
    if (!GetCommTimeouts(handle, &current)) {
        result.outcome = writeOutcomeOf(GetLastError());
        return result;
    }
    COMMTIMEOUTS wanted = commTimeoutsOf(limit);
    if (current.WriteTotalTimeoutMultiplier != wanted.WriteTotalTimeoutMultiplier ||
        current.WriteTotalTimeoutConstant != wanted.WriteTotalTimeoutConstant ||
        current.ReadIntervalTimeout != wanted.ReadIntervalTimeout) {
        if (!SetCommTimeouts(handle, &wanted)) {
            result.outcome = writeOutcomeOf(GetLastError());
            return result;
        }
    }
    DWORD written = 0;
    const BOOL done = WriteFile(handle, data, DWORD(size), &written, nullptr);
    result.taken = written;
    if (!done)
        result.outcome = writeOutcomeOf(GetLastError());
    else
        // A write that ran out of time succeeds with fewer bytes.
        result.outcome = written == DWORD(size) ? WriteOutcome::Written : WriteOutcome::TimedOut;
    return result;
}

// The handles stay open: their port objects still own them, and close them if the program gets
// that far; the system closes whatever is left as the process ends. The line is given back
// here too, since the process may be ended before that close.
void releaseAllForExit() noexcept {
    for (int i = 0; i < kHeldSlots; ++i) {
        const HANDLE handle = held[i].load();
        if (handle == nullptr)
            continue;
        EscapeCommFunction(handle, CLRDTR);
        EscapeCommFunction(handle, CLRRTS);
        PurgeComm(handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
        giveBack(handle, heldFound[i]);
    }
}

QString systemTtyClassDir() {
    return {};
}

// The registry's list is read when it is asked for; whether it can be is its own answer.
bool portListReadable(const QString &) {
    return true;
}

} // namespace tty
