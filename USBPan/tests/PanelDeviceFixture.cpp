#include "USBPan/tests/PanelDeviceFixture.h"

#include "USBPan/PanelSettings.h"

#include <cstring>

void PanelDeviceFixture::SetUp()
{
    paneltest::InstallAndPlugIn();
    ASSERT_FALSE(paneltest::ControlPath().empty());
    PanelWindowFixture::SetUp();
    m_panel = std::make_unique<CPanel>(m_instance, m_main);
    g_pPanel = m_panel.get();
}

void PanelDeviceFixture::TearDown()
{
    g_pPanel = nullptr;
    g_bDevicePresent = 0;
    g_bDefaultSwitch = 0;
    m_panel.reset();
    PanelWindowFixture::TearDown();
    if (paneltest::Plugged()) {
        paneltest::Unplug();
    }
}

bool PanelDeviceFixture::Open()
{
    g_bDevicePresent = m_panel->OpenDevice(m_main) ? 1 : 0;
    return g_bDevicePresent != 0;
}

Writes PanelDeviceFixture::TakeWrites()
{
    const Writes all = paneltest::FirmwareWrites();
    Writes taken(all.begin() + static_cast<std::ptrdiff_t>(m_writesTaken), all.end());
    m_writesTaken = all.size();
    return taken;
}

void PanelDeviceFixture::StoreMixer(const DrvSet& record)
{
    WriteRegValue(REG_VALUE_MIXER, &record, sizeof(record));
}

DrvSet PanelDeviceFixture::StoredMixer()
{
    DrvSet record;
    std::memset(&record, 0, sizeof(record));
    ReadRegValue(REG_VALUE_MIXER, &record, &record, sizeof(record));
    return record;
}

DrvSet PanelDeviceFixture::Factory()
{
    DrvSet record;
    FillFactoryDrvSet(&record);
    return record;
}

paneltest::FirmwareWrite OutLeft(uint8_t value)
{
    return {HIDREG_OUT_LEFT, value};
}

paneltest::FirmwareWrite OutRight(uint8_t value)
{
    return {HIDREG_OUT_RIGHT, value};
}

paneltest::FirmwareWrite InLeft(uint8_t value)
{
    return {HIDREG_IN_LEFT, value};
}

paneltest::FirmwareWrite InRight(uint8_t value)
{
    return {HIDREG_IN_RIGHT, value};
}

paneltest::FirmwareWrite InMute(bool muted)
{
    return {HIDREG_IN_MUTE, muted ? HID_IN_MUTED : HID_IN_UNMUTED};
}

paneltest::FirmwareWrite ApplyRegister()
{
    return {HIDREG_APPLY, 1};
}

paneltest::FirmwareWrite SyncRegister()
{
    return {HIDREG_SYNC, 0};
}

uint8_t Step(uint32_t level)
{
    return static_cast<uint8_t>(level + HID_LEVEL_OFFSET);
}

Writes FullStrips(const DrvSet& record)
{
    const StripState& out = record.deviceStrips[STRIP_OUTPUT];
    const StripState& in = record.deviceStrips[STRIP_INPUT];
    Writes writes = {OutLeft(out.mute ? 0 : Step(out.left)),
                     OutRight(out.mute ? 0 : Step(out.right))};
    if (in.mute) {
        writes.push_back(InMute(true));
    } else {
        writes.insert(writes.end(),
                      {InMute(false), InLeft(Step(in.left)), InRight(Step(in.right))});
    }
    return writes;
}
