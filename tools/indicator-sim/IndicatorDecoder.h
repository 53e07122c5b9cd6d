// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// Why a run of bytes formed no message. The first fault of a run decides.
enum class MalformedReason {
    StrayBytes,    // bytes before the first "/" or after a message was already complete
    BadLineDigit,  // the byte after "/" is not "1", "2" or "3"
    NoValue,       // the message ended before its first value digit ("/", "/1")
    BadValue,      // a value byte that is no decimal digit, or a leading zero
    ValueTooLarge, // the value went above 100
};

// One thing the decoder recognised: a complete message, or a run of malformed bytes.
struct IndicatorEvent {
    enum class Kind { Message, Malformed };

    Kind kind = Kind::Message;
    int line = 0;                                         // Message: 1, 2 or 3
    int value = 0;                                        // Message: 0 to 100
    std::size_t malformedBytes = 0;                       // Malformed: how many bytes the run held
    MalformedReason reason = MalformedReason::StrayBytes; // Malformed only

    static IndicatorEvent message(int line, int value);
    static IndicatorEvent malformed(std::size_t bytes, MalformedReason reason);
    bool operator==(const IndicatorEvent &) const = default;
};

// Decodes the byte stream that Kvelta sends to the indicator: "/" (0x2F), the line digit
// "1".."3", then the value as 1 to 3 decimal digits without leading zeros, 0..100.
// Nothing marks a message's end but the next "/", so a message is complete only when the
// next one starts, or when the caller sees the line fall idle and calls flushIdle().
// Pure: no I/O, no clock; any split of the stream into feed() calls gives the same events.
class IndicatorDecoder {
public:
    std::vector<IndicatorEvent> feed(std::span<const std::uint8_t> bytes);
    std::vector<IndicatorEvent> feed(std::string_view bytes);

    // The line has been quiet: completes a message that has its value, and a malformed run.
    // A bare "/" or "/1" stays open, since its value may still be on its way.
    std::vector<IndicatorEvent> flushIdle();

    // Whether flushIdle() would complete something now.
    bool completesOnIdle() const;

private:
    enum class State { Between, Stray, Slash, LineDigit, Value, Bad };

    void push(std::uint8_t byte, std::vector<IndicatorEvent> &events);
    void finish(std::vector<IndicatorEvent> &events);
    void turnBad(MalformedReason reason);

    State m_state = State::Between;
    std::size_t m_runBytes = 0;
    int m_line = 0;
    int m_value = 0;
    MalformedReason m_reason = MalformedReason::StrayBytes;
};

// A short English description of a reason, for people.
std::string_view describe(MalformedReason reason);
