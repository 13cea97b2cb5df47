// The NT driver API: everything of <wdm.h> and, later, what lies beyond it.
#pragma once

#include <wdm.h>
#include <wdm/ntddk_processes.h>
