// The image entry of q57MZUSBWDM.sys.

#include "USBwdm/Adapter.h"

extern "C" DRIVER_INITIALIZE DriverEntry;

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    return WdmDriverEntry(driver, registryPath);
}
