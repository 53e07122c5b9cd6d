// SPDX-License-Identifier: MIT
#pragma once

// The first platform's services from the system itself (Windows only): what the program's
// sampler runs over.

#include "WindowsServices.h"

namespace win {

class RegistryServices final : public Services, public KernelIdleTimes {
public:
    bool GetVersionExW(perf::OSVERSIONINFOW &info) override;
    int32_t queryPerformanceData(std::string_view valueName, std::byte *data,
                                 uint32_t &size) override;
    void closePerformanceData() override;
    bool SystemTimeToFileTime(const perf::SYSTEMTIME &systemTime, int64_t &fileTime) override;
    int32_t openDynDataKey(std::string_view subKey, uint32_t access, DynDataKey &key) override;
    int32_t queryDynDataValue(DynDataKey key, std::string_view valueName, uint32_t &type,
                              uint32_t &data, uint32_t &size) override;
    void closeDynDataKey(DynDataKey key) override;
    bool queryProcessorIdleTimes(std::vector<int64_t> &idle, int64_t &stamp) override;
};

} // namespace win
