// SPDX-License-Identifier: MIT
#pragma once

#include "IndicatorDecoder.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

// What the simulated device shows and counts, and how it reaches standard output:
// Live redraws the three lines in place on a terminal, Plain writes one line per change,
// Lines writes the terse lines that tests read (see --help).
class IndicatorView {
public:
    enum class Mode { Live, Plain, Lines };
    // Unplugged: on request (SIGUSR1 or the key); Closed: the port's other side went away.
    enum class Status { Reading, Paused, Unplugged, Closed };

    // link: the stable name offered to Kvelta, empty for none; keys: whether "u" works.
    IndicatorView(Mode mode, std::FILE *out, std::string link = {}, bool keys = false);

    // The device is plugged in on path: at start, and again after each replug.
    void portOpened(const std::string &path);
    void show(const IndicatorEvent &event);
    void setStatus(Status status, const std::string &detail = {});
    // Leaves the terminal as it was found.
    void finish();

    // False once standard output has failed (a reader went away).
    bool ok() const;
    std::uint64_t messageCount() const;

private:
    void redraw();
    void emit(const std::string &text);
    std::string statusText() const;

    Mode m_mode;
    std::FILE *m_out;
    std::string m_link;
    bool m_keys;
    bool m_introduced = false;
    bool m_drawn = false;
    std::string m_port; // empty while unplugged
    std::array<std::optional<int>, 3> m_values;
    std::array<std::uint64_t, 3> m_counts{};
    std::uint64_t m_malformedBytes = 0;
    std::optional<MalformedReason> m_lastReason;
    Status m_status = Status::Reading;
    std::string m_statusDetail;
};
