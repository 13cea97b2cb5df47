// Control records per second through DeviceIoControl from a simulated
// process, on the started device that the control tests use: a record the
// driver answers at once (identify), one that reads the engine (latency),
// and one refused at the length check.
#include <windows.h>

#include "shared/DrvCommand.h"
#include "USBdrv/control/tests/ControlRig.h"

#include <sim/machine.h>
#include <sim/processes.h>

#include <benchmark/benchmark.h>

namespace {

void SendRecords(benchmark::State& state, uint32_t commandClass, uint32_t command, DWORD bytes)
{
    sim::ResetMachine();
    if (!ctltest::StartDevice()) {
        state.SkipWithError("the device did not start");
        return;
    }
    sim::Process process = sim::CreateProcess("client");
    {
        sim::AttachedThread thread(process);
        HANDLE device = CreateFileW(ctltest::kControlPath, GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        DrvCommand record = {};
        for (auto _ : state) {
            record.commandClass = commandClass;
            record.command = command;
            DWORD returned = 0;
            benchmark::DoNotOptimize(DeviceIoControl(device, IOCTL_DRV_CONTROL, &record, bytes,
                                                     &record, bytes, &returned, nullptr));
        }
        CloseHandle(device);
    }
    sim::ExitProcess(process);
    ctltest::RemoveDevice();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetLabel("items/s = records per second");
}

void BM_Identify(benchmark::State& state)
{
    SendRecords(state, DRVCLASS_DRIVER, DRVCMD_DRIVER_IDENTIFY, sizeof(DrvCommand));
}

void BM_GetLatency(benchmark::State& state)
{
    SendRecords(state, DRVCLASS_PANEL, DRVCMD_PANEL_GET_LATENCY, sizeof(DrvCommand));
}

void BM_ShortRequest(benchmark::State& state)
{
    SendRecords(state, DRVCLASS_DRIVER, DRVCMD_DRIVER_IDENTIFY, 64);
}

BENCHMARK(BM_Identify);
BENCHMARK(BM_GetLatency);
BENCHMARK(BM_ShortRequest);

} // namespace

BENCHMARK_MAIN();
