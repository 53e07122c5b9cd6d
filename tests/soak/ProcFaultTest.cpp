// SPDX-License-Identifier: MIT
// /proc going wrong under the running window, through the Linux sampler's own reader: a
// /proc/stat cut short, processors going offline and coming back, counters running backwards
// or out of range, a clock standing still or stepping back, a meminfo from before MemAvailable.
// Every figure stays a number, the bars and the memory line stay in range, an unusable file is
// reported with its reason, and the next good snapshot carries on.

#include "BCPort.h"
#include "ErrorGuard.h"
#include "LinuxSamplerPlatform.h"
#include "Main.h"
#include "MemInfo.h"
#include "ProcessorSampler.h"
#include "Pty.h"
#include "SoakSupport.h"
#include "WindowFixture.h"

#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSaveFile>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Milliseconds, on every clock the sampler may read.
int64_t clockNow = 1'700'000'000'000;
// The argument is ignored, so every clock id gives the same instant. Milliseconds times 1,000,000
// gives nanoseconds: 1.7e12 becomes 1.7e18, still well inside int64_t.
int64_t fakeClock(clockid_t) {
    return clockNow * 1'000'000;
}

// A capture that cannot be opened does not fail here: readFile returns the text "<unreadable>",
// which then goes into the fixture as if it were the file's content.
QByteArray dataFile(const char *name) {
    return readFile(QStringLiteral(KVELTA_TEST_DATA_DIR "/") + QLatin1String(name));
}

// Two processors, their idle and iowait given; the other fields as a real line has them.
QByteArray twoProcessors(uint64_t idle0, uint64_t iowait0, uint64_t idle1, uint64_t iowait1) {
    const auto line = [](int n, uint64_t idle, uint64_t iowait) {
        return QByteArray("cpu") + QByteArray::number(n) + " 32265 0 9077 " +
               QByteArray::number(quint64(idle)) + ' ' + QByteArray::number(quint64(iowait)) +
               " 0 31 66 0 0\n";
    };
    // The aggregate line is fixed and does not follow the arguments. Its idle and iowait, 187649
    // and 930, are the sums for good1 only (95300 + 92349 and 53 + 877).
    return "cpu  66508 0 18126 187649 930 0 177 145 0 0\n" + line(0, idle0, iowait0) +
           line(1, idle1, iowait1) + "intr 1 2 3\nctxt 4\nbtime 1700000000\n";
}

// 430000 of 1000000 kB available leaves 57 % in use, the figure the memory scenario expects.
// Counting from MemFree would give 90, so the two cannot be confused.
const QByteArray kMemInfo = "MemTotal:        1000000 kB\n"
                            "MemFree:          100000 kB\n"
                            "MemAvailable:     430000 kB\n";

// One state of the two files and the clock, followed by one refresh run. Steps build on each
// other, since the sampler keeps running between them.
struct Step {
    const char *what;
    QByteArray procStat;
    QByteArray memInfo;
    int64_t clockStepMs;
    QString box;         // the message this step shows, empty for none
    int memoryLoad = -1; // the memory line's figure when the step decides it
};

struct Scenario {
    const char *name;
    QByteArray present; // the present-processor list
    std::vector<Step> steps;
};

class ProcFaultTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_TRUE(m_files.isValid());
    }
    // The window goes before the sampler it reads. The overrides are process-wide and point into
    // m_files, which is deleted with the fixture, so they must not outlive the test.
    void TearDown() override {
        WindowTest::TearDown();
        ProcessorSamplerShutdown();
        platform::resetLinuxPlatform();
        setMemInfoPath("/proc/meminfo");
    }
    QString file(const char *name) const { return m_files.filePath(QLatin1String(name)); }
    // Replaced in one step, as the kernel's files never show half a write.
    void put(const char *name, const QByteArray &content) {
        // The content goes to a temporary file that commit() renames over the old one. A failed
        // write makes commit() return false, so write() needs no check of its own. A failed ASSERT
        // leaves only this function, and the calling test goes on.
        QSaveFile out(file(name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        ASSERT_TRUE(out.commit());
    }

    QTemporaryDir m_files;
};

} // namespace

TEST_F(ProcFaultTest, FiguresStayDefinedThroughEveryFaultAndGoodSnapshotsCarryOn) {
    // No full stop after a closing quote: its code lies below that of ".".
    const QString cutLine =
        QStringLiteral("Unable to parse /proc/stat: too few fields in \"cpu1 32265 0 9077 \"");
    const QString noProcessor =
        QStringLiteral("Unable to parse /proc/stat: there is no processor line.");
    const QString outOfRange =
        QStringLiteral("Unable to parse /proc/stat: the idle time of processor 1 is out of range.");
    const QString noMemTotal =
        QStringLiteral("Unable to parse the memory information: there is no MemTotal line.");
    // At the usual 100 ticks a second a 500 ms step is 50 ticks. From good1 to good2 processor 0
    // gains 40 idle ticks, a plausible share. Played in the other order, the same snapshots make
    // the idle counters run backwards.
    const QByteArray good1 = twoProcessors(95300, 53, 92349, 877);
    const QByteArray good2 = twoProcessors(95340, 53, 92360, 880);
    const QByteArray good3 = twoProcessors(95390, 54, 92400, 881);

    // The cut at "cpu1" + 18 keeps exactly "cpu1 32265 0 9077 ", losing idle and all after it,
    // hence the cutLine message. A cut just before "cpu1" leaves whole lines and must pass without
    // a box, like a processor gone offline.
    const Scenario scenarios[] = {
        {"/proc/stat cut short",
         "0-1\n",
         {
             {"whole", good1, kMemInfo, 500, {}},
             {"cut inside a processor line", good2.left(good2.indexOf("cpu1") + 18), kMemInfo, 500,
              cutLine},
             {"cut after the first processor",
              good2.left(good2.indexOf("cpu1")),
              kMemInfo,
              500,
              {}},
             {"cut after the aggregate line", good2.left(good2.indexOf("cpu0")), kMemInfo, 500,
              noProcessor},
             {"empty", QByteArray(), kMemInfo, 500, noProcessor},
             {"whole again", good3, kMemInfo, 500, {}},
         }},
        {"processors offline and back (real captures)",
         dataFile("procstat_offline_present"),
         {
             {"all online", dataFile("procstat_offline_1"), kMemInfo, 500, {}},
             {"3 and 7 offline", dataFile("procstat_offline_2"), kMemInfo, 500, {}},
             {"3 back", dataFile("procstat_offline_3"), kMemInfo, 500, {}},
             {"still 7 offline", dataFile("procstat_offline_4"), kMemInfo, 500, {}},
         }},
        {"counters backwards and out of range",
         "0-1\n",
         {
             {"start", good2, kMemInfo, 500, {}},
             {"iowait runs back", twoProcessors(95340, 10, 92360, 100), kMemInfo, 500, {}},
             {"idle runs back far", good1, kMemInfo, 500, {}},
             {"beyond 64 bits", twoProcessors(95400, 60, UINT64_MAX - 5, 10), kMemInfo, 500,
              outOfRange},
             {"sane again", good3, kMemInfo, 500, {}},
         }},
        {"clock standing still and stepping back",
         "0-1\n",
         {
             {"start", good1, kMemInfo, 500, {}},
             {"same millisecond", good2, kMemInfo, 0, {}},
             {"a second back", good3, kMemInfo, -1000, {}},
             {"forward again", twoProcessors(95500, 60, 92500, 890), kMemInfo, 500, {}},
         }},
        {"memory information",
         "0-1\n",
         {
             {"with MemAvailable", good1, kMemInfo, 500, {}, 57},
             {"before MemAvailable existed",
              good2,
              dataFile("meminfo_kernel2632_nomemavailable"),
              500,
              {},
              31},
             {"available above the total",
              good3,
              dataFile("meminfo_container_available_above_total"),
              500,
              {},
              22},
             {"no MemTotal", good2, "MemFree: 100 kB\n", 500, noMemTotal},
             {"empty", good3, QByteArray(), 500, noMemTotal},
             {"whole again", twoProcessors(95500, 60, 92500, 890), kMemInfo, 500, {}, 57},
         }},
    };

    // The pattern admits digits only, so a minus sign or "nan" fails the match. That covers the
    // lower bound, and only the upper one is checked below.
    const QRegularExpression memoryLine(QStringLiteral("^загружена на (\\d+) %$"));
    for (const Scenario &scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        m_form.reset();
        closeBoxes();
        ProcessorSamplerShutdown();
        // The reset comes before the setters, or it would undo them. clockNow is not reset and
        // runs on from one scenario to the next.
        platform::resetLinuxPlatform();
        platform::setProcStatPath(file("stat").toStdString());
        platform::setCpuDirectory(m_files.path().toStdString());
        platform::setClockReader(fakeClock);
        setMemInfoPath(file("meminfo").toStdString());
        put("present", scenario.present);
        // The first step writes the same content again, so the first run finds unchanged counters
        // after 500 ms.
        put("stat", scenario.steps.front().procStat);
        put("meminfo", kMemInfo);
        ProcessorSamplerStartup();

        Pty pty;
        writeSettingsFile(settingsPath(),
                          "[settings]\nport=" + pty.slavePath().toUtf8() + "\nshowmem=1\n");
        TForm1 &form = createForm();
        // The runs are stepped by hand, one per fixture state.
        form.Timer1->stop();
        ASSERT_TRUE(form.BComPort1->Connected());
        IndicatorStream stream;
        // Negative means not yet taken. The count comes from the first run, when the files are
        // whole, and must hold afterwards even while processors are missing from the stat file.
        int instances = -1;

        for (const Step &step : scenario.steps) {
            SCOPED_TRACE(step.what);
            put("stat", step.procStat);
            put("meminfo", step.memInfo);
            // The clock moves before the run, so a step of 0 gives the sampler an interval of zero
            // length and -1000 a negative one.
            clockNow += step.clockStepMs;
            // What the timer's connection does: the guard shows what the run raises.
            guarded([&] { form.Timer1Timer(form.Timer1); });

            const QList<QMessageBox *> boxes = visibleBoxes();
            if (step.box.isEmpty()) {
                // The streamed text is evaluated only when the check fails, so front() is never
                // called on an empty list.
                EXPECT_TRUE(boxes.isEmpty()) << boxes.front()->text().toStdString();
            } else {
                ASSERT_EQ(boxes.size(), 1);
                EXPECT_EQ(boxes.front()->text(), step.box);
            }
            // A box left open would be counted again in the next step.
            closeBoxes();

            if (instances < 0)
                instances = ProcessorInstanceCount();
            EXPECT_EQ(ProcessorInstanceCount(), instances) << "the instance set changed";
            for (int i = 0; i < instances; ++i) {
                const double load = ProcessorLoadFraction(i);
                // A zero interval could end in a division by zero, giving infinity or NaN. Only
                // finiteness is asked of the fraction; the 0 to 100 range is checked on the bars.
                EXPECT_TRUE(std::isfinite(load)) << "instance " << i << ": " << load;
            }
            for (QProgressBar *bar : {form.ProgressBar1, form.ProgressBar2}) {
                EXPECT_GE(bar->value(), 0);
                EXPECT_LE(bar->value(), 100);
            }
            const QRegularExpressionMatch match = memoryLine.match(form.Label5->text());
            // This holds for refused files too: the line must still show a percentage when a box
            // reports an error.
            ASSERT_TRUE(match.hasMatch()) << form.Label5->text().toStdString();
            EXPECT_LE(match.captured(1).toInt(), 100);
            if (step.memoryLoad >= 0) {
                EXPECT_EQ(match.captured(1).toInt(), step.memoryLoad);
            }
            // Draining after each run keeps the terminal's buffer from filling. A message split
            // between two reads is joined inside the stream.
            stream.feed(drain(pty.master()));
        }
        stream.finish();
        EXPECT_EQ(stream.malformed(), QByteArray());
        // Without this a window that sent nothing would pass the check for malformed bytes.
        EXPECT_GT(stream.messages(), 0);
        // The window closes its port while pty, local to this pass, still exists.
        m_form.reset();
    }
}
