// The one module that defines the GUIDs the driver uses.

#include <wdm.h>

#include <initguid.h>

#include <wdmguid.h>

#include "shared/DrvControlGuid.h"
