#pragma once
// The child device's extension. Its first fields lie where the FDO's do, so
// the dispatch routines can read `flags` of either and the child's parent
// sits where the FDO keeps the device below.

#include <stddef.h>
#include <stdint.h>

#include <wdm.h>

#include "USBdrv/device/DrvFdoExtension.h"

constexpr uint32_t CHILD_INDEX = 1;

// The child's own PnP state: whether its stack agreed to go.
constexpr uint32_t DRVCHILD_PRESENT = 0;
constexpr uint32_t DRVCHILD_REMOVE_PENDING = 1;
constexpr uint32_t DRVCHILD_STOP_PENDING = 2;
constexpr uint32_t DRVCHILD_REMOVED = 3;

struct DrvPdoExtension
{
    uint32_t flags; // DRV_EXTENSION_CHILD
    uint32_t index;
    PDEVICE_OBJECT deviceObject;
    PDEVICE_OBJECT parentDevice; // the parent FDO
    volatile LONG childState;    // DRVCHILD_*
};

static_assert(offsetof(DrvPdoExtension, flags) == offsetof(DrvFdoExtension, flags));
static_assert(offsetof(DrvPdoExtension, deviceObject) == offsetof(DrvFdoExtension, deviceObject));
static_assert(offsetof(DrvPdoExtension, parentDevice) == offsetof(DrvFdoExtension, lowerDevice));

inline bool IsChildExtension(const void* extension)
{
    return (static_cast<const DrvPdoExtension*>(extension)->flags & DRV_EXTENSION_CHILD) != 0;
}

inline DrvFdoExtension* ParentExtensionOf(const DrvPdoExtension* child)
{
    return static_cast<DrvFdoExtension*>(child->parentDevice->DeviceExtension);
}
