// The port class's interface and class identifiers and the control
// interface's GUID, which no library of the Windows build defines.

#include <initguid.h>

#include "USBwdm/WdmCommon.h"
#include "shared/DrvControlGuid.h"
