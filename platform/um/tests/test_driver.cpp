// The driver half of the user-mode I/O tests.
#include "test_driver.h"

#include <ntddk.h>

#include <sim/device_links.h>
#include <sim/io.h>

#include <mutex>
#include <thread>

namespace umtest {
namespace {

std::mutex g_lock;
std::vector<Request> g_requests;
NTSTATUS g_failCreate = STATUS_SUCCESS;
PIRP g_pended = nullptr;
PDRIVER_OBJECT g_driver = nullptr;
PDEVICE_OBJECT g_device = nullptr;

void Record(PIO_STACK_LOCATION stack, PIRP irp)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_requests.push_back(
        Request{stack->MajorFunction,
                static_cast<std::uint32_t>(reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId())),
                irp->RequestorMode == UserMode});
}

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

ULONG_PTR Reverse(PIRP irp, PIO_STACK_LOCATION stack)
{
    auto* bytes = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    const ULONG length = stack->Parameters.DeviceIoControl.InputBufferLength;
    for (ULONG i = 0; i < length / 2; ++i) {
        const UCHAR swapped = bytes[i];
        bytes[i] = bytes[length - 1 - i];
        bytes[length - 1 - i] = swapped;
    }
    return length;
}

NTSTATUS DispatchControl(PIRP irp, PIO_STACK_LOCATION stack)
{
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case kIoctlReverse:
    case kIoctlReverseWrite: return Complete(irp, STATUS_SUCCESS, Reverse(irp, stack));
    case kIoctlFillAndFail: {
        const NTSTATUS status = *static_cast<NTSTATUS*>(irp->AssociatedIrp.SystemBuffer);
        const ULONG length = stack->Parameters.DeviceIoControl.OutputBufferLength;
        RtlFillMemory(irp->AssociatedIrp.SystemBuffer, length, 0xEE);
        return Complete(irp, status, length);
    }
    case kIoctlPend: {
        IoMarkIrpPending(irp);
        std::lock_guard<std::mutex> lock(g_lock);
        g_pended = irp;
        return STATUS_PENDING;
    }
    default: return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp)
{
    UNREFERENCED_PARAMETER(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    Record(stack, irp);
    if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
        return DispatchControl(irp, stack);
    }
    NTSTATUS status = STATUS_SUCCESS;
    if (stack->MajorFunction == IRP_MJ_CREATE) {
        std::lock_guard<std::mutex> lock(g_lock);
        status = g_failCreate;
        g_failCreate = STATUS_SUCCESS;
    }
    return Complete(irp, status, 0);
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    UNREFERENCED_PARAMETER(registryPath);
    for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_DEVICE_CONTROL}) {
        driver->MajorFunction[major] = &Dispatch;
    }
    return IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_device);
}

} // namespace

void InstallTestDevice(const wchar_t* path)
{
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_requests.clear();
        g_failCreate = STATUS_SUCCESS;
        g_pended = nullptr;
    }
    sim::LoadDriver(&DriverEntry, L"\\Driver\\q57test", &g_driver);
    sim::AddDeviceLink(path, g_device);
}

void RemoveTestDevice(const wchar_t* path)
{
    sim::RemoveDeviceLink(path);
    IoDeleteDevice(g_device);
    sim::UnloadDriver(g_driver);
}

void FailNextCreate(std::int32_t status)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_failCreate = status;
}

std::vector<Request> Requests()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_requests;
}

void CompletePended()
{
    PIRP irp = nullptr;
    while (irp == nullptr) {
        std::this_thread::yield();
        std::lock_guard<std::mutex> lock(g_lock);
        irp = g_pended;
        g_pended = nullptr;
    }
    Complete(irp, STATUS_SUCCESS, Reverse(irp, IoGetCurrentIrpStackLocation(irp)));
}

} // namespace umtest
