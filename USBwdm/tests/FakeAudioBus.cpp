#include "FakeAudioBus.h"

#include "USBdrv/device/DrvDevice.h"
#include "shared/DrvControlGuid.h"

#include <sim/io.h>
#include <sim/test_bus.h>
#include <wdmguid.h>

#include <km_atomics.h>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

namespace wdmtest {
namespace {

constexpr uint32_t kDirections = 2;
constexpr uint32_t kSubdevices = 16;
constexpr uint32_t kPins = 16;

struct NotifyEntry
{
    volatile uint32_t enabled;
    BusNotifyCallback* volatile callback;
    void* volatile context;
};

struct BusState
{
    CDrvDevice* device = nullptr;
    NotifyEntry table[kDirections][kSubdevices][kPins] = {};
    std::mutex logLock;
    std::vector<BusRequest> log;
    FakeBusFaults faults;
    volatile LONG references = 0;
};

BusState* g_bus = nullptr;

CUsbCommon* Engine()
{
    return g_bus->device->m_pUsbCommon;
}

void Log(const BusRequest& request)
{
    std::lock_guard<std::mutex> hold(g_bus->logLock);
    g_bus->log.push_back(request);
}

// Subdevice s addresses Windows-audio channels 2s and 2s + 1.
template <typename Action> void ForEachChannel(uint32_t subdevice, uint32_t channels, Action action)
{
    for (uint32_t i = 0; i < channels; ++i) {
        action(2 * subdevice + i, i);
    }
}

void Dispatch(void* busContext, uint32_t code, void* params)
{
    CDrvDevice* device = static_cast<CDrvDevice*>(busContext);
    CUsbCommon* engine = Engine();
    switch (code) {
    case BUSREQ_REGISTER_NOTIFY: {
        auto* p = static_cast<BusNotifyParams*>(params);
        Log({code, p->capture, p->subdevice, p->pin, 0, p->callback != nullptr});
        NotifyEntry& entry = g_bus->table[p->capture][p->subdevice][p->pin];
        if (p->context != nullptr) {
            entry.callback = p->callback;
            entry.context = p->context;
            WriteReleaseU32(&entry.enabled, 1);
        } else {
            WriteReleaseU32(&entry.enabled, 0);
            entry.callback = p->callback;
            entry.context = nullptr;
        }
        break;
    }
    case BUSREQ_SET_CAPTURE_BUFFER: {
        auto* p = static_cast<BusBufferParams*>(params);
        Log({code, p->capture, p->subdevice, p->pin, p->channels, p->buffer != nullptr});
        ForEachChannel(p->subdevice, p->channels, [&](uint32_t channel, uint32_t i) {
            engine->SetClientBuffer(DrvClientKind::MME, p->capture, channel, 0,
                                    p->buffer != nullptr ? p->buffer + i : nullptr, p->stride);
        });
        break;
    }
    case BUSREQ_START:
    case BUSREQ_STOP: {
        auto* p = static_cast<BusStreamParams*>(params);
        Log({code, p->capture, p->subdevice, p->pin, p->channels, false});
        if (code == BUSREQ_STOP && p->capture == BUS_STOP_ALL) {
            engine->SetStreaming(0);
            break;
        }
        if (code == BUSREQ_STOP) {
            engine->ClearPeaks();
        }
        ForEachChannel(p->subdevice, p->channels, [&](uint32_t channel, uint32_t) {
            engine->EnableChannel(DrvClientKind::MME, p->capture, channel,
                                  code == BUSREQ_START ? 1 : 0);
        });
        break;
    }
    case BUSREQ_SET_FORMAT: {
        auto* p = static_cast<BusFormatParams*>(params);
        Log({code, p->capture, p->subdevice, 0, p->channels, false});
        engine->SetPendingNonPcm(p->nonPcm);
        engine->SetSampleWidths(p->sampleRate);
        const NTSTATUS status = engine->ChangeRateWithFormat(p->sampleRate);
        p->status = uint32_t(g_bus->faults.failSetFormat ? STATUS_DEVICE_NOT_READY : status);
        break;
    }
    case BUSREQ_GET_SAMPLE_RATE: {
        auto* p = static_cast<BusRateParams*>(params);
        Log({code, 0, 0, 0, 0, false});
        p->currentRate = engine->GetSampleRate(p->requestedRate);
        break;
    }
    case BUSREQ_GET_BUFFER_FRAMES: {
        Log({code, 0, 0, 0, 0, false});
        static_cast<BusFramesParams*>(params)->frames = engine->GetLatency();
        break;
    }
    case BUSREQ_SET_RING_BUFFER: {
        auto* p = static_cast<BusRingParams*>(params);
        Log({code, p->capture, p->subdevice, p->pin, p->channels, p->ring != nullptr});
        ForEachChannel(p->subdevice, p->channels, [&](uint32_t channel, uint32_t) {
            engine->SetClientRing(DrvClientKind::MME, p->capture, channel, p->ring);
        });
        break;
    }
    case BUSREQ_IS_CLIENT_ACTIVE: {
        auto* p = static_cast<BusClientParams*>(params);
        Log({code, uint32_t(p->direction), 0, 0, 0, false});
        p->active = QueryClientActive(device, p->kind, p->direction);
        break;
    }
    default: Log({code, 0, 0, 0, 0, false}); break;
    }
}

void Walk(uint32_t capture, const uint32_t (&pins)[2])
{
    for (uint32_t subdevice = 0; subdevice < 2; ++subdevice) {
        for (uint32_t pin : pins) {
            NotifyEntry& entry = g_bus->table[capture][subdevice][pin];
            if (ReadAcquireU32(&entry.enabled) != 1) {
                continue;
            }
            BusNotifyCallback* callback = entry.callback;
            void* context = entry.context;
            if (callback != nullptr) {
                callback(capture, pin, context);
            }
        }
    }
}

void NotifyRender(CDrvDevice*)
{
    Walk(DRVDIR_OUTPUT, {0, 6});
}

void NotifyCapture(CDrvDevice*)
{
    Walk(DRVDIR_INPUT, {2, 6});
}

uint32_t AsioEvent(CDrvDevice* device)
{
    return SignalAsioEvent(device);
}

void InputLost(CDrvDevice* device)
{
    SignalInputLost(device);
}

const UsbCommonCallOuts g_callOuts = {&NotifyCapture, &AsioEvent, &NotifyRender, &InputLost};

void Reference(void*)
{
    InterlockedIncrement(&g_bus->references);
}

void Dereference(void*)
{
    InterlockedDecrement(&g_bus->references);
}

VOID NTAPI PutAdapter(PDMA_ADAPTER adapter)
{
    ExFreePool(adapter);
}

PVOID NTAPI AllocateCommon(PDMA_ADAPTER, ULONG length, PPHYSICAL_ADDRESS physical, BOOLEAN)
{
    PVOID buffer = ExAllocatePoolWithTag(NonPagedPool, length, 0x31316f51); // "Qo11"
    physical->QuadPart = 0;
    return buffer;
}

VOID NTAPI FreeCommon(PDMA_ADAPTER, ULONG, PHYSICAL_ADDRESS, PVOID buffer, BOOLEAN)
{
    ExFreePool(buffer);
}

DMA_OPERATIONS g_dmaOperations = [] {
    DMA_OPERATIONS operations{};
    operations.Size = sizeof operations;
    operations.PutDmaAdapter = PutAdapter;
    operations.AllocateCommonBuffer = AllocateCommon;
    operations.FreeCommonBuffer = FreeCommon;
    return operations;
}();

PDMA_ADAPTER NTAPI GetAdapter(PVOID, PDEVICE_DESCRIPTION, PULONG)
{
    auto* adapter = static_cast<PDMA_ADAPTER>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(DMA_ADAPTER), 0x32326f51)); // "Qo22"
    adapter->Version = 1;
    adapter->Size = sizeof(DMA_ADAPTER);
    adapter->DmaOperations = &g_dmaOperations;
    return adapter;
}

VOID NTAPI NoReference(PVOID) {}

NTSTATUS AnswerQueryInterface(PIO_STACK_LOCATION stack, NTSTATUS status)
{
    const auto& query = stack->Parameters.QueryInterface;
    if (IsEqualGUID(*query.InterfaceType, GUID_DEVINTERFACE_DRVCONTROL)) {
        if (!NT_SUCCESS(g_bus->faults.queryInterface)) {
            return g_bus->faults.queryInterface;
        }
        auto* bus = reinterpret_cast<AUDIO_BUS_INTERFACE*>(query.Interface);
        bus->Size = sizeof(AUDIO_BUS_INTERFACE);
        bus->Version = AUDIO_BUS_INTERFACE_VERSION;
        bus->Context = g_bus;
        bus->InterfaceReference = &Reference;
        bus->InterfaceDereference = &Dereference;
        bus->BusDispatch = &Dispatch;
        bus->BusContext = g_bus->device;
        bus->SubdeviceIndex = 1;
        InterlockedIncrement(&g_bus->references);
        return STATUS_SUCCESS;
    }
    if (IsEqualGUID(*query.InterfaceType, GUID_BUS_INTERFACE_STANDARD)) {
        auto* bus = reinterpret_cast<BUS_INTERFACE_STANDARD*>(query.Interface);
        std::memset(bus, 0, sizeof *bus);
        bus->Size = sizeof *bus;
        bus->Version = 1;
        bus->InterfaceReference = NoReference;
        bus->InterfaceDereference = NoReference;
        bus->GetDmaAdapter = GetAdapter;
        return STATUS_SUCCESS;
    }
    return status;
}

// The child gives the interface's reference back at its removal.
void BusRemoved()
{
    if (g_bus->references > 0) {
        InterlockedDecrement(&g_bus->references);
    }
}

} // namespace

void FakeAudioBus::Create(CDrvDevice* device)
{
    g_bus = new BusState;
    g_bus->device = device;
    device->m_pUsbCommon->m_callOuts = &g_callOuts;
    ASSERT_EQ(
        sim::CreateTestBus(L"\\Driver\\q57wdmtestbus", {AnswerQueryInterface, BusRemoved}, &m_bus),
        STATUS_SUCCESS);
}

void FakeAudioBus::Destroy()
{
    sim::DestroyTestBus(&m_bus);
    delete g_bus;
    g_bus = nullptr;
}

std::vector<BusRequest> FakeAudioBus::Requests() const
{
    std::lock_guard<std::mutex> hold(g_bus->logLock);
    return g_bus->log;
}

std::vector<uint32_t> FakeAudioBus::Codes() const
{
    std::vector<uint32_t> codes;
    for (const BusRequest& request : Requests()) {
        codes.push_back(request.code);
    }
    return codes;
}

void FakeAudioBus::ClearRequests()
{
    std::lock_guard<std::mutex> hold(g_bus->logLock);
    g_bus->log.clear();
}

FakeBusFaults& FakeAudioBus::Faults()
{
    return g_bus->faults;
}

long FakeAudioBus::InterfaceReferences() const
{
    return g_bus->references;
}

uint32_t FakeAudioBus::RegisteredCallbacks() const
{
    uint32_t count = 0;
    for (auto& direction : g_bus->table) {
        for (auto& subdevice : direction) {
            for (const NotifyEntry& entry : subdevice) {
                count += ReadAcquireU32(&entry.enabled);
            }
        }
    }
    return count;
}

} // namespace wdmtest
