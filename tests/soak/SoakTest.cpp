// SPDX-License-Identifier: MIT
// The program's main loop over a long run: the window with the real Linux sampler on the real
// /proc, a pseudo-terminal as the indicator, the refresh timer at a fast
// interval, and the settings panel toggled every few hundred runs (which closes and reopens the
// port and lists the system's ports). Nothing may pile up: the descriptor count stays the same
// and the sanitizers find nothing, leaks included, when the process ends.

#include "BCPort.h"
#include "Main.h"
#include "ProcessorSampler.h"
#include "Pty.h"
#include "SoakSupport.h"
#include "WindowFixture.h"

#include <QEventLoop>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>

using namespace std::chrono;

namespace {

int runsWanted() {
    // A shorter soak for trying things out by hand; the test itself runs the full count.
    if (const char *text = std::getenv("KVELTA_SOAK_RUNS"); text && std::atoi(text) > 0)
        return std::atoi(text);
    return 20000;
}

// Messages per run with line 3 on the processor value: lines 1 and 2 for indices 1 and 2, and
// line 3 for each of the first three indices.
int messagesPerRun(int instances) {
    const int indices = std::min(instances - 1, 3);
    int messages = 0;
    for (int i = 1; i <= indices; ++i)
        messages += (i <= 2 ? 1 : 0) + 1;
    return messages;
}

} // namespace

TEST(Soak, RefreshRunsWithPanelTogglesLeaveNothingBehind) {
    constexpr int kToggleEvery = 250;
    constexpr int kSampleEvery = 50;
    const int wanted = runsWanted();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Pty pty;
    ASSERT_GE(pty.master(), 0);
    writeSettingsFile(dir.filePath(QStringLiteral("save.ini")),
                      "[settings]\nport=" + pty.slavePath().toUtf8() + "\nshowmem=1\n");
    SetSettingsDirectoryForTests(dir.path());

    ProcessorSamplerStartup();
    auto form = std::make_unique<TForm1>();
    Form1 = form.get();
    form->Timer1->setInterval(kFastRefreshMs);
    form->show();
    ASSERT_TRUE(form->BComPort1->Connected());
    ASSERT_EQ(ThirdLineMode, 1);
    const int perRun = messagesPerRun(ProcessorInstanceCount());

    const int fdCreated = countFileDescriptors();
    const long rssCreated = residentKilobytes();
    const long heapCreated = heapInUse();
    // Descriptor counts per panel state, sampled once the first toggle cycle has run.
    std::vector<int> fdOpenSamples, fdPanelSamples;
    // The resident set grows with the address sanitizer's quarantine of freed blocks until that
    // is full; it is reported, not judged: leaks are LeakSanitizer's to find.
    std::vector<long> rssQuarters, heapQuarters;

    IndicatorStream stream;
    long connectedRuns = 0;
    int toggles = 0;
    QEventLoop loop;
    RunCounter counter(*form);
    counter.onRun([&](int run) {
        // The state this run met: toggles happen only here, between runs.
        const bool connected = form->BComPort1->Connected();
        if (connected)
            ++connectedRuns;
        stream.feed(drain(pty.master()));
        if (run % kSampleEvery == 0 && run > 2 * kToggleEvery) {
            const int fds = countFileDescriptors();
            (connected ? fdOpenSamples : fdPanelSamples).push_back(fds);
        }
        if (run % std::max(1, wanted / 4) == 0) {
            rssQuarters.push_back(residentKilobytes());
            heapQuarters.push_back(heapInUse());
        }
        if (run % kToggleEvery == 0) {
            form->Button1->click();
            ++toggles;
        }
        if (run >= wanted)
            loop.quit();
    });

    const auto started = steady_clock::now();
    // About 100 s at 5 ms a run; the bound leaves room for a slow machine.
    QTimer::singleShot(seconds(330), &loop, &QEventLoop::quit);
    loop.exec();
    const double elapsed = duration<double>(steady_clock::now() - started).count();
    ASSERT_GE(counter.runs(), wanted) << "the runs did not complete within the bound";

    // End on an open port, so the last figures compare with the first.
    if (SettingsPanelOpen != 0) {
        form->Button1->click();
        ++toggles;
    }
    ASSERT_TRUE(form->BComPort1->Connected());
    const int fdEnd = countFileDescriptors();
    const long rssEnd = residentKilobytes();
    stream.feed(drain(pty.master()));
    stream.finish();

    ASSERT_FALSE(fdOpenSamples.empty());
    ASSERT_FALSE(fdPanelSamples.empty());
    const auto [fdOpenLow, fdOpenHigh] =
        std::minmax_element(fdOpenSamples.begin(), fdOpenSamples.end());
    const auto [fdPanelLow, fdPanelHigh] =
        std::minmax_element(fdPanelSamples.begin(), fdPanelSamples.end());
    std::cout << "soak: runs " << counter.runs() << " (" << connectedRuns << " with the port open)"
              << ", panel toggles " << toggles << ", " << elapsed << " s, "
              << counter.runs() / elapsed << " runs/s\n"
              << "soak: open descriptors after creation " << fdCreated << ", at the end " << fdEnd
              << "; " << fdOpenSamples.size() << " samples with the port open in [" << *fdOpenLow
              << ", " << *fdOpenHigh << "], " << fdPanelSamples.size()
              << " with the panel open in [" << *fdPanelLow << ", " << *fdPanelHigh << "]\n"
              << "soak: resident set after creation " << rssCreated << " kB, at each quarter";
    for (const long kb : rssQuarters)
        std::cout << ' ' << kb;
    std::cout << " kB, at the end " << rssEnd << " kB\n"
              << "soak: heap in use after creation " << heapCreated << " B, at each quarter";
    for (const long bytes : heapQuarters)
        std::cout << ' ' << bytes;
    std::cout << " B\n"
              << "soak: indicator messages " << stream.messages() << " (line 1 "
              << stream.messagesOnLine(1) << ", line 2 " << stream.messagesOnLine(2) << ", line 3 "
              << stream.messagesOnLine(3) << ")" << std::endl;

    EXPECT_TRUE(visibleBoxes().isEmpty())
        << "an error was shown: " << visibleBoxes().front()->text().toStdString();
    // Files and devices only: from the first panel cycle on, the count depends on the port alone.
    EXPECT_EQ(*fdOpenLow, *fdOpenHigh) << "descriptors with the port open changed";
    EXPECT_EQ(*fdPanelLow, *fdPanelHigh) << "descriptors with the panel open changed";
    EXPECT_EQ(fdEnd, *fdOpenLow);
    EXPECT_EQ(*fdPanelLow + 1, *fdOpenLow)
        << "an open port holds its device; its lock file is written and closed";
    // Memory still reachable but piling up escapes LeakSanitizer: the heap in use must stay
    // level over the last three quarters (a leak of 16 bytes a run would add 240 KB).
    if (heapQuarters.front() >= 0) {
        EXPECT_LT(heapQuarters.back() - heapQuarters.front(), 64 * 1024)
            << "the heap grew from " << heapQuarters.front() << " to " << heapQuarters.back();
    }
    // Every run with the port open reached the indicator whole.
    EXPECT_EQ(stream.malformed(), QByteArray());
    EXPECT_EQ(stream.messages(), connectedRuns * perRun);
    EXPECT_GT(connectedRuns, counter.runs() / 3);

    form.reset();
    ProcessorSamplerShutdown();
    SetSettingsDirectoryForTests(QString());
}
