// SPDX-License-Identifier: MIT
#pragma once

#include "BCPort.h"

#include <array>
#include <cstdint>
#include <string_view>

// One write of an indicator message, held in place: preparing a message allocates nothing.
struct IndicatorWrite {
    std::array<char, 10> bytes{}; // a value's decimal digits at most
    uint8_t size = 0;
    std::string_view view() const { return {bytes.data(), size}; }
};

// One indicator message: "/", the line digit, then the value in decimal, as three writes in
// that order. Every value byte is a digit, so every "/" on the line starts a message.
// Raises Exception for a line outside 1..3 or a negative value.
std::array<IndicatorWrite, 3> lineUpdateWrites(int line, int value);

// Sends the message's three writes. A write that fails ends the message there; the next one
// starts with its own "/". Arguments that would break the format send nothing.
void LineUpdate(TBComPort &port, int line, int value);

// The messages of one refresh run, gathered in place for one write: the bytes on the wire are
// the messages' own, one after another, but the system is called once a run rather than three
// times a message. A write that fails or runs out of time ends the run where it stopped; the
// next message the device sees starts with its own "/".
class LineRun {
public:
    // Raises like lineUpdateWrites, and for a run that outgrows its room (no run comes near it).
    void add(int line, int value);
    std::string_view view() const { return {m_bytes.data(), m_size}; }
    // Sends the run in one write and empties it.
    void send(TBComPort &port);

private:
    std::array<char, 96> m_bytes{};
    size_t m_size = 0;
};
