// SPDX-License-Identifier: MIT
// The sampling floor for the whole-program figures: twice a second, read /proc/stat and
// /proc/meminfo and write to the indicator's port what the program writes with a processor
// value on line 3, in the same writes, and nothing else: no toolkit, no arithmetic, no window.
//
//   sampling_floor PORT     (PORT: a terminal, such as a pseudo-terminal's slave)

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

char fileBuffer[1 << 16];

// The whole file, read as the program reads it: the file is opened once and kept, and each
// reading starts again at offset 0 (a /proc file answers with fresh content every time).
std::string_view readFile(int &fd, const char *path) {
    if (fd < 0)
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    size_t length = 0;
    for (ssize_t got; length < sizeof fileBuffer &&
                      (got = ::pread(fd, fileBuffer + length, sizeof fileBuffer - length,
                                     off_t(length))) != 0;) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        length += size_t(got);
    }
    return {fileBuffer, length};
}

int processorLines(std::string_view stat) {
    int count = 0;
    for (size_t at = 0; (at = stat.find("\ncpu", at)) != std::string_view::npos; ++at)
        ++count;
    return count;
}

void send(int port, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(port, bytes.data(), bytes.size());
        if (written < 0 && errno != EINTR)
            return;
        if (written > 0)
            bytes.remove_prefix(size_t(written));
    }
}

void lineUpdate(int port, char line) {
    const char digit[] = {line, 0};
    send(port, "/");
    send(port, digit);
    send(port, "0");
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sampling_floor PORT\n");
        return 2;
    }
    const int port = ::open(argv[1], O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (port < 0) {
        std::fprintf(stderr, "sampling_floor: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    termios tio{};
    if (::tcgetattr(port, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::cfsetspeed(&tio, B9600);
        ::tcsetattr(port, TCSANOW, &tio);
    }

    int statFd = -1;
    int meminfoFd = -1;
    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        next.tv_nsec += 500'000'000;
        if (next.tv_nsec >= 1'000'000'000) {
            next.tv_nsec -= 1'000'000'000;
            next.tv_sec += 1;
        }
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
        // The program visits processors 1 to 3 of its instances, and the Linux platform lists one
        // instance per processor line, then the total.
        const int processors = processorLines(readFile(statFd, "/proc/stat"));
        readFile(meminfoFd, "/proc/meminfo");
        for (int i = 1; i <= processors && i <= 3; ++i) {
            if (i <= 2)
                lineUpdate(port, char('0' + i));
            lineUpdate(port, '3');
        }
    }
}
