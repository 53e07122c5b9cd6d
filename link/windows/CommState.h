// SPDX-License-Identifier: MIT
#pragma once

// The Win32 serial port's rules as pure functions: the line state record that every open
// applies, and how the system's error codes read for the port object. Kept apart from the calls
// so that they are tested on any system, Wine included, whose serial layer cannot show them all
// (it has no exclusive opens, so no "busy" answer of its own).

#include "PortDevice.h"

#include <windows.h>

namespace com {

// The record SetCommState takes, built from zero rather than from the port's current state:
// binary mode, the parity check only with a parity, DTR and RTS raised while the port is open and
// no handshake line, no XON/XOFF, no error replacement; every field not named is 0.
DCB commStateOf(const LineState &state);

// The flags word of a record (fBinary ... fAbortOnError as the system packs them).
DWORD commStateFlags(const DCB &dcb);

// The read part of the port's time-outs: a read returns at once with what has arrived. The
// write part bounds each write to limitMs in all.
COMMTIMEOUTS commTimeoutsOf(DWORD limitMs);

// CreateFileW's error for a port name: no such port; another program holds it (the system
// refuses a second open of a port with access denied, or as a sharing violation); any other.
enum class OpenResult { Missing, Busy, Failed };
OpenResult openResultOf(DWORD error);

// A write's error: the time-out, or a failure.
WriteOutcome writeOutcomeOf(DWORD error);

// The error of a request on the port: the device has no such function, or it failed.
Answer answerOf(DWORD error);

} // namespace com
