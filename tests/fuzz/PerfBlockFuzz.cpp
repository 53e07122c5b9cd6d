// SPDX-License-Identifier: MIT
// The processor sampler's block walk against performance data of any shape: the fuzz input is
// a script of sampler operations interleaved with the platform's answers (see
// FuzzServices.h for the answers). Errors the sampler raises are expected; a memory or
// undefined-behaviour fault, an escape of anything but Exception, or a broken promise of the
// sampler's interface is a finding.
//
// Input: one byte of flags (bit 0: the version query fails; bit 1: the platform id is the
// flags shifted right by 2, else 2, the NT family), then operations, one byte each:
//     0, 6, 7  CollectProcessorSample
//     1        ProcessorInstanceCount
//     2        ProcessorLoadFraction of the next byte, signed
//     3        ProcessorLoadFraction of the next u32, signed
//     4        ProcessorLoadFraction of every index up to 64
//     5        ProcessorSamplerShutdown, then ProcessorSamplerStartup
// At most kMaxOperations are run.

#include "Exception.h"
#include "FuzzInput.h"
#include "FuzzServices.h"
#include "ProcessorSampler.h"
#include "WindowsServices.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

constexpr int kMaxOperations = 256;
constexpr int32_t kMaxChecked = 64;
constexpr const char *kOutOfBounds = "CPU index out of bounds";

[[noreturn]] void finding(const char *what) {
    std::fprintf(stderr, "sampler finding: %s\n", what);
    std::abort();
}

class Driver {
public:
    explicit Driver(uint32_t platformId) : m_nt(platformId == win::kVerPlatformWin32Nt) {}

    void collect() {
        const std::vector<double> before = figures();
        try {
            CollectProcessorSample();
        } catch (const Exception &) {
            // A failed collection moves neither snapshot.
            if (m_nt && figures() != before) {
                finding("a failed collection changed the figures");
            }
        }
    }

    void instanceCount() {
        int32_t count = 0;
        try {
            count = ProcessorInstanceCount();
        } catch (const Exception &) {
            if (!m_nt || m_count) {
                finding("ProcessorInstanceCount raised once the count was fixed");
            }
            return;
        }
        if (!m_nt && count != 1) {
            finding("the legacy platform's instance count is not 1");
        }
        if (m_count && count != *m_count) {
            finding("the instance count changed once it was fixed");
        }
        if (count >= 0) {
            m_count = count;
        }
    }

    void loadFraction(int32_t index) {
        const std::optional<int32_t> valid = m_nt ? m_count : 1;
        const bool inBounds = valid && index >= 0 && index < *valid;
        double figure = 0;
        try {
            figure = ProcessorLoadFraction(index);
        } catch (const Exception &error) {
            if (inBounds && m_nt) {
                finding("ProcessorLoadFraction raised for an index within the instances");
            }
            if (valid && !inBounds && std::strcmp(error.what(), kOutOfBounds) != 0) {
                finding("an index outside the instances raised another error");
            }
            return;
        }
        if (valid && !inBounds) {
            finding("an index outside the instances gave a figure");
        }
        if (!std::isfinite(figure) || (!m_nt && figure < 0)) {
            finding("a figure that is no load");
        }
    }

    void allFractions() {
        if (!m_nt) {
            loadFraction(0);
            return;
        }
        const int32_t count = m_count ? std::min(*m_count, kMaxChecked) : 1;
        for (int32_t index = 0; index < count; ++index) {
            loadFraction(index);
        }
    }

    void shutdown() {
        ProcessorSamplerShutdown();
        if (fuzzplatform::openKeys() != 0) {
            finding("a legacy key stayed open after the shutdown step");
        }
        m_count.reset();
    }

    // False when the new start-up step fails: the program would not run on.
    bool restart() {
        shutdown();
        try {
            ProcessorSamplerStartup(fuzzplatform::performanceData());
        } catch (const Exception &) {
            return false;
        }
        return true;
    }

private:
    // The figures of the fixed instances, read without a collection.
    std::vector<double> figures() const {
        std::vector<double> values;
        if (!m_nt || !m_count) {
            return values;
        }
        for (int32_t index = 0; index < std::min(*m_count, kMaxChecked); ++index) {
            values.push_back(ProcessorLoadFraction(index));
        }
        return values;
    }

    bool m_nt;
    std::optional<int32_t> m_count; // the instance count, once ProcessorInstanceCount fixed it
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput input(data, size);
    const uint8_t flags = input.byte();
    const uint32_t platformId = (flags & 2) != 0 ? flags >> 2 : win::kVerPlatformWin32Nt;
    fuzzplatform::begin(input, platformId, (flags & 1) != 0);

    try {
        ProcessorSamplerStartup(fuzzplatform::performanceData());
    } catch (const Exception &) {
        ProcessorSamplerShutdown();
        return 0;
    }
    Driver driver(platformId);
    for (int step = 0; step < kMaxOperations && !input.empty(); ++step) {
        switch (input.byte() % 8) {
        case 1:
            driver.instanceCount();
            break;
        case 2:
            driver.loadFraction(static_cast<int8_t>(input.byte()));
            break;
        case 3:
            driver.loadFraction(static_cast<int32_t>(input.u32()));
            break;
        case 4:
            driver.allFractions();
            break;
        case 5:
            if (!driver.restart()) {
                ProcessorSamplerShutdown();
                return 0;
            }
            break;
        default:
            driver.collect();
            break;
        }
    }
    driver.shutdown();
    return 0;
}
