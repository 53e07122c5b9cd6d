// SPDX-License-Identifier: MIT
// The /proc/meminfo rule against any text: a load of 0..100 or an Exception, nothing else. As
// the first line of each name is the one that counts, the text followed by a copy of itself
// must give the same answer.

#include "Exception.h"
#include "MemInfo.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

std::optional<uint32_t> loadOf(std::string_view text) {
    try {
        return memoryLoadFromMemInfo(text);
    } catch (const Exception &) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::optional<uint32_t> load = loadOf(text);
    if (load && *load > 100) {
        std::fprintf(stderr, "meminfo finding: a memory load of %u%%\n", *load);
        std::abort();
    }

    std::string twice(text);
    if (!twice.empty() && twice.back() != '\n') {
        twice += '\n';
    }
    twice += text;
    if (loadOf(twice) != load) {
        std::fprintf(stderr, "meminfo finding: a second copy of the lines changed the answer\n");
        std::abort();
    }
    return 0;
}
