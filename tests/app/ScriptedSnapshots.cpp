// SPDX-License-Identifier: MIT
#include "ScriptedSnapshots.h"

#include "Exception.h"

#include <algorithm>
#include <cmath>
#include <utility>

void ScriptedSnapshots::queueCounters(std::vector<int64_t> counters, int64_t stamp) {
    // Kept apart from the queue, so queueLoads can still build on this snapshot after
    // beginSnapshot has taken it out.
    m_lastQueued = Snapshot{std::move(counters), stamp};
    m_queued.push_back(*m_lastQueued);
}

void ScriptedSnapshots::queueLoads(const std::vector<double> &fractions) {
    if (!m_lastQueued || m_lastQueued->counters.size() != fractions.size()) {
        queueCounters(std::vector<int64_t>(fractions.size(), 1000 * kSecond), kBaseStamp);
    }
    Snapshot next = *m_lastQueued;
    next.stamp += kSecond;
    for (size_t i = 0; i < fractions.size(); ++i) {
        // The counter grows by the idle part of the second: a load of 0.37 adds 6300000 of the
        // 10000000 units.
        next.counters[i] += std::llround((1.0 - fractions[i]) * static_cast<double>(kSecond));
    }
    queueCounters(std::move(next.counters), next.stamp);
}

void ScriptedSnapshots::failSnapshots(int count, std::string text) {
    m_failures = count;
    m_failureText = std::move(text);
}

bool ScriptedSnapshots::startSampling(LegacyStatistics *&legacy) {
    legacy = nullptr;
    return true;
}

int32_t ScriptedSnapshots::beginSnapshot() {
    // A failure is raised before the queue is touched, so the queued snapshots are still there, in
    // order, once the failures run out.
    if (m_failures > 0) {
        --m_failures;
        throw Exception(m_failureText);
    }
    if (!m_queued.empty()) {
        m_current = std::move(m_queued.front());
        m_queued.pop_front();
    }
    if (!m_current) {
        throw Exception("No snapshot is queued");
    }
    return static_cast<int32_t>(m_current->counters.size());
}

// Reads the snapshot that beginSnapshot made current, so one such call must have succeeded first.
void ScriptedSnapshots::finishSnapshot(std::span<int64_t> idle, int64_t &stamp) {
    // A span longer than the counters would make the copy below read past their end; a shorter one
    // takes just the first instances.
    if (idle.size() > m_current->counters.size()) {
        throw Exception("The script lists fewer instances than it did before");
    }
    std::copy_n(m_current->counters.begin(), idle.size(), idle.begin());
    stamp = m_current->stamp;
}
