// SPDX-License-Identifier: MIT
#pragma once

#include "IndicatorDecoder.h"
#include "IndicatorPort.h"
#include "IndicatorView.h"
#include "PortSymlink.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

struct SimulatorOptions {
    std::optional<std::string> device; // --port: a serial port instead of a pseudo-terminal
    std::optional<std::string> link;   // --link: a symbolic link kept at the current port
    bool lines = false;
    std::optional<std::uint64_t> exitAfter;
    int idleMs = 50;
};

// The device: reads the port, decodes and shows what arrives, and is plugged in and out on
// request. Everything happens in one poll loop over the port, the signal pipe and the keys.
class Simulator {
public:
    // signalFd carries one byte per signal received; keysFd is the keyboard, or -1.
    Simulator(const SimulatorOptions &options, IndicatorView &view, int signalFd, int keysFd);

    // Plugs the device in and runs until a signal to end, --exit-after, or standard output
    // failing. Returns the exit status.
    int run();

private:
    // Milliseconds until the quiet time completes the pending message; -1: nothing pending.
    int idleTimeout() const;
    void takeSignals();
    void takeKeys();
    void togglePlug(const std::string &cause);
    void plugIn();
    void unplug(IndicatorView::Status status, const std::string &detail);
    void readPort();
    void show(const std::vector<IndicatorEvent> &events);

    const SimulatorOptions &m_options;
    IndicatorView &m_view;
    int m_signalFd;
    int m_keysFd;
    std::optional<PortSymlink> m_link;
    std::optional<IndicatorPort> m_port; // empty while unplugged
    IndicatorDecoder m_decoder;
    std::chrono::steady_clock::time_point m_lastByte;
    bool m_paused = false;
    bool m_done = false;
};
