// Each HID device is a root-bus device whose stack has this driver as its
// function driver. It registers a GUID_DEVINTERFACE_HID interface at
// AddDevice, enables it at start (and links its user-mode path) and
// disables it at surprise removal or removal, after which every request
// fails with STATUS_DEVICE_NOT_CONNECTED. User mode opens the interface by
// its Win32 path while it is enabled.
//
// Opens follow the HID class: an open that asks for reading or writing must
// be shared by the opens already there and share what they asked for, as
// IoCheckShareAccess rules; an open that shares nothing excludes every
// other open, even one without access rights. A write takes exactly one
// output report; a read one input report, from the handle's own queue of
// reports not read yet or, pending, the next one the device sends. Reads
// and stalled writes are cancellable and end at cleanup of their handle.
#include "hid_class.h"

#include "hid_report_descriptor.h"
#include "host_controller.h"

#include <base/scheduler.h>

#include <sim/clock.h>
#include <sim/hid_device.h>
#include <sim/machine.h>
#include <sim/pnp.h>
#include <sim/usb_device.h>
#include <sim/verifier.h>

#include <algorithm>
#include <cwchar>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace usb {
namespace {

constexpr size_t kQueuedInputReports = 32; // the HID class's default ring per handle
constexpr wchar_t kService[] = L"HidUsb";
constexpr wchar_t kCompatibleId[] = L"HID_DEVICE";

const GUID kHidInterfaceClass = {base::kHidInterfaceData1,
                                 base::kHidInterfaceData2,
                                 base::kHidInterfaceData3,
                                 {base::kHidInterfaceData4[0], base::kHidInterfaceData4[1],
                                  base::kHidInterfaceData4[2], base::kHidInterfaceData4[3],
                                  base::kHidInterfaceData4[4], base::kHidInterfaceData4[5],
                                  base::kHidInterfaceData4[6], base::kHidInterfaceData4[7]}};

struct HidFile
{
    bool read;
    bool write;
    bool shareRead;
    bool shareWrite;
    bool cleanedUp = false;
    std::deque<std::vector<UCHAR>> reports;
};

struct PendingRequest
{
    PIRP irp;
    HidFile* file;
    uint64_t serial;
    bool cancelDeferred; // its cancellation runs later and leaves it to whoever comes first
};

struct HidFunction
{
    bool audio = false;
    PDEVICE_OBJECT pdo = nullptr;
    PDEVICE_OBJECT fdo = nullptr;
    PDEVICE_OBJECT lower = nullptr;
    base::HidCollectionInformation information{};
    base::HidPreparsedData caps{};
    UNICODE_STRING interfaceName{};
    std::wstring userPath;
    bool removed = false;
    std::list<std::unique_ptr<HidFile>> files;
    std::list<PendingRequest> reads;
    std::list<PendingRequest> writes;        // stalled
    std::vector<std::vector<UCHAR>> reports; // received, of a device that is no audio device
};

struct Faults
{
    uint32_t failWrites = 0;
    NTSTATUS writeStatus = STATUS_UNSUCCESSFUL;
    bool stalled = false;
    ULONG openAccess = 0;
    NTSTATUS openStatus = STATUS_ACCESS_DENIED;
    int64_t cancelDelayNs = 0;
};

struct Done
{
    PIRP irp;
    NTSTATUS status;
    ULONG_PTR information;
};

std::mutex g_lock;
std::list<std::unique_ptr<HidFunction>> g_functions;
HidFunction* g_plugging = nullptr; // the function whose device is being plugged in
PDEVICE_OBJECT g_audioPdo = nullptr;
bool g_driverRegistered = false;
Faults g_faults;
uint64_t g_nextSerial = 1;
ULONG g_nextInstance = 1;

HidFunction* FunctionOf(PDEVICE_OBJECT fdo)
{
    return *static_cast<HidFunction**>(fdo->DeviceExtension);
}

HidFunction* FindLocked(PDEVICE_OBJECT pdo)
{
    for (const auto& function : g_functions) {
        if (function->pdo == pdo) {
            return function.get();
        }
    }
    return nullptr;
}

void CompleteAll(const std::vector<Done>& done)
{
    for (const Done& d : done) {
        d.irp->IoStatus.Status = d.status;
        d.irp->IoStatus.Information = d.information;
        IoCompleteRequest(d.irp, IO_NO_INCREMENT);
    }
}

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0)
{
    CompleteAll({{irp, status, information}});
    return status;
}

// Takes a queued request from its cancel routine: false while that runs
// and will complete it.
bool ClaimLocked(const PendingRequest& request)
{
    return request.cancelDeferred || IoSetCancelRoutine(request.irp, NULL) != NULL;
}

template <typename Match>
void TakeLocked(std::list<PendingRequest>& queue, Match match, NTSTATUS status,
                std::vector<Done>& done)
{
    for (auto it = queue.begin(); it != queue.end();) {
        if (match(*it) && ClaimLocked(*it)) {
            done.push_back({it->irp, status, 0});
            it = queue.erase(it);
        } else {
            ++it;
        }
    }
}

// Hands a report to the device: the audio device's firmware, or the record.
NTSTATUS DeliverLocked(HidFunction& function, const UCHAR* report, ULONG length)
{
    if (!function.audio) {
        function.reports.emplace_back(report, report + length);
        return STATUS_SUCCESS;
    }
    std::lock_guard<std::mutex> bus(BusLock());
    if (!Bus().Present()) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    Bus().Device().Firmware().TakeOutputReport(report, length);
    return STATUS_SUCCESS;
}

void CompleteDeferredCancel(void* context, uint64_t)
{
    const uint64_t serial = reinterpret_cast<uintptr_t>(context);
    std::vector<Done> done;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        for (const auto& function : g_functions) {
            TakeLocked(
                function->reads,
                [serial](const PendingRequest& r) {
                    return r.serial == serial && r.cancelDeferred;
                },
                STATUS_CANCELLED, done);
        }
    }
    CompleteAll(done);
}

void CancelQueued(PIRP irp, bool read)
{
    IoReleaseCancelSpinLock(irp->CancelIrql);
    std::vector<Done> done;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        for (const auto& function : g_functions) {
            std::list<PendingRequest>& queue = read ? function->reads : function->writes;
            for (auto it = queue.begin(); it != queue.end(); ++it) {
                if (it->irp != irp) {
                    continue;
                }
                if (read && function->audio && g_faults.cancelDelayNs > 0) {
                    it->cancelDeferred = true;
                    base::ScheduleAt(
                        std::chrono::duration_cast<std::chrono::nanoseconds>(sim::Now()).count() +
                            g_faults.cancelDelayNs,
                        &CompleteDeferredCancel, reinterpret_cast<void*>(uintptr_t(it->serial)));
                } else {
                    done.push_back({irp, STATUS_CANCELLED, 0});
                    queue.erase(it);
                }
                break;
            }
        }
    }
    CompleteAll(done);
}

VOID NTAPI CancelRead(PDEVICE_OBJECT, PIRP irp)
{
    CancelQueued(irp, true);
}

VOID NTAPI CancelWrite(PDEVICE_OBJECT, PIRP irp)
{
    CancelQueued(irp, false);
}

// Queues a request with its cancel routine; false when it was cancelled
// before it could be queued (then it is to be completed cancelled).
bool QueueLocked(std::list<PendingRequest>& queue, PIRP irp, HidFile* file, PDRIVER_CANCEL cancel)
{
    IoMarkIrpPending(irp);
    IoSetCancelRoutine(irp, cancel);
    if (__atomic_load_n(&irp->Cancel, __ATOMIC_SEQ_CST) && IoSetCancelRoutine(irp, NULL) != NULL) {
        return false;
    }
    queue.push_back({irp, file, g_nextSerial++, false});
    return true;
}

void Gone(HidFunction& function)
{
    std::vector<Done> done;
    bool wasEnabled;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        wasEnabled = !function.removed && !function.userPath.empty();
        function.removed = true;
        const auto all = [](const PendingRequest&) { return true; };
        TakeLocked(function.reads, all, STATUS_DEVICE_NOT_CONNECTED, done);
        TakeLocked(function.writes, all, STATUS_DEVICE_NOT_CONNECTED, done);
    }
    if (wasEnabled) {
        IoSetDeviceInterfaceState(&function.interfaceName, FALSE);
    }
    CompleteAll(done);
}

NTSTATUS SignalEvent(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS Start(HidFunction& function, PIRP irp)
{
    KEVENT started;
    KeInitializeEvent(&started, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, &SignalEvent, &started, TRUE, TRUE, TRUE);
    if (IoCallDriver(function.lower, irp) == STATUS_PENDING) {
        KeWaitForSingleObject(&started, Executive, KernelMode, FALSE, nullptr);
    }
    NTSTATUS status = irp->IoStatus.Status;
    if (NT_SUCCESS(status)) {
        status = IoSetDeviceInterfaceState(&function.interfaceName, TRUE);
    }
    if (NT_SUCCESS(status)) {
        const std::wstring link(function.interfaceName.Buffer,
                                function.interfaceName.Length / sizeof(WCHAR));
        std::lock_guard<std::mutex> lock(g_lock);
        function.userPath = L"\\\\?\\" + link.substr(4); // what user mode opens
    }
    return Complete(irp, status);
}

NTSTATUS PassDown(HidFunction& function, PIRP irp)
{
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(function.lower, irp);
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT fdo, PIRP irp)
{
    HidFunction& function = *FunctionOf(fdo);
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE: return Start(function, irp);
    case IRP_MN_SURPRISE_REMOVAL:
        Gone(function);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(function, irp);
    case IRP_MN_REMOVE_DEVICE: {
        Gone(function);
        irp->IoStatus.Status = STATUS_SUCCESS;
        const NTSTATUS status = PassDown(function, irp);
        IoDetachDevice(function.lower);
        IoDeleteDevice(fdo);
        RtlFreeUnicodeString(&function.interfaceName);
        std::lock_guard<std::mutex> lock(g_lock);
        if (g_audioPdo == function.pdo) {
            g_audioPdo = nullptr;
        }
        g_functions.remove_if([&](const auto& entry) { return entry.get() == &function; });
        return status;
    }
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE: irp->IoStatus.Status = STATUS_SUCCESS; return PassDown(function, irp);
    default: return PassDown(function, irp);
    }
}

NTSTATUS DispatchPower(PDEVICE_OBJECT fdo, PIRP irp)
{
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(FunctionOf(fdo)->lower, irp);
}

bool Conflicts(const HidFile& open, bool read, bool write, bool shareRead, bool shareWrite)
{
    const bool exclusive = (!open.shareRead && !open.shareWrite) || (!shareRead && !shareWrite);
    return exclusive || (read && !open.shareRead) || (write && !open.shareWrite) ||
           (open.read && !shareRead) || (open.write && !shareWrite);
}

NTSTATUS DispatchCreate(PDEVICE_OBJECT fdo, PIRP irp)
{
    HidFunction& function = *FunctionOf(fdo);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ACCESS_MASK access = stack->Parameters.Create.SecurityContext != nullptr
                                   ? stack->Parameters.Create.SecurityContext->DesiredAccess
                                   : 0;
    const USHORT share = stack->Parameters.Create.ShareAccess;
    auto file = std::make_unique<HidFile>();
    file->read = (access & FILE_READ_DATA) != 0;
    file->write = (access & FILE_WRITE_DATA) != 0;
    file->shareRead = (share & FILE_SHARE_READ) != 0;
    file->shareWrite = (share & FILE_SHARE_WRITE) != 0;
    std::lock_guard<std::mutex> lock(g_lock);
    if (function.removed) {
        return Complete(irp, STATUS_DEVICE_NOT_CONNECTED);
    }
    if (function.audio && (access & g_faults.openAccess) != 0) {
        return Complete(irp, g_faults.openStatus);
    }
    for (const auto& open : function.files) {
        if (!open->cleanedUp &&
            Conflicts(*open, file->read, file->write, file->shareRead, file->shareWrite)) {
            return Complete(irp, STATUS_SHARING_VIOLATION);
        }
    }
    stack->FileObject->FsContext = file.get();
    function.files.push_back(std::move(file));
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS DispatchCleanup(PDEVICE_OBJECT fdo, PIRP irp)
{
    HidFunction& function = *FunctionOf(fdo);
    auto* file = static_cast<HidFile*>(IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext);
    std::vector<Done> done;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        file->cleanedUp = true;
        const auto ofFile = [file](const PendingRequest& r) { return r.file == file; };
        TakeLocked(function.reads, ofFile, STATUS_CANCELLED, done);
        TakeLocked(function.writes, ofFile, STATUS_CANCELLED, done);
    }
    CompleteAll(done);
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS DispatchClose(PDEVICE_OBJECT fdo, PIRP irp)
{
    HidFunction& function = *FunctionOf(fdo);
    auto* file = static_cast<HidFile*>(IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext);
    {
        std::lock_guard<std::mutex> lock(g_lock);
        function.files.remove_if([file](const auto& entry) { return entry.get() == file; });
    }
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS DispatchRead(PDEVICE_OBJECT fdo, PIRP irp)
{
    HidFunction& function = *FunctionOf(fdo);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    auto* file = static_cast<HidFile*>(stack->FileObject->FsContext);
    const ULONG length = function.caps.inputReportByteLength;
    std::unique_lock<std::mutex> lock(g_lock);
    if (function.removed) {
        return Complete(irp, STATUS_DEVICE_NOT_CONNECTED);
    }
    if (length == 0 || stack->Parameters.Read.Length < length) {
        return Complete(irp, STATUS_INVALID_BUFFER_SIZE);
    }
    if (!file->reports.empty()) {
        RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, file->reports.front().data(), length);
        file->reports.pop_front();
        lock.unlock();
        return Complete(irp, STATUS_SUCCESS, length);
    }
    if (!QueueLocked(function.reads, irp, file, &CancelRead)) {
        lock.unlock();
        Complete(irp, STATUS_CANCELLED);
    }
    return STATUS_PENDING;
}

NTSTATUS DispatchWrite(PDEVICE_OBJECT fdo, PIRP irp)
{
    HidFunction& function = *FunctionOf(fdo);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    auto* file = static_cast<HidFile*>(stack->FileObject->FsContext);
    const ULONG length = stack->Parameters.Write.Length;
    const auto* report = static_cast<const UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    std::unique_lock<std::mutex> lock(g_lock);
    if (function.removed) {
        return Complete(irp, STATUS_DEVICE_NOT_CONNECTED);
    }
    if (function.caps.outputReportByteLength == 0 ||
        length != function.caps.outputReportByteLength) {
        return Complete(irp, STATUS_INVALID_BUFFER_SIZE);
    }
    if (report[0] != 0) {
        return Complete(irp, STATUS_INVALID_PARAMETER); // the collection has no report IDs
    }
    if (function.audio && g_faults.failWrites > 0) {
        --g_faults.failWrites;
        return Complete(irp, g_faults.writeStatus);
    }
    if (function.audio && g_faults.stalled) {
        if (!QueueLocked(function.writes, irp, file, &CancelWrite)) {
            lock.unlock();
            Complete(irp, STATUS_CANCELLED);
        }
        return STATUS_PENDING;
    }
    const NTSTATUS status = DeliverLocked(function, report, length);
    lock.unlock();
    return Complete(irp, status, NT_SUCCESS(status) ? length : 0);
}

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT fdo, PIRP irp)
{
    HidFunction& function = *FunctionOf(fdo);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG room = stack->Parameters.DeviceIoControl.OutputBufferLength;
    const void* answer = nullptr;
    ULONG size = 0;
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case base::kIoctlHidGetCollectionInformation:
        answer = &function.information;
        size = sizeof function.information;
        break;
    case base::kIoctlHidGetPreparsedData:
        answer = &function.caps;
        size = sizeof function.caps;
        break;
    default: return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
    std::unique_lock<std::mutex> lock(g_lock);
    if (function.removed) {
        return Complete(irp, STATUS_DEVICE_NOT_CONNECTED);
    }
    if (room < size) {
        return Complete(irp, STATUS_INVALID_BUFFER_SIZE);
    }
    RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, answer, size);
    lock.unlock();
    return Complete(irp, STATUS_SUCCESS, size);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    HidFunction* function = g_plugging;
    if (function == nullptr) {
        return STATUS_NO_SUCH_DEVICE; // not one of the stand-in's HID devices
    }
    PDEVICE_OBJECT fdo = nullptr;
    NTSTATUS status = IoCreateDevice(driver, sizeof(HidFunction*), nullptr, FILE_DEVICE_UNKNOWN,
                                     FILE_DEVICE_SECURE_OPEN, FALSE, &fdo);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = IoRegisterDeviceInterface(pdo, &kHidInterfaceClass, nullptr, &function->interfaceName);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(fdo);
        return status;
    }
    *static_cast<HidFunction**>(fdo->DeviceExtension) = function;
    function->pdo = pdo;
    function->fdo = fdo;
    function->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    fdo->Flags |= DO_BUFFERED_IO | DO_POWER_PAGABLE;
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->DriverExtension->AddDevice = &AddDevice;
    driver->MajorFunction[IRP_MJ_PNP] = &DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = &DispatchPower;
    driver->MajorFunction[IRP_MJ_CREATE] = &DispatchCreate;
    driver->MajorFunction[IRP_MJ_CLEANUP] = &DispatchCleanup;
    driver->MajorFunction[IRP_MJ_CLOSE] = &DispatchClose;
    driver->MajorFunction[IRP_MJ_READ] = &DispatchRead;
    driver->MajorFunction[IRP_MJ_WRITE] = &DispatchWrite;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = &DispatchDeviceControl;
    return STATUS_SUCCESS;
}

// The IDs Windows gives a HID collection: the USB interface's numbers and
// the top-level collection's usage.
sim::RootDeviceSpec Identity(const HidFunction& function, const wchar_t* interfaceSuffix)
{
    wchar_t device[64];
    std::swprintf(device, std::size(device), L"HID\\VID_%04X&PID_%04X%ls",
                  function.information.vendorId, function.information.productId, interfaceSuffix);
    wchar_t revision[80];
    std::swprintf(revision, std::size(revision), L"HID\\VID_%04X&PID_%04X&REV_%04X%ls",
                  function.information.vendorId, function.information.productId,
                  function.information.versionNumber, interfaceSuffix);
    wchar_t usage[64];
    std::swprintf(usage, std::size(usage), L"HID_DEVICE_UP:%04X_U:%04X", function.caps.usagePage,
                  function.caps.usage);
    wchar_t instance[32];
    std::swprintf(instance, std::size(instance), L"7&%x&0&0000", g_nextInstance++);
    sim::RootDeviceSpec spec;
    spec.deviceId = device;
    spec.instanceId = instance;
    spec.hardwareIds = {revision, device, usage};
    spec.compatibleIds = {kCompatibleId};
    spec.surpriseRemovalOk = true;
    return spec;
}

PDEVICE_OBJECT PlugIn(std::unique_ptr<HidFunction> made, const wchar_t* interfaceSuffix)
{
    if (!g_driverRegistered) {
        g_driverRegistered = true;
        sim::RegisterDriver({kService, &DriverEntry, {kCompatibleId}});
    }
    HidFunction* function = made.get();
    const sim::RootDeviceSpec spec = Identity(*function, interfaceSuffix);
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_functions.push_back(std::move(made));
    }
    g_plugging = function;
    PDEVICE_OBJECT pdo = sim::PlugInRootDevice(spec);
    g_plugging = nullptr;
    if (function->pdo != pdo) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, "sim::PlugInHidDevice",
                             "the HID class did not attach to the new device");
    }
    return pdo;
}

std::unique_ptr<HidFunction> MakeFunction(USHORT vendorId, USHORT productId, USHORT version,
                                          const std::vector<UCHAR>& reportDescriptor)
{
    auto function = std::make_unique<HidFunction>();
    function->caps = ParseHidReportDescriptor(reportDescriptor);
    function->information.descriptorSize = sizeof function->caps;
    function->information.vendorId = vendorId;
    function->information.productId = productId;
    function->information.versionNumber = version;
    return function;
}

HidFunction& AudioFunctionLocked()
{
    HidFunction* function = FindLocked(g_audioPdo);
    if (function == nullptr) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, "sim::SendHidInputReport",
                             "the USB audio device is not plugged in");
    }
    return *function;
}

void ResetHid()
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_functions.clear();
    g_plugging = nullptr;
    g_audioPdo = nullptr;
    g_driverRegistered = false;
    g_faults = Faults{};
    g_nextInstance = 1;
}

void CollectHidProblems(std::vector<std::string>& problems)
{
    std::lock_guard<std::mutex> lock(g_lock);
    for (const auto& function : g_functions) {
        if (!function->audio && !function->removed) {
            problems.push_back("usb: a HID device is still plugged in");
        }
    }
}

const bool g_partAdded =
    (sim::AddMachinePart({"hid class", sim::MachineLayer::Usb, &ResetHid, &CollectHidProblems}),
     true);

} // namespace

void PlugInAudioHid()
{
    auto function = MakeFunction(sim::kUsbTestVendorId, sim::kUsbTestProductId,
                                 sim::kUsbTestDeviceRevision, HidReportDescriptorBytes());
    function->audio = true;
    PDEVICE_OBJECT pdo = PlugIn(std::move(function), L"&MI_04");
    std::lock_guard<std::mutex> lock(g_lock);
    g_audioPdo = pdo;
}

void UnplugAudioHid()
{
    PDEVICE_OBJECT pdo;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        pdo = g_audioPdo;
    }
    if (pdo != nullptr) {
        sim::UnplugRootDevice(pdo);
    }
}

} // namespace usb

namespace sim {

PDEVICE_OBJECT UsbHidPdo()
{
    std::lock_guard<std::mutex> lock(usb::g_lock);
    return usb::g_audioPdo;
}

std::wstring HidInterfacePath(PDEVICE_OBJECT pdo)
{
    std::lock_guard<std::mutex> lock(usb::g_lock);
    usb::HidFunction* function = usb::FindLocked(pdo);
    return function != nullptr && !function->removed ? function->userPath : std::wstring();
}

PDEVICE_OBJECT PlugInHidDevice(const HidDeviceSpec& spec)
{
    return usb::PlugIn(usb::MakeFunction(spec.vendorId, spec.productId, spec.versionNumber,
                                         usb::VendorHidReportDescriptor(spec.inputReportBytes,
                                                                        spec.outputReportBytes)),
                       L"");
}

void UnplugHidDevice(PDEVICE_OBJECT pdo)
{
    UnplugRootDevice(pdo);
}

std::vector<std::vector<UCHAR>> HidOutputReportsOf(PDEVICE_OBJECT pdo)
{
    std::lock_guard<std::mutex> lock(usb::g_lock);
    usb::HidFunction* function = usb::FindLocked(pdo);
    return function != nullptr ? function->reports : std::vector<std::vector<UCHAR>>{};
}

void SendHidInputReport(std::vector<UCHAR> report)
{
    std::vector<usb::Done> done;
    {
        std::lock_guard<std::mutex> lock(usb::g_lock);
        usb::HidFunction& function = usb::AudioFunctionLocked();
        report.resize(function.caps.inputReportByteLength);
        for (const auto& file : function.files) {
            if (!file->read || file->cleanedUp) {
                continue;
            }
            auto waiting = std::find_if(function.reads.begin(), function.reads.end(),
                                        [&](const usb::PendingRequest& r) {
                                            return r.file == file.get() && usb::ClaimLocked(r);
                                        });
            if (waiting != function.reads.end()) {
                RtlCopyMemory(waiting->irp->AssociatedIrp.SystemBuffer, report.data(),
                              report.size());
                done.push_back({waiting->irp, STATUS_SUCCESS, report.size()});
                function.reads.erase(waiting);
            } else {
                if (file->reports.size() == usb::kQueuedInputReports) {
                    file->reports.pop_front(); // the oldest goes, as in the HID class's ring
                }
                file->reports.push_back(report);
            }
        }
    }
    usb::CompleteAll(done);
}

HidReadsPending HidReadsNow()
{
    std::lock_guard<std::mutex> lock(usb::g_lock);
    HidReadsPending reads;
    if (usb::HidFunction* function = usb::FindLocked(usb::g_audioPdo)) {
        for (const usb::PendingRequest& read : function->reads) {
            ++reads.waiting;
            reads.cancelling += read.cancelDeferred ? 1 : 0;
        }
    }
    return reads;
}

void FailHidWrites(uint32_t count, NTSTATUS status)
{
    std::lock_guard<std::mutex> lock(usb::g_lock);
    usb::g_faults.failWrites = count;
    usb::g_faults.writeStatus = status;
}

void StallHidWrites(bool stalled)
{
    std::vector<usb::Done> done;
    {
        std::lock_guard<std::mutex> lock(usb::g_lock);
        usb::g_faults.stalled = stalled;
        usb::HidFunction* function = usb::FindLocked(usb::g_audioPdo);
        if (stalled || function == nullptr) {
            return;
        }
        for (auto it = function->writes.begin(); it != function->writes.end();) {
            if (!usb::ClaimLocked(*it)) {
                ++it;
                continue;
            }
            IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(it->irp);
            const ULONG length = stack->Parameters.Write.Length;
            const NTSTATUS status = usb::DeliverLocked(
                *function, static_cast<const UCHAR*>(it->irp->AssociatedIrp.SystemBuffer), length);
            done.push_back({it->irp, status, NT_SUCCESS(status) ? length : 0});
            it = function->writes.erase(it);
        }
    }
    usb::CompleteAll(done);
}

void FailHidOpens(ULONG accessBits, NTSTATUS status)
{
    std::lock_guard<std::mutex> lock(usb::g_lock);
    usb::g_faults.openAccess = accessBits;
    usb::g_faults.openStatus = status;
}

void DelayHidReadCancellation(std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(usb::g_lock);
    usb::g_faults.cancelDelayNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count();
}

} // namespace sim
