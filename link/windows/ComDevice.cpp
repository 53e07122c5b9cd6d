// SPDX-License-Identifier: MIT
// The port's device on Windows: a COM port opened through the Win32 serial functions.

#include "ComDevice.h"

#include "CommState.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTimer>

#include <atomic>

namespace com {
namespace {

const char kNoComName[] = QT_TRANSLATE_NOOP(
    "TBComPort", "имя, которое не ведёт к порту: порты Windows называются COM1 … COM999");
const char kNoComDevice[] = QT_TRANSLATE_NOOP(
    "TBComPort", "имя, которое система отдала файлу или устройству без линии последовательного "
                 "порта");
const char kHeldBySomeone[] = QT_TRANSLATE_NOOP("TBComPort", "держит другая программа");

QString translated(const char *text) {
    return QCoreApplication::translate("TBComPort", text);
}

// The handles this process holds, and the line each was found in, for releaseAllForExit. Only
// the window's thread opens, closes and releases them; a slot's line is written before its handle,
// which marks it taken. Slots are never freed: a new one is linked in front when every slot is
// taken, so however many ports a process holds, each is given back.
struct HeldSlot {
    std::atomic<HANDLE> handle{nullptr};
    DCB found{};
    HeldSlot *next = nullptr;
};
std::atomic<HeldSlot *> heldSlots{nullptr};

void remember(HANDLE handle, const DCB &found) {
    HeldSlot *slot = heldSlots.load();
    while (slot && slot->handle.load() != nullptr)
        slot = slot->next;
    if (!slot) {
        slot = new HeldSlot;
        slot->next = heldSlots.load();
        heldSlots.store(slot);
    }
    slot->found = found;
    slot->handle.store(handle);
}

void forget(HANDLE handle) {
    for (HeldSlot *slot = heldSlots.load(); slot; slot = slot->next) {
        HANDLE expected = handle;
        if (slot->handle.compare_exchange_strong(expected, nullptr))
            return;
    }
}

// Everything as it was found but the modem lines, which stay down after a close.
void giveBack(HANDLE handle, DCB found) {
    found.fDtrControl = DTR_CONTROL_DISABLE;
    found.fRtsControl = RTS_CONTROL_DISABLE;
    SetCommState(handle, &found);
}

Answer answerOfCall(BOOL done) {
    return done ? Answer::Done : answerOf(GetLastError());
}

// A port's handle gives no event the event loop could wait on without overlapped I/O, so while a
// device is stalled (and only then) its transmit queue is looked at a few times a second; an
// empty queue is room.
class QueueRoomWatch : public RoomWatch {
public:
    explicit QueueRoomWatch(HANDLE handle) {
        m_timer.setInterval(100);
        connect(&m_timer, &QTimer::timeout, this, [this, handle] {
            DWORD errors = 0;
            COMSTAT status{};
            // A port that no longer answers has room as far as the watch goes: the next write
            // learns what became of it.
            if (!ClearCommError(handle, &errors, &status) || status.cbOutQue == 0) {
                m_timer.stop();
                emit room();
            }
        });
        m_timer.start();
    }

private:
    QTimer m_timer;
};

} // namespace

QString systemWords(DWORD error) {
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString words = length ? QString::fromWCharArray(text, int(length)).trimmed()
                           : QStringLiteral("error %1").arg(error);
    LocalFree(text);
    return words;
}

QString devicePath(const QString &name) {
    // Only the system's serial port names: the name comes from the settings file, and the
    // device namespace behind "\\.\" also holds disks and volumes, which a port name must never
    // reach. "COM5", or its device path "\\.\COM5" (the port list's, which the keeper opens by).
    static const QRegularExpression kComName(
        QStringLiteral(R"(^(?:\\\\\.\\)?COM([1-9][0-9]{0,2})$)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = kComName.match(name);
    if (!match.hasMatch())
        return {};
    return QStringLiteral("\\\\.\\COM") + match.captured(1);
}

ComDevice::~ComDevice() {
    close();
}

// Whether the port exists is the open's answer: the system keeps no table to look it up in that
// the open would not consult anyway.
QString ComDevice::locate(const QString &name) const {
    return devicePath(name);
}

Opening ComDevice::open(const QString &name, const QueueSizes &queues) {
    Opening opening;
    Refusal &refusal = opening.refusal;
    const QString path = devicePath(name);
    refusal.path = name;
    if (path.isEmpty()) {
        refusal.kind = Refusal::Kind::NotAPort;
        refusal.cause = translated(kNoComName);
        return opening;
    }
    if (isOpen())
        return opening;
    const std::wstring wide = path.toStdWString();
    // Read access too: the system refuses a write-only handle the line's state.
    const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        refusal.reason = systemWords(error);
        switch (openResultOf(error)) {
        case OpenResult::Missing:
            refusal.kind = Refusal::Kind::Missing;
            break;
        case OpenResult::Busy:
            refusal.kind = Refusal::Kind::Busy;
            refusal.cause = translated(kHeldBySomeone);
            break;
        case OpenResult::Failed:
            refusal.kind = Refusal::Kind::Failed;
            break;
        }
        return opening;
    }
    // A COM name may be mapped to anything (a file, a null device): only a character device
    // with a line state is a port, and nothing is ever written to anything else.
    DCB current{};
    current.DCBlength = sizeof current;
    if (GetFileType(handle) != FILE_TYPE_CHAR || !GetCommState(handle, &current)) {
        CloseHandle(handle);
        refusal.kind = Refusal::Kind::NotAPort;
        refusal.cause = translated(kNoComDevice);
        return opening;
    }
    if (!SetupComm(handle, DWORD(queues.in), DWORD(queues.out))) {
        refusal.reason = systemWords(GetLastError());
        CloseHandle(handle);
        refusal.kind = Refusal::Kind::Failed;
        return opening;
    }
    m_handle = handle;
    // Given back at the close, as another program that shares the port expects to find it.
    m_found = current;
    remember(handle, current);
    opening.opened = true;
    opening.path = path;
    return opening;
}

void ComDevice::close() noexcept {
    if (!isOpen())
        return;
    giveBack(m_handle, m_found);
    forget(m_handle);
    CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
}

bool ComDevice::applyLineState(const LineState &state) {
    DCB dcb = commStateOf(state);
    return SetCommState(m_handle, &dcb);
}

bool ComDevice::applyReadTimeouts() {
    // The write part as the port's settings give it by default; each write sets its own limit.
    COMMTIMEOUTS timeouts = commTimeoutsOf(1000);
    timeouts.WriteTotalTimeoutMultiplier = 100;
    return SetCommTimeouts(m_handle, &timeouts);
}

bool ComDevice::present() const {
    // The port's status is the driver's to give as long as its device is there.
    DWORD errors = 0;
    COMSTAT status{};
    return ClearCommError(m_handle, &errors, &status) != 0;
}

// The line state raised DTR and RTS already (their control is "enable").
Answer ComDevice::raiseModemLines() {
    return Answer::Done;
}

Answer ComDevice::dropDataTerminalReady() {
    return answerOfCall(EscapeCommFunction(m_handle, CLRDTR));
}

Answer ComDevice::dropRequestToSend() {
    return answerOfCall(EscapeCommFunction(m_handle, CLRRTS));
}

Answer ComDevice::discardQueues() {
    return answerOfCall(
        PurgeComm(m_handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR));
}

WriteResult ComDevice::writeWithin(const char *data, qint64 size, quint64 limitMs) {
    WriteResult result;
    const auto failed = [&result] {
        const DWORD error = GetLastError();
        result.outcome = writeOutcomeOf(error);
        result.reason = systemWords(error);
        return result;
    };
    // The system bounds the write itself: the time limit goes in as the port's write time-out,
    // set again only when it changes (one-, two- and three-byte writes alternate).
    const DWORD limit = limitMs > MAXDWORD - 1 ? MAXDWORD - 1 : DWORD(limitMs);
    COMMTIMEOUTS current{};
    if (!GetCommTimeouts(m_handle, &current))
        return failed();
    COMMTIMEOUTS wanted = commTimeoutsOf(limit);
    if (current.WriteTotalTimeoutMultiplier != wanted.WriteTotalTimeoutMultiplier ||
        current.WriteTotalTimeoutConstant != wanted.WriteTotalTimeoutConstant ||
        current.ReadIntervalTimeout != wanted.ReadIntervalTimeout) {
        if (!SetCommTimeouts(m_handle, &wanted))
            return failed();
    }
    DWORD written = 0;
    const BOOL done = WriteFile(m_handle, data, DWORD(size), &written, nullptr);
    result.taken = written;
    if (!done)
        return failed();
    // A write that ran out of time succeeds with fewer bytes.
    result.outcome = written == DWORD(size) ? WriteOutcome::Written : WriteOutcome::TimedOut;
    return result;
}

std::unique_ptr<RoomWatch> ComDevice::watchRoom() {
    return std::make_unique<QueueRoomWatch>(m_handle);
}

} // namespace com

std::unique_ptr<PortDevice> systemPortDevice() {
    return std::make_unique<com::ComDevice>();
}

// The handles stay open: their port objects still own them, and close them if the program gets
// that far; the system closes whatever is left as the process ends. The line is given back
// here too, since the process may be ended before that close.
void releaseAllForExit() noexcept {
    for (com::HeldSlot *slot = com::heldSlots.load(); slot; slot = slot->next) {
        const HANDLE handle = slot->handle.load();
        if (handle == nullptr)
            continue;
        EscapeCommFunction(handle, CLRDTR);
        EscapeCommFunction(handle, CLRRTS);
        PurgeComm(handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
        com::giveBack(handle, slot->found);
    }
}
