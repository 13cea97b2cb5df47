// The port class's interface and class identifiers, which no library of the
// Windows build defines.

#include <initguid.h>

#include "USBwdm/WdmCommon.h"
