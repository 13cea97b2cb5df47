// The drivers installed for a device as user mode reads them (SetupAPI's
// driver lists). Plain types, so that this header goes with <windows.h>;
// needs a thread that runs in a user process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace km::user {

struct DriverRecord
{
    std::wstring service;
    std::wstring manufacturer;
    std::wstring provider;
    std::wstring description;
    std::uint64_t driverVersion;
    std::wstring matchingId; // the device's ID the driver serves
    std::vector<std::wstring> servedIds;
};

// The installed drivers that serve one of the device's hardware or
// compatible IDs, the best-ranked ID first; empty for no such device.
std::vector<DriverRecord> CompatibleDriversOf(const std::wstring& instancePath);

} // namespace km::user
