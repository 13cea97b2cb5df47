// The Win32 master header, host build. It grows with the user-mode layers
// (um, com, gui) as the programs need their calls.
#pragma once

#include <sal.h>

#include <guiddef.h>
#include <windef.h>

#include <errhandlingapi.h>
#include <handleapi.h>
#include <minwinbase.h>
#include <synchapi.h>
#include <winbase.h>
#include <winerror.h>
#include <winnt.h>
