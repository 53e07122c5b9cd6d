// SPDX-License-Identifier: MIT
// The moving load of the whole-program figures: on each processor a busy loop that runs for ON
// milliseconds and rests for OFF, so that a monitor refreshing every 500 ms sees a new load at
// nearly every refresh (ON + OFF is no multiple of 500). The processors' rhythms are spread over
// the period, so that their loads differ from each other as well. It runs until ended.
//
//   load_rhythm ON_MS OFF_MS

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<unsigned> sink{0};

void rhythm(int processor, std::chrono::milliseconds on, std::chrono::milliseconds off,
            std::chrono::milliseconds phase) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    auto start = Clock::now() + phase;
    std::this_thread::sleep_until(start);
    for (;;) {
        const auto restAt = start + on;
        unsigned spin = 0;
        while (Clock::now() < restAt)
            for (int i = 0; i < 1000; ++i)
                spin += unsigned(i) * 2654435761u;
        sink.fetch_add(spin, std::memory_order_relaxed);
        start = restAt + off;
        std::this_thread::sleep_until(start);
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: load_rhythm ON_MS OFF_MS\n");
        return 2;
    }
    const std::chrono::milliseconds on(std::atoi(argv[1]));
    const std::chrono::milliseconds off(std::atoi(argv[2]));
    if (on.count() <= 0 || off.count() <= 0) {
        std::fprintf(stderr, "load_rhythm: ON_MS and OFF_MS must be positive\n");
        return 2;
    }
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<int> processors;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            processors.push_back(cpu);
    const auto period = on + off;
    std::vector<std::thread> threads;
    for (size_t i = 0; i < processors.size(); ++i)
        threads.emplace_back(rhythm, processors[i], on, off,
                             period * int(i) / int(processors.size()));
    for (std::thread &thread : threads)
        thread.join();
}
