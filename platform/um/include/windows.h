// The Win32 master header, host build. It grows with the user-mode layers
// (um, com, gui) as the programs need their calls. The user-interface
// headers exist only on the include path of targets that link the gui
// layer, so a user-mode-only target cannot reach them.
#pragma once

#include <sal.h>

#include <guiddef.h>
#include <windef.h>
#include <winerror.h>
#include <winbase.h>

#include <debugapi.h>
#include <errhandlingapi.h>
#include <fileapi.h>
#include <handleapi.h>
#include <heapapi.h>
#include <ioapiset.h>
#include <libloaderapi.h>
#include <minwinbase.h>
#include <processenv.h>
#include <processthreadsapi.h>
#include <synchapi.h>
#include <winbase.h>
#include <winerror.h>
#include <winioctl.h>
#include <winnt.h>
#include <winreg.h>
#ifndef WIN32_LEAN_AND_MEAN
#include <mmsystem.h>
#endif
#if __has_include(<objbase.h>) && !defined(WIN32_LEAN_AND_MEAN)
#include <objbase.h>
#endif
#if __has_include(<winuser.h>)
#include <winuser.h>
#endif
#if __has_include(<wingdi.h>)
#include <wingdi.h>
#endif
