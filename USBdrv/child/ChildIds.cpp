// The child's identifiers: device and hardware ID "BRISOVA\q57mz_01",
// instance ID "0001". Every answer ends in two zeros, so each is also a
// multi-string of one entry.

#include "USBdrv/child/ChildDevice.h"

#include "USBdrv/PoolTags.h"
#include "USBdrv/pnp/DrvPnp.h"

namespace {

constexpr size_t CHILD_ID_CHARS = 64;

struct IdText
{
    WCHAR text[CHILD_ID_CHARS];
    size_t length;
};

void Append(IdText* id, const WCHAR* text)
{
    while (*text != L'\0' && id->length + 1 < CHILD_ID_CHARS) {
        id->text[id->length++] = *text++;
    }
}

// `digits` decimal digits with leading zeros, as "%0Nd" writes them.
void AppendNumber(IdText* id, uint32_t value, uint32_t digits)
{
    WCHAR number[11] = {};
    for (uint32_t i = digits; i-- > 0;) {
        number[i] = static_cast<WCHAR>(L'0' + value % 10);
        value /= 10;
    }
    Append(id, number);
}

// "%ws\%ws_%02d" of the maker, the product and the index.
void FormatDeviceId(IdText* id, uint32_t index)
{
    Append(id, L"BRISOVA");
    Append(id, L"\\");
    Append(id, L"q57mz");
    Append(id, L"_");
    AppendNumber(id, index, 2);
}

bool FormatId(BUS_QUERY_ID_TYPE type, uint32_t index, IdText* id)
{
    switch (type) {
    case BusQueryDeviceID: FormatDeviceId(id, index); return true;
    case BusQueryHardwareIDs:
        Append(id, L"BRISOVA\\q57mz_");
        AppendNumber(id, index, 2);
        return true;
    case BusQueryInstanceID: AppendNumber(id, index, 4); return true;
    default: return false;
    }
}

} // namespace

NTSTATUS ChildQueryId(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    const auto* child = static_cast<DrvPdoExtension*>(deviceObject->DeviceExtension);
    IdText id = {};
    if (!FormatId(IoGetCurrentIrpStackLocation(irp)->Parameters.QueryId.IdType, child->index,
                  &id)) {
        return CompleteRequestInfo(irp, STATUS_NOT_SUPPORTED, 0);
    }
    const size_t bytes = (id.length + 2) * sizeof(WCHAR);
    auto* answer = static_cast<WCHAR*>(ExAllocatePoolWithTag(PagedPool, bytes, POOLTAG_PNP));
    if (answer == nullptr) {
        return CompleteRequestInfo(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    }
    RtlCopyMemory(answer, id.text, id.length * sizeof(WCHAR));
    answer[id.length] = L'\0';
    answer[id.length + 1] = L'\0';
    return CompleteRequestInfo(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(answer));
}
