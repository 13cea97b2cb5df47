/*
 * Exercises pool, lock, event, clock and registry calls as a driver would make them. ProbeCreate
 * allocates a context that ProbeDestroy frees; in between, ProbeCountUnderLock adds one to its
 * pending count, ProbeComplete takes one off, and ProbeWaitIdle waits for the idle event that
 * marks zero. The registry functions need no context: saving and loading share
 * ProbeOpenSettingsValue, and ProbeRegistryRoundTrip uses a key of its own. INITGUID stands ahead
 * of the headers so that DEFINE_GUID defines the GUID and does not merely declare it.
 */
#define INITGUID
#include "km_surface_probe.h"

#include <ntddk.h>

DEFINE_GUID(GUID_PROBE_INTERFACE, 0x1f0e2d3c, 0x4b5a, 0x6978, 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2,
            0xe1, 0xf0);

static_assert(FIELD_OFFSET(PROBE_CONTEXT, lock) == 0, "the lock leads the context");
static_assert(RTL_NUMBER_OF(((PROBE_CONTEXT*)0)->counters) == 4, "four counters");
static_assert(sizeof(ULONG) == 4 && sizeof(LONG) == 4, "32-bit ULONG and LONG");
static_assert(sizeof(ULONG_PTR) == sizeof(void*), "pointer-sized ULONG_PTR");
static_assert(sizeof(KEVENT) == 24 && sizeof(KSPIN_LOCK) == 8, "kernel object sizes");
static_assert(sizeof(LARGE_INTEGER) == 8 && sizeof(GUID) == 16, "record sizes");

// Indexed by the DPFLTR level values, in which trace is 2 and info is 3, so the order must not
// change.
static const CHAR* const g_levelNames[] = {"error", "warning", "trace", "info"};

_Use_decl_annotations_ NTSTATUS ProbeCreate(PPROBE_CONTEXT* context)
{
    PAGED_CODE();
    *context = NULL;
    // Nonpaged, because the spin lock and counters are touched at DISPATCH_LEVEL, where a page
    // fault cannot be handled.
    PPROBE_CONTEXT created =
        (PPROBE_CONTEXT)ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(PROBE_CONTEXT), PROBE_POOLTAG);
    if (created == NULL) {
        DbgPrintEx(DPFLTR_IHVAUDIO_ID, DPFLTR_ERROR_LEVEL, "ProbeCreate: no memory\n");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(created, sizeof(*created));
    KeInitializeSpinLock(&created->lock);
    // Starts signaled to match a pending count of 0, so a wait on a fresh context returns at once.
    KeInitializeEvent(&created->idle, NotificationEvent, TRUE);
    static const WCHAR name[] = L"Probe";
    RtlCopyMemory(created->name, name, sizeof(name));
    ASSERT(RtlCompareMemory(created->name, name, sizeof(name)) == sizeof(name));
    NT_ASSERT(IsEqualGUID(GUID_PROBE_INTERFACE, GUID_PROBE_INTERFACE));

    // Scratch space from paged pool, freed at once: PASSIVE_LEVEL work only.
    PVOID scratch = ExAllocatePool(PagedPool, 32);
    if (scratch != NULL) {
        RtlFillMemory(scratch, 32, 0x5A);
        ExFreePoolWithTag(scratch, 0);
    }
    DbgPrintEx(DPFLTR_IHVAUDIO_ID, DPFLTR_TRACE_LEVEL, "ProbeCreate %ws (%s) at %p\n",
               created->name, g_levelNames[DPFLTR_TRACE_LEVEL], (PVOID)created);
    *context = created;
    return STATUS_SUCCESS;
}

// Each valid call adds two to the counter, one per locking style, and returns the second result: 2
// on a fresh counter, then 4. An index of 4 or more returns 0 and leaves the pending count alone,
// so only a counted call is to be matched by one ProbeComplete.
_Use_decl_annotations_ ULONG ProbeCountUnderLock(PPROBE_CONTEXT context, ULONG index)
{
    KIRQL oldIrql;
    ULONG value;
    if (index >= ARRAYSIZE(context->counters)) {
        return 0;
    }
    KeAcquireSpinLock(&context->lock, &oldIrql);
    value = ++context->counters[index];
    KeReleaseSpinLock(&context->lock, oldIrql);

    // The same under the lock taken at DPC level, as a DPC would.
    oldIrql = KeRaiseIrqlToDpcLevel();
    KeAcquireSpinLockAtDpcLevel(&context->lock);
    value = ++context->counters[index];
    KeReleaseSpinLockFromDpcLevel(&context->lock);
    // Lowered only after the release; a thread that holds a spin lock must stay at DISPATCH_LEVEL,
    // or it could be preempted while others spin.
    KeLowerIrql(oldIrql);

    // Only the step from 0 to 1 clears the event, as only the step from 1 to 0 in ProbeComplete
    // sets it.
    if (InterlockedIncrement(&context->pending) == 1) {
        KeClearEvent(&context->idle);
    }
    return value;
}

_Use_decl_annotations_ NTSTATUS ProbeWaitIdle(PPROBE_CONTEXT context, LONG milliseconds)
{
    LARGE_INTEGER timeout;
    // Relative time in 100 ns units: 5 ms becomes -50000, and 0 polls without waiting. A timeout
    // returns STATUS_TIMEOUT, which NT_SUCCESS accepts, so callers must compare with
    // STATUS_SUCCESS.
    timeout.QuadPart = -10000LL * milliseconds;
    return KeWaitForSingleObject(&context->idle, Executive, KernelMode, FALSE, &timeout);
}

_Use_decl_annotations_ VOID ProbeComplete(PPROBE_CONTEXT context)
{
    if (InterlockedDecrement(&context->pending) == 0) {
        KeSetEvent(&context->idle, IO_NO_INCREMENT, FALSE);
    }
}

// Frees the context without waiting for pending work, so the caller must make sure nobody uses it
// any more. Most calls before the free are made for their own sake and their results dropped.
_Use_decl_annotations_ VOID ProbeDestroy(PPROBE_CONTEXT context)
{
    PAGED_CODE();
    LARGE_INTEGER frequency;
    LARGE_INTEGER start = KeQueryPerformanceCounter(&frequency);
    KeStallExecutionProcessor(10);
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    ULONGLONG interrupt = KeQueryInterruptTime();
    UNREFERENCED_PARAMETER(interrupt);
    LONG previous = KeResetEvent(&context->idle);
    UNREFERENCED_PARAMETER(previous);
    // The reset above leaves the event unsignaled, so this reads 0 and pending is cleared.
    if (KeReadStateEvent(&context->idle) == 0) {
        InterlockedExchange(&context->pending, 0);
    }
    // From 0, the OR returns 0 and stores 0x10; the AND returns 0x10 and stores 0, so mask is
    // 0x10. The add stores 0x10 again, and the compare, given the current value, puts back 0.
    LONG mask = InterlockedOr(&context->pending, 0x10);
    mask = InterlockedAnd(&context->pending, 0x0F) | mask;
    InterlockedExchangeAdd(&context->pending, mask);
    InterlockedCompareExchange(&context->pending, 0, context->pending);
    PVOID slot = NULL;
    InterlockedExchangePointer(&slot, context);
    InterlockedCompareExchangePointer(&slot, NULL, context);
    KeMemoryBarrier();
    // Source and target overlap, which RtlMoveMemory allows and RtlCopyMemory does not: counters
    // a, b, c, d become a, a, b, c.
    RtlMoveMemory(&context->counters[1], &context->counters[0], 3 * sizeof(ULONG));
    if (!RtlEqualMemory(&start, &start, sizeof(start))) {
        KeBugCheckEx(0xE2, 0, 0, 0, 0);
    }
    DbgPrint("ProbeDestroy after %I64d ticks of %I64d Hz\n",
             KeQueryPerformanceCounter(NULL).QuadPart - start.QuadPart, frequency.QuadPart);
    // Steps back from the idle member to the start of the context, the address the pool returned;
    // the tag must match the allocation's as well.
    PPROBE_CONTEXT self = CONTAINING_RECORD(&context->idle, PROBE_CONTEXT, idle);
    ExFreePoolWithTag(self, PROBE_POOLTAG);
}

// ---------------------------------------------------------------- registry

#define PROBE_SETTINGS_KEY (PLUGPLAY_REGKEY_DRIVER | PLUGPLAY_REGKEY_CURRENT_HWPROFILE)
// Room in front of the data for the fixed fields and the value's name.
#define PROBE_VALUE_HEADROOM 76

// name.Buffer points into the structure's own nameBuffer, so a copy would still refer to the
// original's storage.
typedef struct _PROBE_SETTINGS_VALUE
{
    HANDLE key;
    UNICODE_STRING name;
    WCHAR nameBuffer[26];
} PROBE_SETTINGS_VALUE;

// Opens the device's key and names the value in it.
static NTSTATUS ProbeOpenSettingsValue(PDEVICE_OBJECT physicalDevice, ACCESS_MASK access,
                                       PROBE_SETTINGS_VALUE* value)
{
    UNICODE_STRING prefix;
    RtlInitUnicodeString(&prefix, L"Probe");
    value->name.Buffer = value->nameBuffer;
    value->name.Length = 0;
    // MaximumLength has to be set before the copy and append, which use it as their limit.
    // "ProbeSettings" takes 13 of the 26 characters.
    value->name.MaximumLength = sizeof(value->nameBuffer);
    RtlCopyUnicodeString(&value->name, &prefix);
    RtlAppendUnicodeToString(&value->name, L"Settings");
    // The key is valid only if this succeeds, and the caller then has to close it.
    return IoOpenDeviceRegistryKey(physicalDevice, PROBE_SETTINGS_KEY, access, &value->key);
}

_Use_decl_annotations_ NTSTATUS ProbeSaveSettings(PDEVICE_OBJECT physicalDevice, PUCHAR block,
                                                  ULONG length)
{
    PAGED_CODE();
    PROBE_SETTINGS_VALUE value;
    NTSTATUS status = ProbeOpenSettingsValue(physicalDevice, KEY_WRITE, &value);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = ZwSetValueKey(value.key, &value.name, 0, REG_BINARY, block, length);
    ZwClose(value.key);
    return status;
}

// Reads at most length bytes into block. A shorter stored value succeeds and leaves the rest of
// block as it was, without telling the caller how much was copied.
_Use_decl_annotations_ NTSTATUS ProbeLoadSettings(PDEVICE_OBJECT physicalDevice, PUCHAR block,
                                                  ULONG length)
{
    PAGED_CODE();
    PROBE_SETTINGS_VALUE value;
    NTSTATUS status = ProbeOpenSettingsValue(physicalDevice, KEY_READ, &value);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The fixed fields take 20 bytes and the 13-character name 26, so 46 of the 76 are used before
    // any alignment.
    const ULONG bufferLength = length + PROBE_VALUE_HEADROOM;
    PKEY_VALUE_FULL_INFORMATION info =
        (PKEY_VALUE_FULL_INFORMATION)ExAllocatePoolWithTag(PagedPool, bufferLength, PROBE_POOLTAG);
    if (info == NULL) {
        status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
        ULONG resultLength;
        status = ZwQueryValueKey(value.key, &value.name, KeyValueFullInformation, info,
                                 bufferLength, &resultLength);
        if (NT_SUCCESS(status)) {
            // The spare headroom lets a slightly oversized value through the query: with length 64
            // the buffer is 140 bytes, and 70 bytes of data still fit. This check keeps them from
            // overrunning block.
            if (info->DataLength > length) {
                status = STATUS_BUFFER_TOO_SMALL;
            } else {
                RtlCopyMemory(block, (PUCHAR)info + info->DataOffset, info->DataLength);
            }
        }
        ExFreePoolWithTag(info, PROBE_POOLTAG);
    }
    ZwClose(value.key);
    return status;
}

// Returns the number read back, or 0 on failure, so a number of 0 cannot be told from an error.
// The key must not exist beforehand.
_Use_decl_annotations_ ULONG ProbeRegistryRoundTrip(PCWSTR keyName, ULONG number)
{
    PAGED_CODE();
    WCHAR pathBuffer[128];
    UNICODE_STRING path;
    path.Buffer = pathBuffer;
    path.Length = 0;
    path.MaximumLength = sizeof(pathBuffer);
    // The prefix fills 27 of the 128 characters. An append that does not fit fails without cutting
    // the text short.
    if (!NT_SUCCESS(RtlAppendUnicodeToString(&path, L"\\Registry\\Machine\\Software\\")) ||
        !NT_SUCCESS(RtlAppendUnicodeToString(&path, keyName))) {
        return 0;
    }
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &path, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, NULL,
                               NULL);
    HANDLE key;
    ULONG disposition;
    if (!NT_SUCCESS(ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, NULL, REG_OPTION_NON_VOLATILE,
                                &disposition))) {
        return 0;
    }
    ZwClose(key);
    // The reopen by name runs only for a newly created key, so an existing key's values are left
    // alone.
    if (disposition != REG_CREATED_NEW_KEY ||
        !NT_SUCCESS(ZwOpenKey(&key, KEY_READ | KEY_WRITE, &attributes))) {
        return 0;
    }

    static const WCHAR text[] = L"probe";
    // The literal's own terminator supplies the second closing null that a REG_MULTI_SZ list
    // needs; sizeof counts it, giving five characters.
    static const WCHAR list[] = L"a\0b\0";
    UNICODE_STRING textName;
    UNICODE_STRING numberName;
    UNICODE_STRING listName;
    RtlInitUnicodeString(&textName, L"Text");
    RtlInitUnicodeString(&numberName, L"Number");
    RtlInitUnicodeString(&listName, L"List");
    ZwSetValueKey(key, &textName, 0, REG_SZ, (PVOID)text, sizeof(text));
    ZwSetValueKey(key, &numberName, 0, REG_DWORD, &number, sizeof(number));
    ZwSetValueKey(key, &listName, 0, REG_MULTI_SZ, (PVOID)list, sizeof(list));

    struct
    {
        KEY_VALUE_PARTIAL_INFORMATION info;
        // The information structure ends in a one-byte data array, so this adds space for the
        // ULONG that runs past it.
        UCHAR room[sizeof(ULONG)];
    } answer;
    ULONG resultLength;
    ULONG read = 0;
    if (NT_SUCCESS(ZwQueryValueKey(key, &numberName, KeyValuePartialInformation, &answer,
                                   sizeof(answer), &resultLength)) &&
        answer.info.Type == REG_DWORD && answer.info.DataLength == sizeof(ULONG)) {
        RtlCopyMemory(&read, answer.info.Data, sizeof(read));
    }
    UNICODE_STRING upper;
    RtlInitUnicodeString(&upper, L"TEXT");
    // The names match only when case is ignored. Registry value names ignore case too, so deleting
    // "TEXT" removes "Text".
    if (RtlEqualUnicodeString(&textName, &upper, TRUE) &&
        RtlCompareUnicodeString(&textName, &upper, FALSE) != 0) {
        ZwDeleteValueKey(key, &upper);
    }
    ZwClose(key);
    return read;
}
