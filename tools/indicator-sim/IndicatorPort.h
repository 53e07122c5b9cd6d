// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// The device's end of the serial line: either a new pseudo-terminal whose slave path Kvelta
// opens, or a serial port named by the user. Opened for reading only in spirit: nothing is
// ever written to it. Errors raise Exception with an English text.
class IndicatorPort {
public:
    // A new pseudo-terminal in raw mode.
    static IndicatorPort openPseudoTerminal();
    // An existing terminal device, set to raw 9600 8N1 without flow control.
    static IndicatorPort openDevice(const std::string &path);

    IndicatorPort(IndicatorPort &&other) noexcept;
    IndicatorPort &operator=(IndicatorPort &&other) noexcept;
    IndicatorPort(const IndicatorPort &) = delete;
    IndicatorPort &operator=(const IndicatorPort &) = delete;
    ~IndicatorPort();

    // The path for Kvelta's settings panel.
    const std::string &path() const { return m_path; }
    // The descriptor to poll and read, non-blocking; -1 once closed.
    int readFd() const { return m_readFd; }
    bool isOpen() const { return m_readFd >= 0; }
    // Drops the port; for a pseudo-terminal its path goes away with it.
    void close();

private:
    IndicatorPort() = default;

    std::string m_path;
    int m_readFd = -1;
    int m_slaveFd = -1;
};
