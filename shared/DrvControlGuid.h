#pragma once
// Device-interface class of the control interface; the child device answers
// the direct-call interface query under the same value. Unlike the other
// records here this needs <guiddef.h>: define the GUID in exactly one module
// by including <initguid.h> first.

#include <guiddef.h>

// {C4FD6E98-D574-4DCE-8566-529540A106DF}
DEFINE_GUID(GUID_DEVINTERFACE_DRVCONTROL, 0xC4FD6E98, 0xD574, 0x4DCE, 0x85, 0x66, 0x52, 0x95, 0x40,
            0xA1, 0x06, 0xDF);
