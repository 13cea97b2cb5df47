// A root device whose function driver registers and enables one device
// interface of a chosen class at start, as the USB driver does for its
// control interface; built as kernel code behind plain calls.
#pragma once

#include <guiddef.h>

#include <string>

namespace shelltest {

// Installs the driver for L"ROOT\\Q57SHELLTEST" devices.
void InstallInterfaceDriver();
// Plugs in a device with instance `instanceId` that enables an interface of
// `interfaceClass` when it starts; gives its physical device object.
void* PlugInInterfaceDevice(const GUID& interfaceClass, const wchar_t* instanceId);
// Pulls it out: the interface goes away with the surprise removal.
void UnplugInterfaceDevice(void* pdo);
// The device's instance path, "ROOT\Q57SHELLTEST\0001".
std::wstring InstancePathOf(void* pdo);
// The system power state the power manager last set (SYSTEM_POWER_STATE).
int SystemPowerStateNow();

} // namespace shelltest
