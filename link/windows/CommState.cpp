// SPDX-License-Identifier: MIT
#include "CommState.h"

#include <cstddef>
#include <cstring>

namespace com {

// Translates between the port object's terms and Win32's, without calling the port itself. Two
// functions fill the records that set up a port, one reads a record's packed flags back, and three
// sort error codes into the outcomes callers act on. The write and request mappings share one list
// of codes that mean the device has gone. Success has no mapping: code 0 comes out as a failure or
// a refusal, so they are only for calls that failed.
DCB commStateOf(const LineState &state) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = DWORD(state.baudRate);
    dcb.ByteSize = BYTE(state.dataBits);
    switch (state.parity) {
    case Parity::None:
        dcb.Parity = NOPARITY;
        break;
    case Parity::Odd:
        dcb.Parity = ODDPARITY;
        break;
    case Parity::Even:
        dcb.Parity = EVENPARITY;
        break;
    case Parity::Mark:
        dcb.Parity = MARKPARITY;
        break;
    case Parity::Space:
        dcb.Parity = SPACEPARITY;
        break;
    }
    // Any count other than 1 selects two stop bits; ONE5STOPBITS is never produced.
    dcb.StopBits = state.stopBits == 1 ? ONESTOPBIT : TWOSTOPBITS;
    dcb.fBinary = TRUE;
    dcb.fParity = state.parity != Parity::None;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    // Without effect while XON/XOFF is off, but as the record has always carried them.
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    return dcb;
}

DWORD commStateFlags(const DCB &dcb) {
    // The bit fields follow DCBlength and BaudRate as one 32-bit word.
    DWORD flags = 0;
    static_assert(offsetof(DCB, wReserved) == 12);
    // With wReserved at byte 12, the flags fill bytes 8 to 11. A record from commStateOf without
    // parity gives 0x1011: fBinary is bit 0, DTR enabled is 0x10 and RTS enabled is 0x1000. With a
    // parity, fParity makes it 0x1013.
    std::memcpy(&flags, reinterpret_cast<const char *>(&dcb) + 8, sizeof flags);
    return flags;
}

COMMTIMEOUTS commTimeoutsOf(DWORD limitMs) {
    COMMTIMEOUTS timeouts{};
    // MAXDWORD here with both read totals at 0 is the Win32 combination for a read that never
    // waits.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    // With the multiplier at 0 the limit does not grow with the size of the write. A limitMs of 0
    // turns the write time-out off.
    timeouts.WriteTotalTimeoutConstant = limitMs;
    return timeouts;
}

OpenResult openResultOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return OpenResult::Missing;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return OpenResult::Busy;
    default:
        return OpenResult::Failed;
    }
}

// Drivers differ in what they answer once their device is unplugged (a USB serial driver's
// ERROR_ACCESS_DENIED or ERROR_GEN_FAILURE, Wine's ERROR_NOT_READY for a hung-up terminal), so no
// code is read as "gone": every failure but the time-out releases the port.
WriteOutcome writeOutcomeOf(DWORD error) {
    if (error == ERROR_SEM_TIMEOUT || error == ERROR_TIMEOUT)
        return WriteOutcome::TimedOut;
    return WriteOutcome::Failed;
}

Answer answerOf(DWORD error) {
    if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED)
        return Answer::Unsupported;
    return Answer::Failed;
}

} // namespace com
