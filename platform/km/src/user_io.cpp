// The user-mode I/O path: opening a device through an interface link into a
// file object, METHOD_BUFFERED device I/O controls, and cleanup and close.
// Every request is an IRP with RequestorMode UserMode sent to the top of the
// device's stack in the caller's thread, which waits until it completes.
#include "handle_table.h"
#include "io_state.h"
#include "object_table.h"
#include "pnp_state.h"
#include "probe_state.h"
#include "process_state.h"

#include "user_io.h"

#include <base/upcase.h>

#include <sim/device_links.h>
#include <sim/machine.h>
#include <sim/pool.h>
#include <sim/verifier.h>

#include <map>
#include <mutex>

namespace {

constexpr ULONG kSystemBufferTag = sim::PoolTag("IrSb");

// The file object, whether IRP_MJ_CREATE succeeded (only then do cleanup
// and close go down), and whether the PnP manager counts it as a handle of
// its device.
struct UserFile
{
    FILE_OBJECT file;
    bool opened;
    bool counted;
};

std::mutex g_linkLock;
std::map<std::wstring, PDEVICE_OBJECT> g_links; // by upper-cased path

std::wstring LinkKey(std::wstring path)
{
    for (wchar_t& c : path) {
        c = base::UpcaseChar(c);
    }
    return path;
}

// A link a test added, else the enabled device interface whose symbolic
// link the path names: Win32's "\\?\" is the kernel's "\??\".
PDEVICE_OBJECT FindLink(const wchar_t* path)
{
    {
        std::lock_guard<std::mutex> lock(g_linkLock);
        auto found = g_links.find(LinkKey(path));
        if (found != g_links.end()) {
            return found->second;
        }
    }
    const std::wstring win32Prefix = L"\\\\?\\";
    const std::wstring name(path);
    if (name.compare(0, win32Prefix.size(), win32Prefix) != 0) {
        return nullptr;
    }
    return km::EnabledInterfaceDevice(L"\\??\\" + name.substr(win32Prefix.size()));
}

void ResetLinks()
{
    std::lock_guard<std::mutex> lock(g_linkLock);
    g_links.clear();
}

const bool g_linkPartAdded =
    (sim::AddMachinePart({"device links", sim::MachineLayer::Km, &ResetLinks, nullptr}), true);

NTSTATUS OnRequestDone(PDEVICE_OBJECT device, PIRP irp, PVOID context)
{
    UNREFERENCED_PARAMETER(device);
    UNREFERENCED_PARAMETER(irp);
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    // The IRP is ours again: its status is read and it is freed after the wait.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends one request on `file` to the top of its device's stack and waits
// for it; `prepare` fills the driver's stack location and the IRP.
template <typename Prepare>
IO_STATUS_BLOCK SendRequest(PFILE_OBJECT file, UCHAR major, Prepare prepare)
{
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(file->DeviceObject);
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    IO_STATUS_BLOCK result{};
    if (irp == nullptr) {
        ObDereferenceObject(top);
        result.Status = STATUS_INSUFFICIENT_RESOURCES;
        return result;
    }
    irp->RequestorMode = UserMode;
    irp->Tail.Overlay.OriginalFileObject = file;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->FileObject = file;
    prepare(irp, next);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, &OnRequestDone, &done, TRUE, TRUE, TRUE);
    IoCallDriver(top, irp);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    result = irp->IoStatus;
    IoFreeIrp(irp);
    ObDereferenceObject(top);
    return result;
}

void NoParameters(PIRP, PIO_STACK_LOCATION) {}

// The last handle is gone: the driver cleans up, in the closing process.
void SendCleanup(void* object)
{
    auto* user = static_cast<UserFile*>(object);
    if (user->opened) {
        SendRequest(&user->file, IRP_MJ_CLEANUP, &NoParameters);
    }
}

// The last reference is gone: the driver closes, then the file is freed.
// A removal that waited for this handle runs at once, on the PnP manager's
// terms rather than the closing program's.
void CloseAndFree(void* object)
{
    auto* user = static_cast<UserFile*>(object);
    if (user->opened) {
        SendRequest(&user->file, IRP_MJ_CLOSE, &NoParameters);
    }
    if (user->counted) {
        km::SystemThreadScope pnpThread;
        km::NoteDeviceHandleClosed(user->file.DeviceObject);
    }
    ObDereferenceObject(user->file.DeviceObject);
    delete user;
}

// Copies between the caller's memory and the system buffer under the guard.
struct CallerCopy
{
    void* destination;
    const void* source;
    SIZE_T length;
    bool toCaller;
};

NTSTATUS CopyCaller(PVOID context)
{
    auto* copy = static_cast<CallerCopy*>(context);
    if (copy->toCaller) {
        ProbeForWrite(copy->destination, copy->length, 1);
    } else {
        ProbeForRead(copy->source, copy->length, 1);
    }
    RtlCopyMemory(copy->destination, copy->source, copy->length);
    return STATUS_SUCCESS;
}

// What the handle must grant for the access a control code names.
ACCESS_MASK RequiredAccess(ULONG code)
{
    const ULONG access = (code >> 14) & 3;
    return ((access & FILE_READ_ACCESS) != 0 ? FILE_READ_DATA : 0) |
           ((access & FILE_WRITE_ACCESS) != 0 ? FILE_WRITE_DATA : 0);
}

// Generic rights mapped to the file rights they stand for.
ACCESS_MASK MapFileAccess(ACCESS_MASK access)
{
    ACCESS_MASK mapped = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_ALL);
    if ((access & (GENERIC_READ | GENERIC_ALL)) != 0) {
        mapped |= FILE_READ_DATA | SYNCHRONIZE | READ_CONTROL;
    }
    if ((access & (GENERIC_WRITE | GENERIC_ALL)) != 0) {
        mapped |= FILE_WRITE_DATA | SYNCHRONIZE | READ_CONTROL;
    }
    return mapped;
}

} // namespace

namespace km {

NTSTATUS GuardedCopy(void* destination, const void* source, SIZE_T length, bool toCaller)
{
    if (length == 0) {
        return STATUS_SUCCESS;
    }
    CallerCopy copy{destination, source, length, toCaller};
    return q57kmGuardCallerAccess(&CopyCaller, &copy);
}

PFILE_OBJECT FileOfObject(void* object)
{
    return &static_cast<UserFile*>(object)->file;
}

void FreeFileAtReset(void* object)
{
    delete static_cast<UserFile*>(object);
}

NTSTATUS OpenDeviceFile(const wchar_t* path, ACCESS_MASK access, ULONG shareAccess,
                        bool synchronous, HANDLE* handle)
{
    *handle = nullptr;
    PDEVICE_OBJECT device = FindLink(path);
    if (device == nullptr) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    auto* user = new UserFile{};
    user->file.Type = IO_TYPE_FILE;
    user->file.Size = sizeof(FILE_OBJECT);
    user->file.DeviceObject = device;
    ObReferenceObject(device);
    const ACCESS_MASK granted = MapFileAccess(access);
    user->file.ReadAccess = (granted & FILE_READ_DATA) != 0;
    user->file.WriteAccess = (granted & FILE_WRITE_DATA) != 0;
    user->file.SharedRead = (shareAccess & FILE_SHARE_READ) != 0;
    user->file.SharedWrite = (shareAccess & FILE_SHARE_WRITE) != 0;
    user->file.SharedDelete = (shareAccess & FILE_SHARE_DELETE) != 0;
    user->file.Flags = synchronous ? FO_SYNCHRONOUS_IO : 0;
    km::InsertObject(user, ObjectKind::File, &CloseAndFree, &SendCleanup);

    IO_SECURITY_CONTEXT security{};
    security.DesiredAccess = granted;
    const IO_STATUS_BLOCK created =
        SendRequest(&user->file, IRP_MJ_CREATE, [&](PIRP, PIO_STACK_LOCATION next) {
            next->Parameters.Create.SecurityContext = &security;
            next->Parameters.Create.ShareAccess = static_cast<USHORT>(shareAccess);
        });
    if (!NT_SUCCESS(created.Status)) {
        ObDereferenceObject(user); // a failed open sends neither cleanup nor close
        return created.Status;
    }
    user->opened = true;
    {
        km::SystemThreadScope pnpThread;
        user->counted = km::NoteDeviceHandleOpened(device);
    }
    *handle = km::InsertObjectHandle(user, granted, false, "CreateFileW");
    ObDereferenceObject(user); // the handle holds it now
    return STATUS_SUCCESS;
}

NTSTATUS ControlDeviceFile(HANDLE handle, ULONG code, const void* input, ULONG inputLength,
                           void* output, ULONG outputLength, ULONG_PTR* information)
{
    if (METHOD_FROM_CTL_CODE(code) != METHOD_BUFFERED) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, "DeviceIoControl",
                             "control code 0x%x is not METHOD_BUFFERED, the only method built",
                             code);
    }
    PVOID object = nullptr;
    ACCESS_MASK granted = 0;
    NTSTATUS status = km::ReferenceObjectByHandle(handle, 0, km::ObjectTypeOf(ObjectKind::File),
                                                  UserMode, &object, &granted);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const ACCESS_MASK required = RequiredAccess(code);
    const ULONG length = inputLength > outputLength ? inputLength : outputLength;
    PVOID buffer = nullptr;
    if ((granted & required) != required) {
        status = STATUS_ACCESS_DENIED;
    } else if (length != 0 && (buffer = ExAllocatePoolWithTag(NonPagedPoolNx, length,
                                                              kSystemBufferTag)) == nullptr) {
        status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
        status = GuardedCopy(buffer, input, inputLength, false);
    }
    if (NT_SUCCESS(status)) {
        const IO_STATUS_BLOCK done =
            SendRequest(&static_cast<UserFile*>(object)->file, IRP_MJ_DEVICE_CONTROL,
                        [&](PIRP irp, PIO_STACK_LOCATION next) {
                            irp->AssociatedIrp.SystemBuffer = buffer;
                            irp->UserBuffer = output;
                            irp->Flags |=
                                IRP_BUFFERED_IO | (outputLength != 0 ? IRP_INPUT_OPERATION : 0);
                            next->Parameters.DeviceIoControl.IoControlCode = code;
                            next->Parameters.DeviceIoControl.InputBufferLength = inputLength;
                            next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
                        });
        status = done.Status;
        // Warnings carry data too; only an error leaves the output untouched.
        if (!NT_ERROR(status)) {
            const ULONG_PTR copied =
                done.Information < outputLength ? done.Information : outputLength;
            const NTSTATUS copy = GuardedCopy(output, buffer, copied, true);
            status = NT_SUCCESS(copy) ? status : copy;
            *information = done.Information;
        }
    }
    if (buffer != nullptr) {
        ExFreePoolWithTag(buffer, kSystemBufferTag);
    }
    ObDereferenceObject(object);
    return status;
}

} // namespace km

namespace sim {

void AddDeviceLink(const std::wstring& path, PDEVICE_OBJECT device)
{
    std::lock_guard<std::mutex> lock(g_linkLock);
    g_links[LinkKey(path)] = device;
}

void RemoveDeviceLink(const std::wstring& path)
{
    std::lock_guard<std::mutex> lock(g_linkLock);
    g_links.erase(LinkKey(path));
}

} // namespace sim
