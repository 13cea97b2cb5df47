// The PnP manager's GUIDs: notification events and the standard interfaces
// a bus driver answers IRP_MN_QUERY_INTERFACE with.
#pragma once

#include <guiddef.h>

DEFINE_GUID(GUID_BUS_INTERFACE_STANDARD, 0x496b8280, 0x6f25, 0x11d0, 0xbe, 0xaf, 0x08, 0x00, 0x2b,
            0xe2, 0x09, 0x2f);
