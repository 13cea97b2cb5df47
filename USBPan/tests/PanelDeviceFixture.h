// The application object on the panel's window, in a process of its own,
// with the real USB driver and the device's firmware on the simulated
// machine.
#pragma once

#include "USBPan/Panel.h"
#include "USBPan/tests/DeviceRig.h"
#include "USBPan/tests/PanelWindowFixture.h"

#include <memory>
#include <ostream>
#include <vector>

namespace paneltest {
inline void PrintTo(const FirmwareWrite& write, std::ostream* os)
{
    *os << "register " << int{write.registerNumber} << " := " << int{write.value};
}
} // namespace paneltest

using Writes = std::vector<paneltest::FirmwareWrite>;

class PanelDeviceFixture : public PanelWindowFixture
{
protected:
    void SetUp() override;
    void TearDown() override;

    // OpenDevice as the program's start-up runs it.
    bool Open();
    // The register writes since the last take.
    Writes TakeWrites();
    // The settings the panel finds stored as "Mixer".
    static void StoreMixer(const DrvSet& record);
    static DrvSet StoredMixer();
    static DrvSet Factory();

    CPanel& Panel() { return *m_panel; }
    DrvSet& Current() { return m_panel->m_currentSet; }

    std::unique_ptr<CPanel> m_panel;

private:
    size_t m_writesTaken = 0;
};

// Register writes by name, for expectations that read like the firmware's
// log.
paneltest::FirmwareWrite OutLeft(uint8_t value);
paneltest::FirmwareWrite OutRight(uint8_t value);
paneltest::FirmwareWrite InLeft(uint8_t value);
paneltest::FirmwareWrite InRight(uint8_t value);
paneltest::FirmwareWrite InMute(bool muted);
paneltest::FirmwareWrite ApplyRegister();
paneltest::FirmwareWrite SyncRegister();
// The register value of a fader step.
uint8_t Step(uint32_t level);
// Both strips sent in full, as a resend does.
Writes FullStrips(const DrvSet& record);
