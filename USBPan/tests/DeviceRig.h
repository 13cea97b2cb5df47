// The real USB driver on the simulated machine, as the panel's tests see it
// in plain types (the tests include no kernel header): the device plugged
// in with its HID interface, the engine's settings, the firmware's register
// writes and the faults of the HID channel.
#pragma once

#include "shared/DrvSetBlock.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace paneltest {

void InstallAndPlugIn();
void Unplug();
bool Plugged();
std::wstring ControlPath();

DrvSetBlock EngineSettings();
uint32_t EngineLatency();

// A register write the firmware decoded: the register and its first byte.
struct FirmwareWrite
{
    uint8_t registerNumber;
    uint8_t value;
    bool operator==(const FirmwareWrite& other) const
    {
        return registerNumber == other.registerNumber && value == other.value;
    }
};
// Every register write since plug-in, in order.
std::vector<FirmwareWrite> FirmwareWrites();

// What the firmware's last apply put in force: register values of the
// levels and the input mute.
struct FirmwareLevels
{
    uint8_t outputLeft;
    uint8_t outputRight;
    uint8_t inputLeft;
    uint8_t inputRight;
    bool inputMuted;
    uint32_t applies;
};
FirmwareLevels FirmwareApplied();

// The next `count` writes to the HID interface fail.
void FailFirmwareWrites(uint32_t count);
// Opens of the HID interface for writing fail while set.
void FailHidOpensForWriting(bool fail);

// A 1 kHz sine on both inputs; amplitude 0 is silence.
void FeedInputTone(double amplitude);

} // namespace paneltest
