// IDmaChannel over the DMA adapter the adapter's bus hands out
// (IoGetDmaAdapter on its physical device object): one common buffer at a
// time, which the WavePci port's NewMasterDmaChannel gives the miniport.
#include "port_base.h"

namespace pc {

namespace {

constexpr ULONG kDmaTag = 0x6d446350; // "PcDm"

// Owns the DMA adapter it is given and at most one common buffer. Both are returned when the last
// reference goes.
class CDmaChannel : public IDmaChannel, public CUnknown
{
public:
    DECLARE_STD_UNKNOWN();
    CDmaChannel(PDMA_ADAPTER adapter, ULONG maximumLength)
        : CUnknown(nullptr), m_adapter(adapter), m_maximum(maximumLength)
    {
        NameObject(this, "DMA channel");
    }
    ~CDmaChannel() override
    {
        // The buffer has to go first, as freeing it still needs the adapter's operations.
        FreeBuffer();
        m_adapter->DmaOperations->PutDmaAdapter(m_adapter);
    }
    IMP_IDmaChannel;

private:
    PDMA_ADAPTER m_adapter;
    ULONG m_maximum;
    PVOID m_buffer = nullptr;
    PHYSICAL_ADDRESS m_physical{};
    // Length of the allocation, kept apart from m_size, which SetBufferSize may lower. After
    // allocating 65536 and setting 16384, BufferSize gives 16384, while the buffer is still freed
    // with 65536.
    ULONG m_allocated = 0;
    ULONG m_size = 0;
};

// Replaces the base version so that IDmaChannel is found too; the reference is taken through the
// returned interface.
STDMETHODIMP_(NTSTATUS) CDmaChannel::NonDelegatingQueryInterface(REFIID iid, PVOID* object)
{
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IDmaChannel)) {
        *object = PVOID(PDMACHANNEL(this));
        PUNKNOWN(*object)->AddRef();
        return STATUS_SUCCESS;
    }
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
}

// Refuses a zero size, and a second buffer until FreeBuffer has run. The address limit argument is
// not used.
STDMETHODIMP_(NTSTATUS) CDmaChannel::AllocateBuffer(ULONG BufferSize, PPHYSICAL_ADDRESS)
{
    if (m_buffer || BufferSize == 0) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // FALSE asks for uncached memory, and FreeCommonBuffer is passed the same value.
    m_buffer =
        m_adapter->DmaOperations->AllocateCommonBuffer(m_adapter, BufferSize, &m_physical, FALSE);
    if (m_buffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    m_allocated = m_size = BufferSize;
    return STATUS_SUCCESS;
}

// Does nothing without a buffer, so the destructor can call it after the miniport already has.
STDMETHODIMP_(void) CDmaChannel::FreeBuffer()
{
    if (m_buffer) {
        m_adapter->DmaOperations->FreeCommonBuffer(m_adapter, m_allocated, m_physical, m_buffer,
                                                   FALSE);
        m_buffer = nullptr;
        m_allocated = m_size = 0;
    }
}

// Reports the size in use, the same value as BufferSize.
STDMETHODIMP_(ULONG) CDmaChannel::TransferCount()
{
    return m_size;
}
STDMETHODIMP_(ULONG) CDmaChannel::MaximumBufferSize()
{
    return m_maximum;
}
STDMETHODIMP_(ULONG) CDmaChannel::AllocatedBufferSize()
{
    return m_allocated;
}
STDMETHODIMP_(ULONG) CDmaChannel::BufferSize()
{
    return m_size;
}
// Changes only the size in use; the memory stays as allocated.
STDMETHODIMP_(void) CDmaChannel::SetBufferSize(ULONG BufferSize)
{
    ASSERT(BufferSize <= m_allocated);
    m_size = BufferSize;
}
STDMETHODIMP_(PVOID) CDmaChannel::SystemAddress()
{
    return m_buffer;
}
STDMETHODIMP_(PHYSICAL_ADDRESS) CDmaChannel::PhysicalAddress()
{
    return m_physical;
}
STDMETHODIMP_(PADAPTER_OBJECT) CDmaChannel::GetAdapterObject()
{
    return m_adapter;
}
// A plain copy in both directions: CopyTo and CopyFrom each take the destination first.
STDMETHODIMP_(void) CDmaChannel::CopyTo(PVOID Destination, PVOID Source, ULONG ByteCount)
{
    RtlCopyMemory(Destination, Source, ByteCount);
}
STDMETHODIMP_(void) CDmaChannel::CopyFrom(PVOID Destination, PVOID Source, ULONG ByteCount)
{
    RtlCopyMemory(Destination, Source, ByteCount);
}

} // namespace

// Creates a channel for the adapter device and hands the caller one reference. On failure channel
// is null.
NTSTATUS NewDmaChannel(PDEVICE_OBJECT adapterDevice, PDEVICE_DESCRIPTION description,
                       PDMACHANNEL* channel)
{
    *channel = nullptr;
    // The DMA adapter comes from the bus, so it is requested on the physical device object rather
    // than on the adapter's own.
    PDEVICE_OBJECT pdo = PhysicalDeviceOf(adapterDevice);
    ULONG mapRegisters = 0;
    PDMA_ADAPTER adapter = pdo ? IoGetDmaAdapter(pdo, description, &mapRegisters) : nullptr;
    if (adapter == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    CDmaChannel* created =
        new (NonPagedPool, kDmaTag) CDmaChannel(adapter, description->MaximumLength);
    if (created == nullptr) {
        // No channel exists to own the DMA adapter yet, so it is returned here.
        adapter->DmaOperations->PutDmaAdapter(adapter);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Raises the count from 0 to the caller's 1.
    created->AddRef();
    *channel = created;
    return STATUS_SUCCESS;
}

} // namespace pc
