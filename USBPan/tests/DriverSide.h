// The USB driver on the simulated machine as the panel's tests see it, in
// plain types, so that the user-mode tests need no kernel header: the
// device plugged in and out, stopped and started, and what the engine holds.
#pragma once

#include "shared/DrvSetBlock.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace paneltest {

void InstallDriver();
void PlugInDevice();
void UnplugDevice();
bool DevicePlugged();
// A stop and a start of the device by the PnP manager (a rebalance): the
// driver sets the panel's unmap event at the stop.
void StopAndStartDevice();
// The driver's side of a release of the panel's status mapping: its unmap
// event set, as at a device stop, without the stop.
void SignalPanelUnmapEvent();
// The user-mode path of the enabled control interface.
std::wstring ControlPath();

// The engine's settings block, buffer size in force and event slots.
DrvSetBlock EngineSettings();
uint32_t EngineLatency();
bool PanelEventRegistered(uint32_t command);
bool PanelStatusMapped();
// User views of driver memory in every process, status blocks included.
size_t UserViews();

// The device's firmware: every register write since plug-in, in order, as
// (register, first data byte).
struct RegisterWrite
{
    uint8_t registerNumber;
    uint8_t value;
    bool operator==(const RegisterWrite& other) const
    {
        return registerNumber == other.registerNumber && value == other.value;
    }
};
std::vector<RegisterWrite> FirmwareWrites();
uint8_t FirmwareRegister(uint8_t number);

} // namespace paneltest
