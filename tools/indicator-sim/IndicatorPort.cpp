// SPDX-License-Identifier: MIT
#include "IndicatorPort.h"

#include "Exception.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace {

[[noreturn]] void fail(const std::string &what) {
    throw Exception(what + ": " + std::strerror(errno));
}

void makeRaw(int fd, const std::string &path) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        fail("cannot read the line settings of " + path);
    // Raw: no echo (the device must write nothing back), no line buffering that would hold
    // bytes until a newline that never comes, no translation of CR or NUL.
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        fail("cannot set the line settings of " + path);
}

} // namespace

IndicatorPort IndicatorPort::openPseudoTerminal() {
    IndicatorPort port;
    port.m_readFd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (port.m_readFd < 0)
        fail("cannot open a pseudo-terminal");
    if (grantpt(port.m_readFd) != 0 || unlockpt(port.m_readFd) != 0)
        fail("cannot unlock the pseudo-terminal");
    char name[128];
    if (ptsname_r(port.m_readFd, name, sizeof name) != 0)
        fail("cannot name the pseudo-terminal");
    port.m_path = name;
    // Held for the whole run: once a slave has been opened and every slave is closed again,
    // the master reports a hang-up on every poll and EIO on every read, so waiting for Kvelta
    // to reopen the port would spin. A held slave does not stop Kvelta's exclusive open
    // (TIOCEXCL refuses only the opens that come after it).
    port.m_slaveFd = ::open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (port.m_slaveFd < 0)
        fail("cannot open " + port.m_path);
    // Through the master, these settings reach the slave side that Kvelta opens.
    makeRaw(port.m_readFd, port.m_path);
    return port;
}

IndicatorPort IndicatorPort::openDevice(const std::string &path) {
    IndicatorPort port;
    port.m_path = path;
    port.m_readFd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (port.m_readFd < 0)
        fail("cannot open " + path);
    if (!isatty(port.m_readFd))
        throw Exception(path + " is not a serial port (not a terminal device)");
    makeRaw(port.m_readFd, path);
    return port;
}

IndicatorPort::IndicatorPort(IndicatorPort &&other) noexcept
    : m_path(std::move(other.m_path)), m_readFd(std::exchange(other.m_readFd, -1)),
      m_slaveFd(std::exchange(other.m_slaveFd, -1)) {}

IndicatorPort &IndicatorPort::operator=(IndicatorPort &&other) noexcept {
    if (this != &other) {
        close();
        m_path = std::move(other.m_path);
        m_readFd = std::exchange(other.m_readFd, -1);
        m_slaveFd = std::exchange(other.m_slaveFd, -1);
    }
    return *this;
}

IndicatorPort::~IndicatorPort() {
    close();
}

void IndicatorPort::close() {
    if (m_slaveFd >= 0)
        ::close(std::exchange(m_slaveFd, -1));
    if (m_readFd >= 0)
        ::close(std::exchange(m_readFd, -1));
}
