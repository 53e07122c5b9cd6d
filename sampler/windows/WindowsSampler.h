// SPDX-License-Identifier: MIT
#pragma once

// Which data the program's sampler takes its snapshots from on Windows, for the log. The
// registry's performance data is the sampler's own source; where it has no processor object
// (performance counters switched off, a broken counter library, Wine), the kernel's idle times of
// each processor stand in for it, in the same shape: the processors in the order the system
// numbers them, then "_Total" (their average), counters and stamps in 100-ns units.

#include <string>

namespace platform {

// One sentence, in English like the sampler's other texts; decided by the start-up step, and
// empty before it.
std::string snapshotSource();

} // namespace platform
