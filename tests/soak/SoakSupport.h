// SPDX-License-Identifier: MIT
#pragma once

// What the soak and fault tests share: a count of refresh runs taken from the running timer, a
// reader of the indicator's byte stream that checks every message it sees, and the process
// figures the soak reports.

#include "Main.h"
#include "ProcessorSampler.h"
#include "WindowFixture.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

// GCC names the address sanitizer by a macro, clang by a feature test.
#if defined(__SANITIZE_ADDRESS__)
#define KVELTA_SOAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVELTA_SOAK_ASAN 1
#endif
#endif
#if defined(KVELTA_SOAK_ASAN)
#include <sanitizer/allocator_interface.h>
#endif

#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

// Counts the refresh runs of a window: connected after the window's own handler, so each count
// comes once a run has ended, errors included.
class RunCounter {
public:
    explicit RunCounter(TForm1 &form) {
        QObject::connect(form.Timer1, &QTimer::timeout, &m_context, [this] {
            ++m_runs;
            m_ends.push_back(std::chrono::steady_clock::now());
            // Only recent runs are looked at; a soak must not grow the heap itself.
            if (m_ends.size() > kKept)
                m_ends.pop_front();
            if (m_onRun)
                m_onRun(m_runs);
        });
    }
    int runs() const { return m_runs; }
    // When run k ended (1-based), for one of the last runs.
    std::chrono::steady_clock::time_point end(int k) const {
        return m_ends.at(m_ends.size() - size_t(m_runs - k) - 1);
    }
    void onRun(std::function<void(int)> action) { m_onRun = std::move(action); }

private:
    QObject m_context;
    static constexpr size_t kKept = 64;
    int m_runs = 0;
    std::deque<std::chrono::steady_clock::time_point> m_ends;
    std::function<void(int)> m_onRun;
};

// The indicator's view of the line: messages "/", a line digit 1..3, then the value as decimal
// digits without a leading zero, 0 to 100. Anything else, or a message cut short in the middle
// of the stream, is counted as malformed.
class IndicatorStream {
public:
    void feed(const QByteArray &bytes) {
        m_pending.append(bytes);
        // A message is whole once the next one has begun; the last one waits for more bytes.
        qsizetype next;
        while (m_pending.startsWith('/') && (next = m_pending.indexOf('/', 1)) > 0) {
            take(m_pending.left(next));
            m_pending.remove(0, next);
        }
        if (!m_pending.isEmpty() && !m_pending.startsWith('/')) {
            const qsizetype start = m_pending.indexOf('/');
            m_malformed.append(m_pending.left(start < 0 ? m_pending.size() : start));
            m_pending.remove(0, start < 0 ? m_pending.size() : start);
        }
    }
    // Ends the stream: what is pending must be a whole message too.
    void finish() {
        if (!m_pending.isEmpty())
            take(m_pending);
        m_pending.clear();
    }
    long messages() const { return m_messages; }
    long messagesOnLine(int line) const { return m_perLine[line - 1]; }
    const QByteArray &malformed() const { return m_malformed; }

private:
    void take(const QByteArray &message) {
        const bool lineOk = message.size() >= 3 && message[1] >= '1' && message[1] <= '3';
        const QByteArray value = message.mid(2);
        bool number = false;
        const int figure = value.toInt(&number);
        const bool valueOk =
            number && figure >= 0 && figure <= 100 && value == QByteArray::number(figure);
        if (lineOk && valueOk) {
            ++m_messages;
            ++m_perLine[message[1] - '1'];
        } else {
            m_malformed.append(message).append('|');
        }
    }
    QByteArray m_pending;
    QByteArray m_malformed;
    long m_messages = 0;
    long m_perLine[3] = {};
};

// The resident set of this process, in kB, from /proc/self/status.
inline long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kb = 0;
            status >> kb;
            return kb;
        }
        status.ignore(4096, '\n');
    }
    return -1;
}

// Bytes the program holds on the heap right now, as the address sanitizer's allocator counts
// them (freed blocks waiting in its quarantine not included); -1 in a build without it.
inline long heapInUse() {
#if defined(KVELTA_SOAK_ASAN)
    return long(__sanitizer_get_current_allocated_bytes());
#else
    return -1;
#endif
}

inline void writeSettingsFile(const QString &path, const QByteArray &content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(content) != content.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
}

inline QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A window over the real sampler and its Linux platform, started afresh for each test.
// The soak and fault tests refresh a hundred times faster than the shipped program, so that
// thousands of runs fit into a test.
constexpr int kFastRefreshMs = 5;

class SamplingWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ProcessorSamplerStartup();
    }
    // A window refreshing at the fast interval.
    TForm1 &createForm() {
        TForm1 &form = WindowTest::createForm();
        form.Timer1->setInterval(kFastRefreshMs);
        return form;
    }
    void TearDown() override {
        WindowTest::TearDown();
        ProcessorSamplerShutdown();
    }
};
