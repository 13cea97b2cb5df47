// libFuzzer target: arbitrary records, lengths and embedded addresses sent
// to the control dispatch of a started, streaming device from a simulated
// ASIO host and panel. A verifier stop or a sanitizer report is a crash;
// every few hundred inputs the processes exit and the driver must hold
// nothing of theirs, and once the device is removed the machine must be
// clean; then it starts again from a reset machine.

#include <windows.h>

#include "shared/DrvCommand.h"
#include "USBdrv/control/tests/ControlRig.h"

#include <sim/machine.h>
#include <sim/processes.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kMme = 0;
constexpr uint32_t kRecycleEvery = 256;
constexpr uint32_t kMemoryBytes = 65536;

struct Client
{
    sim::Process process = nullptr;
    HANDLE device = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    uint64_t token = 0;
    uint64_t memory = 0;
};

Client g_clients[2];
uint32_t g_inputs = 0;
alignas(8) uint8_t g_callerBlock[1024]; // caller memory that addresses may name

void Fail(const std::string& what)
{
    std::fprintf(stderr, "control fuzz: %s\n", what.c_str());
    std::abort();
}

DrvCommand Command(uint32_t commandClass, uint32_t command)
{
    DrvCommand record = {};
    record.commandClass = commandClass;
    record.command = command;
    return record;
}

BOOL Send(Client& client, DrvCommand* record, DWORD inBytes, DWORD outBytes)
{
    BOOL ok = FALSE;
    sim::RunInProcess(client.process, [&] {
        DWORD bytes = 0;
        ok = DeviceIoControl(client.device, IOCTL_DRV_CONTROL, record, inBytes, record, outBytes,
                             &bytes, nullptr);
    });
    return ok;
}

// Each client maps the status block, owns audio memory and an event, as a
// host does before the fuzzed records arrive.
void StartClient(Client& client, const char* name)
{
    client = Client{};
    client.process = sim::CreateProcess(name);
    sim::RunInProcess(client.process, [&] {
        client.device = CreateFileW(ctltest::kControlPath, GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        client.event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    });
    DrvCommand map = Command(DRVCLASS_ASIO, DRVCMD_ASIO_MAP_STATUS);
    map.mapFlag = 1;
    if (Send(client, &map, sizeof(map), sizeof(map))) {
        client.token = map.statusToken;
    }
    DrvCommand alloc = Command(DRVCLASS_ASIO, DRVCMD_ASIO_ALLOC_MEMORY);
    alloc.ownerKey = client.token;
    alloc.memorySize = kMemoryBytes;
    alloc.addressOut = reinterpret_cast<uint64_t>(&client.memory);
    Send(client, &alloc, sizeof(alloc), sizeof(alloc));
}

void StopClient(Client& client)
{
    sim::ExitProcess(client.process);
    client = Client{};
}

void CheckNothingHeld()
{
    if (ctltest::UserViewCount() != 0 || ctltest::SharedBufferCount() != 0 ||
        ctltest::StatusSlotMapped(0) || ctltest::StatusSlotMapped(1) ||
        ctltest::EventSlotHeld(0) || ctltest::EventSlotHeld(1) || ctltest::EventSlotHeld(2)) {
        Fail("exited processes left mappings, buffers or events in the driver");
    }
}

void Start()
{
    sim::ResetMachine();
    if (!ctltest::StartDevice()) {
        Fail("the device did not start");
    }
    ctltest::EnableChannel(kMme, 0, 0, true);
    StartClient(g_clients[0], "host");
    StartClient(g_clients[1], "panel");
}

void FinishCycle()
{
    for (Client& client : g_clients) {
        StopClient(client);
    }
    CheckNothingHeld();
    ctltest::RemoveDevice();
    for (const std::string& problem : sim::MachineProblems()) {
        Fail(problem);
    }
}

// An address a record may carry: caller memory, the client's own views,
// the other client's, the kernel's block, the null page, nonsense.
uint64_t PickAddress(uint8_t selector, uint16_t offset, const Client& self, const Client& other)
{
    switch (selector % 8) {
    case 0: return reinterpret_cast<uint64_t>(g_callerBlock) + offset % sizeof(g_callerBlock);
    case 1: return self.memory + offset;
    case 2: return other.memory + offset;
    case 3: return reinterpret_cast<uint64_t>(ctltest::KernelStatusBlock()) + offset % 64;
    case 4: return offset;
    case 5: return 0;
    case 6: return 0xFFFFFFFFFFFFF000ull + offset % 0x1000;
    default: return self.memory + kMemoryBytes - (offset % 8192);
    }
}

uint64_t PickHandle(uint8_t selector, const Client& self, const Client& other)
{
    switch (selector % 5) {
    case 0: return reinterpret_cast<uint64_t>(self.event);
    case 1: return reinterpret_cast<uint64_t>(other.event);
    case 2: return reinterpret_cast<uint64_t>(self.device);
    case 3: return 0;
    default: return 0x7FFF0000u + selector;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = false;
    if (!started) {
        Start();
        started = true;
    }
    // Header: client, lengths, address and handle choices; then the record.
    constexpr size_t kHeader = 8;
    if (size < kHeader) {
        return 0;
    }
    Client& self = g_clients[data[0] & 1];
    const Client& other = g_clients[(data[0] & 1) ^ 1];
    DrvCommand record = {};
    std::memcpy(&record, data + kHeader, std::min(size - kHeader, sizeof(record)));
    // Mostly known classes and numbers, so that commands run.
    if ((data[1] & 0x3) != 0) {
        record.commandClass = 1 + record.commandClass % 3;
        record.command = record.command % 24;
    }
    const uint16_t offset = static_cast<uint16_t>(data[4] | data[5] << 8);
    if ((data[1] & 0x4) != 0) {
        record.settingsAddress = PickAddress(data[2], offset, self, other);
        record.addressOut = PickAddress(data[3], offset, self, other);
        record.bufferAddress = PickAddress(data[3] >> 3, offset, self, other);
    }
    if ((data[1] & 0x8) != 0) {
        record.asioEvent = PickHandle(data[6], self, other);
        record.panelEvent = PickHandle(data[7], self, other);
    }
    if ((data[1] & 0x10) != 0) {
        record.ownerKey = ((data[6] & 1) != 0 ? other : self).token;
    }
    DWORD inBytes = sizeof(record);
    DWORD outBytes = sizeof(record);
    if ((data[1] & 0x60) == 0x60) {
        inBytes = data[6] % (sizeof(record) + 1);
        outBytes = data[7] % (sizeof(record) + 1);
    }
    Send(self, &record, inBytes, outBytes);

    if (++g_inputs % kRecycleEvery == 0) {
        FinishCycle();
        Start();
    }
    return 0;
}
