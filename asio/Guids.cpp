// The control interface's class, defined once in the module.

#include <initguid.h>

#include "shared/DrvControlGuid.h"
