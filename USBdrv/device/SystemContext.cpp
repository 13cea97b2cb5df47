// Work that must not run in a client's process: the registry calls of a
// command run on a system thread that the command waits for, and the settings thread applies
// the engine's second block on a system thread of its own.

#include "USBdrv/device/DrvDevice.h"

namespace {

struct SystemWork
{
    CDrvDevice* device;
    DRV_SYSTEM_ROUTINE* routine;
    void* context;
};

KSTART_ROUTINE RunSystemWork;

void RunSystemWork(PVOID context)
{
    auto* work = static_cast<SystemWork*>(context);
    work->routine(work->device, work->context);
    PsTerminateSystemThread(STATUS_SUCCESS);
}

// A system thread running `body`, referenced, so the caller can wait until
// it has ended.
NTSTATUS StartSystemThread(PKSTART_ROUTINE body, PVOID context, PKTHREAD* thread)
{
    *thread = nullptr;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE handle = nullptr;
    NTSTATUS status =
        PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, &attributes, nullptr, nullptr, body,
                             context);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PVOID object = nullptr;
    status = ObReferenceObjectByHandle(handle, SYNCHRONIZE, nullptr, KernelMode, &object, nullptr);
    ZwClose(handle);
    if (NT_SUCCESS(status)) {
        *thread = static_cast<PKTHREAD>(object);
    }
    return status;
}

void WaitAndRelease(PKTHREAD thread)
{
    KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(thread);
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
    SystemWork work{device, routine, context};
    PKTHREAD thread = nullptr;
    const NTSTATUS status = StartSystemThread(&RunSystemWork, &work, &thread);
    if (thread != nullptr) {
        WaitAndRelease(thread);
    }
    return status;
}

NTSTATUS StartSettingsThread(CDrvDevice* device)
{
    WaitForSettingsThread(device);
    device->m_pUsbCommon->m_settingsThreadRunning = 1;
    const NTSTATUS status =
        StartSystemThread(&SettingsThreadBody, device, &device->m_settingsThread);
    if (device->m_settingsThread == nullptr) {
        device->m_pUsbCommon->m_settingsThreadRunning = 0;
    }
    return status;
}

void WaitForSettingsThread(CDrvDevice* device)
{
    if (device->m_settingsThread != nullptr) {
        WaitAndRelease(device->m_settingsThread);
        device->m_settingsThread = nullptr;
    }
}

void StallMilliseconds(uint32_t milliseconds)
{
    for (uint32_t step = 0; step < milliseconds * 10; ++step) {
        KeStallExecutionProcessor(100);
    }
}
