#pragma once
// Power: the FDO's machine that turns system power requests into device
// power requests for its stack, and the child's answers.

#include <wdm.h>

_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS FdoDispatchPower(PDEVICE_OBJECT fdo, PIRP irp);
_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS ChildDispatchPower(PDEVICE_OBJECT child, PIRP irp);
