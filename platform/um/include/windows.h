// The Win32 master header, host build. It grows with the user-mode layers
// (um, com, gui) as the programs need their calls.
#pragma once

#include <sal.h>

#include <guiddef.h>
#include <windef.h>
