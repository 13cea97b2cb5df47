// The power manager's calls for drivers: power IRPs requested, passed on
// and finished, and the power state a device reports.
#pragma once

typedef _Function_class_(REQUEST_POWER_COMPLETE) VOID NTAPI
    REQUEST_POWER_COMPLETE(_In_ PDEVICE_OBJECT DeviceObject, _In_ UCHAR MinorFunction,
                           _In_ POWER_STATE PowerState, _In_opt_ PVOID Context,
                           _In_ PIO_STATUS_BLOCK IoStatus);
typedef REQUEST_POWER_COMPLETE* PREQUEST_POWER_COMPLETE;

#ifdef __cplusplus
extern "C" {
#endif

NTKERNELAPI NTSTATUS NTAPI PoCallDriver(_In_ PDEVICE_OBJECT DeviceObject, _Inout_ PIRP Irp);
NTKERNELAPI NTSTATUS NTAPI PoRequestPowerIrp(_In_ PDEVICE_OBJECT DeviceObject,
                                             _In_ UCHAR MinorFunction, _In_ POWER_STATE PowerState,
                                             _In_opt_ PREQUEST_POWER_COMPLETE CompletionFunction,
                                             _In_opt_ PVOID Context, _Outptr_opt_ PIRP* Irp);
NTKERNELAPI VOID NTAPI PoStartNextPowerIrp(_Inout_ PIRP Irp);
NTKERNELAPI POWER_STATE NTAPI PoSetPowerState(_In_ PDEVICE_OBJECT DeviceObject,
                                              _In_ POWER_STATE_TYPE Type, _In_ POWER_STATE State);

#ifdef __cplusplus
}
#endif
