// A tiny function driver for root devices, built as kernel code behind
// plain calls: each device registers interfaces of two test classes when it
// is added and enables those its spec asks for when it starts.
#pragma once

#include <guiddef.h>

#include <string>

namespace setupapitest {

inline constexpr GUID kClassA = {
    0x6a1f0c21, 0x3b5e, 0x4c7d, {0x9e, 0x10, 0x2f, 0x44, 0x81, 0x0a, 0x5c, 0x01}};
inline constexpr GUID kClassB = {
    0x6a1f0c21, 0x3b5e, 0x4c7d, {0x9e, 0x10, 0x2f, 0x44, 0x81, 0x0a, 0x5c, 0x02}};

struct DeviceSpec
{
    std::wstring instanceId; // under ROOT\Q57TIFACE
    bool enableA = true;
    bool enableB = false;
    GUID setupClass = {};
};

void InstallInterfaceDriver();
// Plugs a root device in and starts it; returns its physical device object.
void* PlugIn(const DeviceSpec& spec);
void Unplug(void* pdo); // surprise removal
// A handle the kernel holds on the device, which keeps a surprise-removed
// device in the tree until it is closed.
void HoldHandle(void* pdo);
void ReleaseHandle(void* pdo);
bool InTree(void* pdo);
int OpenHandles(void* pdo);
int Creates(); // IRP_MJ_CREATE requests the devices completed

} // namespace setupapitest
