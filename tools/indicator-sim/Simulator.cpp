// SPDX-License-Identifier: MIT
#include "Simulator.h"

#include "Exception.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

Simulator::Simulator(const SimulatorOptions &options, IndicatorView &view, int signalFd, int keysFd)
    : m_options(options), m_view(view), m_signalFd(signalFd), m_keysFd(keysFd) {
    if (m_options.link)
        m_link.emplace(*m_options.link);
}

int Simulator::run() {
    plugIn();
    while (!m_done && m_view.ok()) {
        pollfd fds[3] = {{m_signalFd, POLLIN, 0}, {m_keysFd, POLLIN, 0}, {-1, POLLIN, 0}};
        if (m_port && !m_paused)
            fds[2].fd = m_port->readFd();
        int ready = ::poll(fds, 3, idleTimeout());
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            throw Exception(std::string("poll failed: ") + std::strerror(errno));
        }
        if (fds[0].revents & POLLIN)
            takeSignals();
        if (fds[1].fd >= 0 && fds[1].revents != 0 && !m_done)
            takeKeys();
        // The port may have been unplugged above; its descriptor is then closed.
        if (fds[2].fd >= 0 && fds[2].revents != 0 && m_port && !m_done)
            readPort();
        if (m_decoder.completesOnIdle() && idleTimeout() == 0)
            show(m_decoder.flushIdle());
    }
    m_view.finish();
    return 0;
}

int Simulator::idleTimeout() const {
    if (m_options.idleMs == 0 || !m_decoder.completesOnIdle())
        return -1;
    auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - m_lastByte);
    auto left = m_options.idleMs - quiet.count();
    return left > 0 ? static_cast<int>(left) : 0;
}

void Simulator::takeSignals() {
    unsigned char signals[64];
    ssize_t count;
    while ((count = ::read(m_signalFd, signals, sizeof signals)) > 0) {
        for (ssize_t i = 0; i < count && !m_done; ++i) {
            switch (signals[i]) {
            case SIGUSR1:
                togglePlug("SIGUSR1");
                break;
            case SIGUSR2:
                if (m_port) {
                    m_paused = !m_paused;
                    m_view.setStatus(m_paused ? IndicatorView::Status::Paused
                                              : IndicatorView::Status::Reading);
                }
                break;
            default:
                m_done = true;
                break;
            }
        }
    }
}

void Simulator::takeKeys() {
    char keys[64];
    ssize_t count = ::read(m_keysFd, keys, sizeof keys);
    if (count <= 0) {
        // The terminal went away (or hung up): the keys are gone, the device goes on.
        if (count == 0 || errno != EINTR)
            m_keysFd = -1;
        return;
    }
    for (ssize_t i = 0; i < count && !m_done; ++i)
        if (keys[i] == 'u' || keys[i] == 'U')
            togglePlug("key u");
}

void Simulator::togglePlug(const std::string &cause) {
    if (m_port) {
        unplug(IndicatorView::Status::Unplugged, cause);
        return;
    }
    try {
        plugIn();
    } catch (const Exception &error) {
        // The simulator goes on unplugged; the next press tries again.
        std::fprintf(stderr, "indicator-sim: cannot plug the device in again: %s\n", error.what());
    }
}

void Simulator::plugIn() {
    IndicatorPort port = m_options.device ? IndicatorPort::openDevice(*m_options.device)
                                          : IndicatorPort::openPseudoTerminal();
    // The device node exists before its link, as udev adds links after the kernel's node.
    if (m_link)
        m_link->pointAt(port.path());
    m_port.emplace(std::move(port));
    m_paused = false;
    m_view.portOpened(m_port->path());
}

void Simulator::unplug(IndicatorView::Status status, const std::string &detail) {
    // What was complete is shown; a message cut off by the unplug is lost, as on a device
    // that loses power.
    show(m_decoder.flushIdle());
    m_decoder = IndicatorDecoder();
    // Closing the master side hangs the slave up: Kvelta's writes then fail with EIO, as they
    // do on a USB adapter's tty once the adapter is gone.
    m_port.reset();
    if (m_link)
        m_link->remove();
    m_view.setStatus(status, detail);
}

void Simulator::readPort() {
    std::uint8_t buffer[4096];
    ssize_t count = ::read(m_port->readFd(), buffer, sizeof buffer);
    if (count > 0) {
        m_lastByte = std::chrono::steady_clock::now();
        show(m_decoder.feed(std::span(buffer, static_cast<std::size_t>(count))));
        return;
    }
    if (count < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // End of file or an error such as EIO: the other side is gone (a serial adapter unplugged;
    // a pseudo-terminal cannot get here, its slave being held).
    unplug(IndicatorView::Status::Closed, count == 0 ? "end of file" : std::strerror(errno));
}

void Simulator::show(const std::vector<IndicatorEvent> &events) {
    for (const IndicatorEvent &event : events) {
        if (m_done)
            return;
        m_view.show(event);
        if (m_options.exitAfter && m_view.messageCount() >= *m_options.exitAfter)
            m_done = true;
    }
}
