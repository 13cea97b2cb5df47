// Work that must not run in a client's process: the registry calls of a
// command run on a system worker thread, and the settings thread applies
// the engine's second block on a system thread of its own.

#include "USBdrv/device/DrvDevice.h"

namespace {

struct SystemWork
{
    CDrvDevice* device;
    DRV_SYSTEM_ROUTINE* routine;
    void* context;
    KEVENT done;
};

IO_WORKITEM_ROUTINE RunSystemWork;

void RunSystemWork(PDEVICE_OBJECT deviceObject, PVOID context)
{
    UNREFERENCED_PARAMETER(deviceObject);
    auto* work = static_cast<SystemWork*>(context);
    work->routine(work->device, work->context);
    KeSetEvent(&work->done, IO_NO_INCREMENT, FALSE);
}

KSTART_ROUTINE SettingsThreadBody;

void SettingsThreadBody(PVOID context)
{
    auto* device = static_cast<CDrvDevice*>(context);
    CUsbCommon* engine = device->m_pUsbCommon;
    DrvSetBlock copy = *engine->GetThreadSettings();
    engine->ApplySettings(&copy);
    engine->m_settingsThreadRunning = 0;
    PsTerminateSystemThread(STATUS_SUCCESS);
}

} // namespace

NTSTATUS RunInSystemContext(CDrvDevice* device, DRV_SYSTEM_ROUTINE* routine, void* context)
{
    PIO_WORKITEM item = IoAllocateWorkItem(device->m_pFunctionDevice);
    if (item == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    SystemWork work{device, routine, context, {}};
    KeInitializeEvent(&work.done, NotificationEvent, FALSE);
    IoQueueWorkItem(item, &RunSystemWork, DelayedWorkQueue, &work);
    KeWaitForSingleObject(&work.done, Executive, KernelMode, FALSE, nullptr);
    IoFreeWorkItem(item);
    return STATUS_SUCCESS;
}

NTSTATUS StartSettingsThread(CDrvDevice* device)
{
    if (device->m_settingsThread != nullptr) {
        KeWaitForSingleObject(device->m_settingsThread, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(device->m_settingsThread);
        device->m_settingsThread = nullptr;
    }
    device->m_pUsbCommon->m_settingsThreadRunning = 1;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE thread = nullptr;
    NTSTATUS status = PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, &attributes, nullptr,
                                           nullptr, &SettingsThreadBody, device);
    if (!NT_SUCCESS(status)) {
        device->m_pUsbCommon->m_settingsThreadRunning = 0;
        return status;
    }
    PVOID object = nullptr;
    status = ObReferenceObjectByHandle(thread, SYNCHRONIZE, nullptr, KernelMode, &object, nullptr);
    ZwClose(thread);
    if (NT_SUCCESS(status)) {
        device->m_settingsThread = static_cast<PKTHREAD>(object);
    }
    return status;
}

void StallMilliseconds(uint32_t milliseconds)
{
    for (uint32_t step = 0; step < milliseconds * 10; ++step) {
        KeStallExecutionProcessor(100);
    }
}
