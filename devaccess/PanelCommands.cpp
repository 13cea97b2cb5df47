// The wrappers of the panel class.
#include "devaccess/DrvControl.h"

BOOL CDrvControl::ReadSettings(DrvSetBlock* block)
{
    if (block == nullptr) {
        return FALSE;
    }
    DrvCommand record = NewCommand(DRVCLASS_PANEL, DRVCMD_PANEL_GET_SETTINGS);
    record.settingsAddress = reinterpret_cast<uint64_t>(block);
    return Send(&record);
}

BOOL CDrvControl::WriteSettings(DrvSetBlock* block)
{
    DrvCommand record = NewCommand(DRVCLASS_PANEL, DRVCMD_PANEL_SET_SETTINGS);
    record.settingsAddress = reinterpret_cast<uint64_t>(block);
    return Send(&record);
}

void CDrvControl::MapStatus(uint32_t flag, uint64_t* token, uint64_t* address)
{
    DrvCommand record = NewCommand(DRVCLASS_PANEL, DRVCMD_PANEL_MAP_STATUS);
    record.mapFlag = flag;
    record.statusAddress = *address;
    record.statusToken = *token;
    if (Send(&record)) {
        *address = record.statusAddress;
        *token = record.statusToken;
    }
}

BOOL CDrvControl::SetLatency(uint32_t frames, uint32_t force)
{
    DrvCommand record = NewCommand(DRVCLASS_PANEL, DRVCMD_PANEL_SET_LATENCY);
    record.latency = frames;
    record.force = force;
    return Send(&record);
}

uint32_t CDrvControl::GetLatency()
{
    DrvCommand record = NewCommand(DRVCLASS_PANEL, DRVCMD_PANEL_GET_LATENCY);
    Send(&record);
    return record.latency;
}

BOOL CDrvControl::SendValues(uint32_t v0, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4,
                             uint32_t v5)
{
    DrvCommand record = NewCommand(DRVCLASS_PANEL, DRVCMD_PANEL_SEND_VALUES);
    record.values[0] = v0;
    record.values[1] = v1;
    record.values[2] = v2;
    record.values[3] = v3;
    record.values[4] = v4;
    record.values[5] = v5;
    return Send(&record);
}

BOOL CDrvControl::RegisterEvent(HANDLE event, uint32_t command)
{
    if (!HasTarget()) {
        return FALSE;
    }
    DrvCommand record = NewCommand(DRVCLASS_PANEL, command);
    record.panelEvent = reinterpret_cast<uint64_t>(event);
    return Send(&record);
}

BOOL CDrvControl::RestartStreaming()
{
    DrvCommand record = NewCommand(DRVCLASS_PANEL, DRVCMD_PANEL_RESTART_STREAMING);
    return Send(&record);
}

BOOL CDrvControl::WriteAndSaveSettings(DrvSetBlock* block)
{
    DrvCommand record = NewCommand(DRVCLASS_PANEL, DRVCMD_PANEL_SET_SETTINGS_AND_SAVE);
    record.settingsAddress = reinterpret_cast<uint64_t>(block);
    return Send(&record);
}

uint32_t CDrvControl::GetActiveClient()
{
    DrvCommand record = NewCommand(DRVCLASS_PANEL, DRVCMD_PANEL_GET_ACTIVE_CLIENT);
    Send(&record);
    return record.activeClient;
}

uint32_t CDrvControl::QueryValues(uint32_t v0, uint32_t v1, uint32_t v2)
{
    DrvCommand record = NewCommand(DRVCLASS_PANEL, DRVCMD_PANEL_QUERY_VALUES);
    record.queryValues[0] = v0;
    record.queryValues[1] = v1;
    record.queryValues[2] = v2;
    Send(&record);
    return record.queryResult;
}

BOOL CDrvControl::StopStreaming()
{
    DrvCommand record = NewCommand(DRVCLASS_PANEL, DRVCMD_PANEL_STOP_STREAMING);
    return Send(&record);
}
