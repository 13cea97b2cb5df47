// The device's firmware behind its HID interface: it takes register
// commands in output reports, keeps the register file, and at the apply
// register sets the gains of what the device plays and records. Called only
// under the bus lock.
#pragma once

#include <sim/hid_device.h>

#include <usb.h>

#include <cstdint>
#include <vector>

namespace usb {

class CHidFirmware
{
public:
    CHidFirmware();

    // One output report as it arrived, report ID first.
    void TakeOutputReport(const UCHAR* report, ULONG length);

    // The gains the last apply set, to the device's own samples.
    void ApplyOutputGain(int32_t* interleaved, uint32_t frames) const;
    void ApplyInputGain(int32_t* interleaved, uint32_t frames) const;

    const std::vector<std::vector<UCHAR>>& Reports() const { return m_reports; }
    const std::vector<sim::HidRegisterWrite>& Writes() const { return m_writes; }
    UCHAR Register(UCHAR number) const { return m_registers[number]; }
    sim::HidAppliedLevels Applied() const { return m_applied; }

private:
    void Apply();

    UCHAR m_registers[256] = {};
    sim::HidAppliedLevels m_applied;
    double m_outputFactor[2] = {1, 1};
    double m_inputFactor[2] = {1, 1};
    std::vector<std::vector<UCHAR>> m_reports;
    std::vector<sim::HidRegisterWrite> m_writes;
};

} // namespace usb
