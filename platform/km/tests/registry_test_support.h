// Driver-style helpers for the registry tests: one call each, with the
// object attributes and counted strings a driver would build.
#pragma once

#include <wdm.h>

#include <cstdint>
#include <vector>

namespace registry_test {

// A null root means that the path is absolute, otherwise it is relative to that key. The
// attributes point at the counted string, which points at the caller's text, so all of them must
// live until the call returns. The caller closes the handle.
inline NTSTATUS CreateKey(PCWSTR path, HANDLE* key, ULONG* disposition = nullptr,
                          HANDLE root = nullptr, ACCESS_MASK access = KEY_ALL_ACCESS)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, root,
                               nullptr);
    return ZwCreateKey(key, access, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, disposition);
}

// The given flags replace the default and do not add to it: passing only OBJ_CASE_INSENSITIVE
// yields a process handle, not a kernel one.
inline NTSTATUS OpenKey(PCWSTR path, HANDLE* key, ACCESS_MASK access = KEY_READ,
                        HANDLE root = nullptr, ULONG attributeFlags = OBJ_KERNEL_HANDLE)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, attributeFlags, root, nullptr);
    return ZwOpenKey(key, access, &attributes);
}

// The size is in bytes, and a string has to count its own terminator. The cast is needed because
// ZwSetValueKey takes a non-const pointer for data it only reads.
inline NTSTATUS SetValue(HANDLE key, PCWSTR valueName, ULONG type, const void* data, ULONG size)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, valueName);
    return ZwSetValueKey(key, &name, 0, type, const_cast<void*>(data), size);
}

inline NTSTATUS Query(HANDLE key, PCWSTR valueName, KEY_VALUE_INFORMATION_CLASS informationClass,
                      void* buffer, ULONG length, ULONG* resultLength)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, valueName);
    return ZwQueryValueKey(key, &name, informationClass, buffer, length, resultLength);
}

// A value's type and data, read the way drivers size their buffer: ask
// with none, then again with what the first answer said.
inline NTSTATUS ReadValue(HANDLE key, PCWSTR valueName, ULONG* type, std::vector<uint8_t>* data)
{
    ULONG needed = 0;
    NTSTATUS status = Query(key, valueName, KeyValuePartialInformation, nullptr, 0, &needed);
    // Any other answer goes straight back to the caller with the outputs untouched, such as "not
    // found" for a missing value or "access denied".
    if (status != STATUS_BUFFER_TOO_SMALL) {
        return status;
    }
    // The length includes the fixed fields: a DWORD needs 12 + 4 = 16 bytes.
    std::vector<uint8_t> buffer(needed);
    // The second call can still fail, for instance if the value grew in between, so its status is
    // checked too.
    status = Query(key, valueName, KeyValuePartialInformation, buffer.data(), needed, &needed);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const auto* info = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(buffer.data());
    *type = info->Type;
    // Only the data is copied, without the header. A value with no data gives an empty vector.
    data->assign(info->Data, info->Data + info->DataLength);
    return status;
}

// Copies an object's bytes in memory order, so that they can be compared with registry data.
inline std::vector<uint8_t> BytesOf(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size);
}

} // namespace registry_test
