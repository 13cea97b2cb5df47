// An engine built as the device object builds it, over the simulated USB
// device: constructed in a zeroed pool block, initialised with stream
// memory and its status block, the settings in the device's driver key.
#pragma once

#include "USBdrv/engine/UsbCommon.h"

#include <sim/clock.h>
#include <sim/registry_store.h>
#include <sim/usb_device.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct CDrvDevice
{
};

class EngineDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    NTSTATUS StartEngine();
    void StopEngine();

    // The registry value as the device's driver key holds it.
    std::wstring SettingsKeyPath() const;
    void StoreValue(uint32_t type, const std::vector<uint8_t>& bytes);
    void StoreBlock(const DrvSetBlock& block);
    bool StoredBlock(DrvSetBlock* block) const;
    static DrvSetBlock Defaults();
    static std::vector<uint8_t> Bytes(const DrvSetBlock& block);

    // Keeps the registry in a fresh state folder, removed at the end.
    void UseRegistryFolder();

    void AdvanceMs(int64_t ms) { sim::Advance(std::chrono::milliseconds(ms)); }
    // SET_CUR requests of the sampling frequency, as (endpoint, rate).
    std::vector<std::pair<USHORT, ULONG>> RateRequests() const;

    CUsbCommon* m_engine = nullptr;
    DrvStatus* m_status = nullptr;
    PDEVICE_OBJECT m_pdo = nullptr;

private:
    uint8_t* m_streamMemory = nullptr;
    CDrvDevice m_device;
    std::string m_folder;
};
