// Counted Unicode strings. Lengths are in bytes and always whole WCHARs;
// a destination is null-terminated only where its buffer has room.
#include <wdm.h>

#include <base/upcase.h>

#include <cstring>
#include <cwchar>

namespace {

// The largest byte count a USHORT length holds in whole WCHARs.
constexpr USHORT kMaxStringBytes = 0xFFFF / sizeof(WCHAR) * sizeof(WCHAR);

void TerminateIfRoom(PUNICODE_STRING string)
{
    if (string->Length + sizeof(WCHAR) <= string->MaximumLength) {
        string->Buffer[string->Length / sizeof(WCHAR)] = L'\0';
    }
}

NTSTATUS Append(PUNICODE_STRING destination, PCWSTR source, SIZE_T bytes)
{
    if (destination->Length + bytes > destination->MaximumLength) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (bytes > 0) {
        std::memmove(destination->Buffer + destination->Length / sizeof(WCHAR), source, bytes);
    }
    destination->Length = static_cast<USHORT>(destination->Length + bytes);
    TerminateIfRoom(destination);
    return STATUS_SUCCESS;
}

} // namespace

VOID NTAPI RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString)
{
    DestinationString->Buffer = const_cast<PWCH>(SourceString);
    if (SourceString == nullptr) {
        DestinationString->Length = 0;
        DestinationString->MaximumLength = 0;
        return;
    }
    SIZE_T bytes = std::wcslen(SourceString) * sizeof(WCHAR);
    // Too long a string is cut to what the lengths can count, terminator included.
    if (bytes > kMaxStringBytes - sizeof(WCHAR)) {
        bytes = kMaxStringBytes - sizeof(WCHAR);
    }
    DestinationString->Length = static_cast<USHORT>(bytes);
    DestinationString->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
}

VOID NTAPI RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString)
{
    if (SourceString == nullptr) {
        DestinationString->Length = 0;
        return;
    }
    USHORT bytes = SourceString->Length < DestinationString->MaximumLength
                       ? SourceString->Length
                       : DestinationString->MaximumLength;
    bytes = static_cast<USHORT>(bytes / sizeof(WCHAR) * sizeof(WCHAR));
    if (bytes > 0) {
        std::memmove(DestinationString->Buffer, SourceString->Buffer, bytes);
    }
    DestinationString->Length = bytes;
    TerminateIfRoom(DestinationString);
}

NTSTATUS NTAPI RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source)
{
    if (Source == nullptr) {
        return STATUS_SUCCESS;
    }
    return Append(Destination, Source, std::wcslen(Source) * sizeof(WCHAR));
}

NTSTATUS NTAPI RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source)
{
    return Append(Destination, Source->Buffer, Source->Length);
}

LONG NTAPI RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                                   BOOLEAN CaseInSensitive)
{
    const SIZE_T length1 = String1->Length / sizeof(WCHAR);
    const SIZE_T length2 = String2->Length / sizeof(WCHAR);
    const SIZE_T common = length1 < length2 ? length1 : length2;
    for (SIZE_T i = 0; i < common; ++i) {
        WCHAR c1 = String1->Buffer[i];
        WCHAR c2 = String2->Buffer[i];
        if (CaseInSensitive) {
            c1 = base::UpcaseChar(c1);
            c2 = base::UpcaseChar(c2);
        }
        if (c1 != c2) {
            return c1 < c2 ? -1 : 1;
        }
    }
    return length1 == length2 ? 0 : (length1 < length2 ? -1 : 1);
}

BOOLEAN NTAPI RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                                    BOOLEAN CaseInSensitive)
{
    return String1->Length == String2->Length &&
           RtlCompareUnicodeString(String1, String2, CaseInSensitive) == 0;
}
