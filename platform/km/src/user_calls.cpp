// System calls for the user-mode layer: each runs as a call of the current
// process's program (previous mode UserMode) on its handle table.
#include "handle_table.h"
#include "object_table.h"
#include "process_state.h"
#include "system_call.h"
#include "user_io.h"

#include <km/user_calls.h>

#include <sim/verifier.h>

namespace {

struct EventObject
{
    KEVENT event;
};

void DestroyEvent(void* object)
{
    delete static_cast<EventObject*>(object);
}

// The event behind a handle of the caller, referenced; null with the status.
PKEVENT ReferenceEvent(void* handle, ACCESS_MASK access, NTSTATUS* status)
{
    PVOID object = nullptr;
    *status =
        km::ReferenceObjectByHandle(handle, access, *ExEventObjectType, UserMode, &object, nullptr);
    return static_cast<PKEVENT>(object);
}

// Runs `change` on the event of a handle that grants EVENT_MODIFY_STATE.
template <typename Change> NTSTATUS WithEvent(void* handle, Change change)
{
    NTSTATUS status;
    PKEVENT event = ReferenceEvent(handle, EVENT_MODIFY_STATE, &status);
    if (event != nullptr) {
        change(event);
        ObDereferenceObject(event);
    }
    return status;
}

} // namespace

namespace km::user {

Status CreateEvent(bool manualReset, bool initialState, std::uint32_t access, void** handle)
{
    km::SystemCall call("CreateEvent");
    auto* event = new EventObject{};
    KeInitializeEvent(&event->event, manualReset ? NotificationEvent : SynchronizationEvent,
                      initialState ? TRUE : FALSE);
    km::InsertObject(event, ObjectKind::Event, &DestroyEvent);
    *handle = km::InsertObjectHandle(event, access, false, "CreateEvent");
    // The handle holds the object now.
    ObDereferenceObject(event);
    return STATUS_SUCCESS;
}

Status SetEvent(void* handle)
{
    km::SystemCall call("SetEvent");
    return WithEvent(handle, [](PKEVENT event) { KeSetEvent(event, 0, FALSE); });
}

Status ResetEvent(void* handle)
{
    km::SystemCall call("ResetEvent");
    return WithEvent(handle, [](PKEVENT event) { KeClearEvent(event); });
}

Status CloseHandle(void* handle)
{
    km::SystemCall call("CloseHandle");
    return km::CloseProcessHandle(handle);
}

Status OpenDevice(const wchar_t* path, std::uint32_t access, std::uint32_t shareAccess,
                  bool overlapped, void** handle)
{
    km::SystemCall call("CreateFileW");
    return km::OpenDeviceFile(path, access, shareAccess, !overlapped, handle);
}

Status DeviceControl(void* handle, std::uint32_t code, const void* input, std::uint32_t inputLength,
                     void* output, std::uint32_t outputLength, std::uint64_t* information)
{
    km::SystemCall call("DeviceIoControl");
    ULONG_PTR transferred = 0;
    const NTSTATUS status =
        km::ControlDeviceFile(handle, code, input, inputLength, output, outputLength, &transferred);
    *information = transferred;
    return status;
}

Status ReadDevice(void* handle, void* buffer, std::uint32_t length, const OverlappedTarget* target,
                  std::uint64_t* information)
{
    km::SystemCall call("ReadFile");
    ULONG_PTR transferred = 0;
    const NTSTATUS status =
        km::TransferDeviceFile(handle, true, buffer, length, target, &transferred);
    *information = transferred;
    return status;
}

Status WriteDevice(void* handle, const void* buffer, std::uint32_t length,
                   const OverlappedTarget* target, std::uint64_t* information)
{
    km::SystemCall call("WriteFile");
    ULONG_PTR transferred = 0;
    const NTSTATUS status = km::TransferDeviceFile(handle, false, const_cast<void*>(buffer), length,
                                                   target, &transferred);
    *information = transferred;
    return status;
}

Status CancelDeviceIo(void* handle, bool anyThread, const void* key)
{
    km::SystemCall call(anyThread ? "CancelIoEx" : "CancelIo");
    return km::CancelDeviceFileIo(handle, anyThread, key);
}

std::uint32_t DosErrorOf(Status status)
{
    // The mapping of the statuses the machine produces, as Windows maps them.
    switch (static_cast<NTSTATUS>(status)) {
    case STATUS_SUCCESS: return 0;                   // ERROR_SUCCESS
    case STATUS_TIMEOUT: return 258;                 // WAIT_TIMEOUT
    case STATUS_PENDING: return 997;                 // ERROR_IO_PENDING
    case STATUS_DATATYPE_MISALIGNMENT: return 998;   // ERROR_NOACCESS
    case STATUS_BUFFER_OVERFLOW: return 234;         // ERROR_MORE_DATA
    case STATUS_DEVICE_BUSY: return 170;             // ERROR_BUSY
    case STATUS_UNSUCCESSFUL: return 31;             // ERROR_GEN_FAILURE
    case STATUS_NOT_IMPLEMENTED: return 1;           // ERROR_INVALID_FUNCTION
    case STATUS_ACCESS_VIOLATION: return 998;        // ERROR_NOACCESS
    case STATUS_INVALID_HANDLE: return 6;            // ERROR_INVALID_HANDLE
    case STATUS_INVALID_PARAMETER: return 87;        // ERROR_INVALID_PARAMETER
    case STATUS_NO_SUCH_DEVICE: return 2;            // ERROR_FILE_NOT_FOUND
    case STATUS_INVALID_DEVICE_REQUEST: return 1;    // ERROR_INVALID_FUNCTION
    case STATUS_NO_MEMORY: return 8;                 // ERROR_NOT_ENOUGH_MEMORY
    case STATUS_ACCESS_DENIED: return 5;             // ERROR_ACCESS_DENIED
    case STATUS_BUFFER_TOO_SMALL: return 122;        // ERROR_INSUFFICIENT_BUFFER
    case STATUS_OBJECT_TYPE_MISMATCH: return 6;      // ERROR_INVALID_HANDLE
    case STATUS_OBJECT_NAME_INVALID: return 123;     // ERROR_INVALID_NAME
    case STATUS_OBJECT_NAME_NOT_FOUND: return 2;     // ERROR_FILE_NOT_FOUND
    case STATUS_OBJECT_PATH_SYNTAX_BAD: return 161;  // ERROR_BAD_PATHNAME
    case STATUS_DELETE_PENDING: return 5;            // ERROR_ACCESS_DENIED
    case STATUS_PRIVILEGE_NOT_HELD: return 1314;     // ERROR_PRIVILEGE_NOT_HELD
    case STATUS_INSUFFICIENT_RESOURCES: return 1450; // ERROR_NO_SYSTEM_RESOURCES
    case STATUS_DEVICE_NOT_READY: return 21;         // ERROR_NOT_READY
    case STATUS_NOT_SUPPORTED: return 50;            // ERROR_NOT_SUPPORTED
    case STATUS_CANCELLED: return 995;               // ERROR_OPERATION_ABORTED
    case STATUS_DEVICE_REMOVED: return 1617;         // ERROR_DEVICE_REMOVED
    case STATUS_SHARING_VIOLATION: return 32;        // ERROR_SHARING_VIOLATION
    case STATUS_DEVICE_NOT_CONNECTED: return 1167;   // ERROR_DEVICE_NOT_CONNECTED
    case STATUS_NOT_FOUND: return 1168;              // ERROR_NOT_FOUND
    case STATUS_INVALID_BUFFER_SIZE: return 1784;    // ERROR_INVALID_USER_BUFFER
    case STATUS_INVALID_USER_BUFFER: return 1784;    // ERROR_INVALID_USER_BUFFER
    default: return 317;                             // ERROR_MR_MID_NOT_FOUND
    }
}

} // namespace km::user
