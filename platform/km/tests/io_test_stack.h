// A device stack of small test drivers, one driver per layer, bottom first.
// Each layer's dispatch routine does what its Behaviour says, and every
// completion routine that runs records where and how it ran.
#pragma once

#include <wdm.h>

#include <mutex>
#include <vector>

namespace iotest {

enum class Behaviour
{
    CompleteInline,       // completes with `status` on the caller's stack
    Pend,                 // marks pending, parks the IRP, returns STATUS_PENDING
    ForwardWithRoutine,   // copies its location down, sets a recording routine
    ForwardSkipping,      // skips its location, no routine
    ForwardAndWait,       // routine returns MORE_PROCESSING_REQUIRED; completes after
    PendWithCancelRoutine // like Pend, with a cancel routine that completes CANCELLED
};

struct Layer
{
    Behaviour behaviour;
    NTSTATUS status = STATUS_SUCCESS; // what CompleteInline / CompletePending complete with
    bool propagatePending = true;     // the recording routine's IoMarkIrpPending rule
    bool markPending = true;          // Pend's IoMarkIrpPending
};

struct CompletionCall
{
    int layer; // whose routine ran; -1 for the originator's
    KIRQL irql;
    PDEVICE_OBJECT device;
    BOOLEAN pendingReturned;
    NTSTATUS status;
};

struct LayerExtension
{
    int index;
    Layer layer;
    PDEVICE_OBJECT self;
    PDEVICE_OBJECT lower;
    PIRP parked;
    ULONG dispatched;
    KIRQL cancelIrql;
    SIZE_T locksHeldInCancel;
};

class DeviceStack
{
public:
    explicit DeviceStack(std::vector<Layer> layers);
    ~DeviceStack();

    PDEVICE_OBJECT Top() const { return m_devices.back(); }
    PDEVICE_OBJECT Device(int layer) const { return m_devices[layer]; }
    LayerExtension& Extension(int layer) const;

    // The IRP layer `layer` parks, once it has (from any thread).
    PIRP WaitForParked(int layer) const;

    // Completes the IRP parked by layer `layer` at `irql`, on this thread.
    void CompleteParked(int layer, NTSTATUS status, KIRQL irql = PASSIVE_LEVEL);

private:
    std::vector<PDRIVER_OBJECT> m_drivers;
    std::vector<PDEVICE_OBJECT> m_devices;
};

// Every completion routine call, in order, since the last Take.
std::vector<CompletionCall> TakeCompletionCalls();

// A completion routine for an originator: records the call (layer -1) and
// returns MORE_PROCESSING_REQUIRED so the originator keeps the IRP.
IO_COMPLETION_ROUTINE OriginatorCompletion;

// An IRP for `stack` with a location per device and none for the caller.
PIRP AllocateInternalControlIrp(const DeviceStack& stack, ULONG code);

} // namespace iotest
