// SPDX-License-Identifier: MIT
#pragma once

#include <stdexcept>
#include <string>

// The program's base error: an exception that carries its message text (UTF-8), which is what
// the user reads in the box. Every unit raises it or a class derived from it; only the window's
// error guard catches.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string &message) : std::runtime_error(message) {}
    // `logText` is what the log line says of the same event when it can say more than the box:
    // which port or file it concerns, who holds it, the system's reason.
    Exception(const std::string &message, std::string logText)
        : std::runtime_error(message), m_logText(std::move(logText)) {}

    // The log line's text; the message itself where there is nothing more to say.
    const char *logText() const noexcept { return m_logText.empty() ? what() : m_logText.c_str(); }

    // A fault that the program ends by itself once it has passed (a port that is not there yet,
    // busy, unplugged): its box goes when the fault does, rather than wait for an answer.
    bool passes() const noexcept { return m_passes; }
    void setPasses(bool passes) noexcept { m_passes = passes; }

private:
    std::string m_logText;
    bool m_passes = false;
};
