// The control interface's GUID, under which the child device answers the
// direct-call interface query.

#include <initguid.h>

#include "shared/DrvControlGuid.h"
