// SPDX-License-Identifier: MIT
#include "IndicatorDecoder.h"

namespace {

// Turns bytes into events with a state machine. Both feed() overloads hand bytes one by one to
// push(), which advances the state; finish() turns the run gathered so far into one event when a
// slash or flushIdle() closes it. A fault only marks the run, so its event comes at the close and
// carries the full length.
constexpr std::uint8_t kSlash = 0x2F;
constexpr int kMaxValue = 100;

bool isDigit(std::uint8_t byte) {
    return byte >= '0' && byte <= '9';
}

} // namespace

// Fields that belong to the other kind keep their defaults, so the defaulted comparison treats
// equal messages as equal.
IndicatorEvent IndicatorEvent::message(int line, int value) {
    IndicatorEvent event;
    event.kind = Kind::Message;
    event.line = line;
    event.value = value;
    return event;
}

IndicatorEvent IndicatorEvent::malformed(std::size_t bytes, MalformedReason reason) {
    IndicatorEvent event;
    event.kind = Kind::Malformed;
    event.malformedBytes = bytes;
    event.reason = reason;
    return event;
}

std::vector<IndicatorEvent> IndicatorDecoder::feed(std::span<const std::uint8_t> bytes) {
    std::vector<IndicatorEvent> events;
    for (std::uint8_t byte : bytes)
        push(byte, events);
    return events;
}

std::vector<IndicatorEvent> IndicatorDecoder::feed(std::string_view bytes) {
    return feed(std::span(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()));
}

// Closing returns the state to Between, so a digit that arrives later counts as stray: "/15", a
// flush, then "0" gives value 5 and one stray byte.
std::vector<IndicatorEvent> IndicatorDecoder::flushIdle() {
    std::vector<IndicatorEvent> events;
    if (completesOnIdle())
        finish(events);
    return events;
}

bool IndicatorDecoder::completesOnIdle() const {
    return m_state == State::Stray || m_state == State::Value || m_state == State::Bad;
}

void IndicatorDecoder::push(std::uint8_t byte, std::vector<IndicatorEvent> &events) {
    // Tested before the state, so a slash resynchronises even a bad run: "/x/" reports two
    // malformed bytes and opens a new message.
    if (byte == kSlash) {
        finish(events);
        m_state = State::Slash;
        m_runBytes = 1;
        return;
    }
    ++m_runBytes;
    switch (m_state) {
    case State::Between:
        m_state = State::Stray;
        m_reason = MalformedReason::StrayBytes;
        m_runBytes = 1;
        break;
    case State::Stray:
    case State::Bad:
        break;
    case State::Slash:
        if (byte >= '1' && byte <= '3') {
            m_line = byte - '0';
            m_state = State::LineDigit;
        } else {
            turnBad(MalformedReason::BadLineDigit);
        }
        break;
    case State::LineDigit:
        if (isDigit(byte)) {
            m_value = byte - '0';
            m_state = State::Value;
        } else {
            turnBad(MalformedReason::BadValue);
        }
        break;
    case State::Value:
        // The value is 0 here only when the first digit was 0, so "/20" stands but "/207" turns
        // bad.
        if (!isDigit(byte) || m_value == 0) {
            turnBad(MalformedReason::BadValue);
        } else {
            // Checked digit by digit, so the value never grows past four digits.
            m_value = m_value * 10 + (byte - '0');
            // "/3100" passes through 1, 10 and 100 and stays valid; "/3101" reaches 101 and turns
            // bad.
            if (m_value > kMaxValue)
                turnBad(MalformedReason::ValueTooLarge);
        }
        break;
    }
}

void IndicatorDecoder::finish(std::vector<IndicatorEvent> &events) {
    switch (m_state) {
    // No run is open, so the very first slash, or one after a flush, yields no event.
    case State::Between:
        return;
    case State::Value:
        events.push_back(IndicatorEvent::message(m_line, m_value));
        break;
    case State::Slash:
    case State::LineDigit:
        events.push_back(IndicatorEvent::malformed(m_runBytes, MalformedReason::NoValue));
        break;
    case State::Stray:
    case State::Bad:
        events.push_back(IndicatorEvent::malformed(m_runBytes, m_reason));
        break;
    }
    // Line, value and reason may stay stale, since each is set again before finish() reads it.
    m_state = State::Between;
    m_runBytes = 0;
}

void IndicatorDecoder::turnBad(MalformedReason reason) {
    m_state = State::Bad;
    m_reason = reason;
}

std::string_view describe(MalformedReason reason) {
    switch (reason) {
    case MalformedReason::StrayBytes:
        return "bytes outside a message";
    case MalformedReason::BadLineDigit:
        return "line digit not 1-3";
    case MalformedReason::NoValue:
        return "message without a value";
    case MalformedReason::BadValue:
        return "value not plain decimal digits";
    case MalformedReason::ValueTooLarge:
        return "value above 100";
    }
    return "malformed";
}
